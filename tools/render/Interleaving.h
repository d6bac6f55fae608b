#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// libsndfile and libebur128 take frames with their channels side by side; the processing keeps
// each channel in a buffer of its own.
namespace interleaving
{
// Frames of the first numChannels channels of `from`, starting at startSample, into `interleaved`.
inline void interleave (const juce::AudioBuffer<float>& from, int numChannels, int startSample, int numFrames, float* interleaved)
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = from.getReadPointer (channel, startSample);
        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) (i * numChannels + channel)] = samples[i];
    }
}

// Frames of numChannels channels from `interleaved` into the top of `to`, each sample times `scale`.
template <typename Sample>
void deinterleave (const Sample* interleaved, int numChannels, int numFrames, juce::AudioBuffer<float>& to, float scale = 1.0f)
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = to.getWritePointer (channel);
        for (int i = 0; i < numFrames; ++i)
            samples[i] = (float) interleaved[(size_t) (i * numChannels + channel)] * scale;
    }
}
} // namespace interleaving
