#include "AudioInput.h"

#include <cstring>

// Passes reads through and remembers how reads of audio came back.
class AudioInput::WatchedStream final : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> source) : input (std::move (source)) {}

    // Headers are probed past their end as a matter of course; only reads of audio count.
    void watch() noexcept { watching = true; }
    bool cameShort() const noexcept { return anyShort; }
    bool wantedMoreAtTheEnd() const noexcept { return anyPastEnd; }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }

    bool isExhausted() override
    {
        const auto exhausted = input->isExhausted();
        anyPastEnd = anyPastEnd || (watching && exhausted);
        return exhausted;
    }

    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return input->setPosition (newPosition); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto got = input->read (destBuffer, maxBytesToRead);
        if (watching && maxBytesToRead > 0)
        {
            anyShort = anyShort || got < maxBytesToRead;
            anyPastEnd = anyPastEnd || got <= 0;
        }

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    bool watching = false, anyShort = false, anyPastEnd = false;
};

namespace
{
// The depths that the writers write back; the framework's readers also loop for ever on a
// frame wider than their scratch buffer, which a header can claim.
bool isSupportedDepth (unsigned int bitsPerSample) noexcept
{
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

// The framework's WAV and AIFF readers take a chunk's length from its header and allocate and
// loop by it before reading, so a header that claims gigabytes in a small file runs them out
// of memory or time. Every chunk but the audio itself must lie inside the file; the audio's
// own length is checked as it is read.
bool chunksLieInside (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    char id[4] {};
    if (! stream.setPosition (0) || stream.read (id, 4) != 4)
        return true;

    const auto isRiff = std::memcmp (id, "RIFF", 4) == 0 || std::memcmp (id, "RF64", 4) == 0;
    if (! isRiff && std::memcmp (id, "FORM", 4) != 0)
        return true;

    const auto* audioChunk = isRiff ? "data" : "SSND";
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        stream.setPosition (position);
        stream.read (id, 4);
        const auto length = (juce::int64) (juce::uint32) (isRiff ? stream.readInt() : stream.readIntBigEndian());
        if (std::memcmp (id, audioChunk, 4) != 0 && position + 8 + length > total)
            return false;

        position += 8 + length + (length & 1);
    }

    return true;
}

// A FLAC frame holds at most 65535 samples per channel and takes at least a 6-byte header,
// a byte per channel and a 2-byte check sum. A decoder that has given up on a damaged file
// reads nothing more, and the framework's reader pads what it promised with silence, so a
// header promising more than that bound would keep a reader busy for ever.
bool isFlac (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == juce::FlacAudioFormat().getFormatName();
}

bool promisesMoreThanItCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (! isFlac (reader))
        return false;

    const auto smallestFrameBytes = 8 + (juce::int64) reader.numChannels;
    return reader.lengthInSamples / 65535 > fileBytes / smallestFrameBytes;
}
} // namespace

juce::AudioFormatManager& AudioInput::supportedFormats()
{
    struct Formats final : juce::AudioFormatManager
    {
        Formats()
        {
            registerFormat (new juce::WavAudioFormat(), true);
            registerFormat (new juce::AiffAudioFormat(), false);
            registerFormat (new juce::FlacAudioFormat(), false);
        }
    };

    static Formats formats;
    return formats;
}

std::unique_ptr<AudioInput> AudioInput::open (std::unique_ptr<juce::InputStream> source, juce::String& error)
{
    if (! chunksLieInside (*source) || ! source->setPosition (0))
    {
        error = "a chunk of its header reaches past the end of the file";
        return nullptr;
    }

    auto watched = std::make_unique<WatchedStream> (std::move (source));
    auto& stream = *watched;

    // The manager hands the stream to the reader that takes it, and deletes it otherwise.
    std::unique_ptr<juce::AudioFormatReader> reader (supportedFormats().createReaderFor (std::move (watched)));
    if (reader == nullptr)
    {
        error = "not a WAV, AIFF or FLAC file, or unreadable";
        return nullptr;
    }

    if (reader->numChannels < 1 || reader->numChannels > 2)
        error = "it has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported";
    else if (reader->lengthInSamples <= 0)
        error = "it holds no audio";
    else if (! isSupportedDepth (reader->bitsPerSample))
        error = "it has " + juce::String (reader->bitsPerSample) + "-bit samples; only 8, 16, 24 and 32-bit samples are supported";
    else if (! (reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
        error = "its sample rate is " + juce::String (reader->sampleRate) + " Hz; supported rates are "
              + juce::String ((int) lowestSampleRate) + " to " + juce::String ((int) highestSampleRate) + " Hz";
    else if (promisesMoreThanItCanHold (*reader, stream.getTotalLength()))
        error = "its header promises more audio than a file of its size can hold";

    if (error.isNotEmpty())
        return nullptr;

    stream.watch();
    return std::unique_ptr<AudioInput> (new AudioInput (std::move (reader), stream));
}

AudioInput::AudioInput (std::unique_ptr<juce::AudioFormatReader> readerToUse, WatchedStream& watchedStream)
    : reader (std::move (readerToUse)),
      stream (watchedStream),
      promisedLength (reader->lengthInSamples),
      compressed (isFlac (*reader))
{
}

AudioInput::~AudioInput() = default;

bool AudioInput::read (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 start)
{
    // A damaged FLAC stream can carry a second stream header, which changes the length that
    // the reader promises halfway through.
    if (! reader->read (&buffer, 0, numSamples, start, true, true) || reader->lengthInSamples != promisedLength)
        return false;

    // WAV and AIFF readers ask for exactly the bytes of the frames they want. The FLAC decoder
    // reads ahead in large pieces, so the last piece of any file comes back short; it asks
    // whether the stream has ended, or reads on, only when frames are missing.
    return ! (compressed ? stream.wantedMoreAtTheEnd() : stream.cameShort());
}
