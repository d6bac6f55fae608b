#include "AudioInput.h"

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

    if (error.isNotEmpty())
        return nullptr;

    stream.watch();
    return std::unique_ptr<AudioInput> (new AudioInput (std::move (reader), stream));
}

AudioInput::AudioInput (std::unique_ptr<juce::AudioFormatReader> readerToUse, WatchedStream& watchedStream)
    : reader (std::move (readerToUse)),
      stream (watchedStream),
      isCompressed (reader->getFormatName() == juce::FlacAudioFormat().getFormatName())
{
}

AudioInput::~AudioInput() = default;

bool AudioInput::read (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 start)
{
    if (! reader->read (&buffer, 0, numSamples, start, true, true))
        return false;

    // WAV and AIFF readers ask for exactly the bytes of the frames they want. The FLAC decoder
    // reads ahead in large pieces, so the last piece of any file comes back short; it asks
    // whether the stream has ended, or reads on, only when frames are missing.
    return ! (isCompressed ? stream.wantedMoreAtTheEnd() : stream.cameShort());
}
