#include "Delivery.h"

#include <cmath>

Delivery::Delivery (AudioOutput* output, Loudness& writtenLoudness, double rateIn, double rateOut, int channels)
    : writer (output), loudness (writtenLoudness), inputRate (rateIn), outputRate (rateOut), numChannels (channels)
{
    if (outputRate != inputRate)
        resampler.emplace (inputRate, outputRate, numChannels);
}

juce::int64 Delivery::outputFrames (juce::int64 inputFrames, double inputRate, double outputRate)
{
    return std::llround ((double) inputFrames * outputRate / inputRate);
}

void Delivery::add (juce::AudioBuffer<float>& audio, int numFrames)
{
    if (! resampler)
        return deliver (audio, numFrames);

    // The resampler holds back its filter's delay until the end, so nothing here passes the
    // output's length.
    const auto produced = resampler->process (audio, 0, numFrames);
    deliver (resampler->getOutput(), produced);
}

void Delivery::finish (juce::int64 inputFrames)
{
    const auto length = outputFrames (inputFrames, inputRate, outputRate);
    if (resampler)
    {
        const auto rest = (int) juce::jlimit<juce::int64> (0, resampler->flush(), length - delivered);
        deliver (resampler->getOutput(), rest);
    }

    // A resampler may end a frame short of the rounded length.
    constexpr int silenceBlock = 4096;
    juce::AudioBuffer<float> silence (numChannels, silenceBlock);
    while (delivered < length)
    {
        silence.clear();
        deliver (silence, (int) std::min<juce::int64> (silenceBlock, length - delivered));
    }

    if (writer != nullptr)
    {
        const auto numWritten = writer->flush();
        loudness.add (writer->getWritten(), numWritten);
    }
}

void Delivery::deliver (juce::AudioBuffer<float>& audio, int numFrames)
{
    if (numFrames <= 0)
        return;

    // What the writer wrote is measured, as the file holds it; it may hold a few frames back.
    if (writer != nullptr)
    {
        const auto numWritten = writer->write (audio, 0, numFrames);
        loudness.add (writer->getWritten(), numWritten);
    }
    else
    {
        loudness.add (audio, numFrames);
    }
    delivered += numFrames;
}
