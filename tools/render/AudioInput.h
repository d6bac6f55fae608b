#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// An audio file opened for mastering. Files come from anywhere, cut short by a failed copy or
// with headers that lie, and the framework's readers pad whatever is missing with silence,
// so this watches the bytes under the reader: a file that ends before the frames its header
// promises is refused, never mastered with silence in place of the music.
class AudioInput
{
public:
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;

    // Opens a WAV, AIFF or FLAC stream of one or two channels of 8 to 32-bit samples at a
    // supported rate; null, with the reason in `error`, for anything else.
    static std::unique_ptr<AudioInput> open (std::unique_ptr<juce::InputStream> stream, juce::String& error);

    // The formats that open reads, for choosing a writer of the same kind.
    static juce::AudioFormatManager& supportedFormats();

    ~AudioInput();

    const juce::AudioFormatReader& getReader() const noexcept { return *reader; }
    // FLAC: its frames' bytes are not a fixed size per frame.
    bool isCompressed() const noexcept { return compressed; }

    // Reads numSamples frames from frame `start` to the top of the buffer; false when the file
    // ends before them.
    bool read (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 start);

private:
    class WatchedStream;

    AudioInput (std::unique_ptr<juce::AudioFormatReader>, WatchedStream&);

    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedStream& stream;
    const juce::int64 promisedLength;
    const bool compressed;
};
