#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <soxr.h>

#include <memory>
#include <vector>

// The mastered audio at another rate, through libsoxr at its very high quality, float in and
// float out (libsoxr would dither integer output itself, before the tool's own dither), each
// channel apart as the buffers keep them. libsoxr removes its filter's delay itself: the first
// output frame is the input's first instant.
class Resampler
{
public:
    Resampler (double inputRate, double outputRate, int numChannels);

    // Resamples the frames; what came out is in getOutput(), from its start.
    int process (const juce::AudioBuffer<float>& input, int startSample, int numFrames);
    // At the end of the stream: what the filter still holds.
    int flush();

    juce::AudioBuffer<float>& getOutput() noexcept { return output; }

private:
    // No input: the end of the stream.
    int run (const juce::AudioBuffer<float>* input, int startSample, size_t numFrames);

    struct Release
    {
        void operator() (soxr_t resampler) const { soxr_delete (resampler); }
    };

    int numChannels;
    double ratio;
    std::unique_ptr<soxr, Release> resampler;
    std::vector<const float*> inputChannels;
    std::vector<float*> outputChannels;
    juce::AudioBuffer<float> output;
};
