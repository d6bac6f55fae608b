#pragma once

#include <juce_core/juce_core.h>

// The containers and sample formats the tool reads and writes, by libsndfile's format codes.
namespace audioFormats
{
// A container and a sample format that the tool masters.
bool isReadable (int format) noexcept;
// Integer samples, read and written as such.
bool isInteger (int format) noexcept;
int bitsPerSample (int format) noexcept;
// 0 where the samples are compressed.
int bytesPerStoredSample (int format) noexcept;

// What the output of an input of this format is written as: the same container, sample format
// and byte order; a lossy stream (Vorbis, Opus, MP3) is written as a 32-bit float WAV, which
// keeps what it decodes to without a second loss.
int outputFormatFor (int inputFormat) noexcept;
// The file name extensions of the format's container, as ".wav, .wave".
juce::StringArray extensionsOf (int format);
// As the user knows it: "24-bit WAV", "FLAC", "32-bit float AIFF-C"...
juce::String describe (int format);
} // namespace audioFormats
