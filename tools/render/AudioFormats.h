#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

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

// The sample formats that --bits names: 16, 24 or 32-bit integers, or 32-bit float.
constexpr int floatBits = 0;
const std::vector<std::string>& sampleFormatChoices();
std::optional<int> bitsFromChoice (const juce::String& choice);

// Whether a file name ends in the extension of a container the tool writes.
bool isWritableName (const juce::File& file);
// .wav and .wave: a WAV, which may begin as RF64 (below).
bool namesPlainWav (const juce::File& file);
juce::String writableExtensions();

// What an output named so is written as: the container its extension names (a WAV that would
// pass 4 GB as RF64); the sample format that `bits` asks for, or else the input's (float for a
// lossy input); the input's byte order where the container is the input's. `outputBytes` is
// what the audio will take, when known. Empty, with the reason in `error`, where the container
// cannot hold that sample format.
std::optional<int> outputFormat (int inputFormat, const juce::File& output, std::optional<int> bits,
                                 int numChannels, std::optional<juce::int64> outputBytes, juce::String& error);

// Bytes per sample of what outputFormat() gives for these, before the container is known.
int bytesPerWrittenSample (int inputFormat, std::optional<int> bits) noexcept;

// As the user knows it: "24-bit WAV", "FLAC", "32-bit float AIFF-C"...
juce::String describe (int format);
// The container alone: "WAV", "RF64", "FLAC"...
juce::String containerName (int format);
} // namespace audioFormats
