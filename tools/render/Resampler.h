#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <soxr.h>

#include <memory>
#include <vector>

// The mastered audio at another rate, through libsoxr at its very high quality, float in and
// float out (libsoxr would dither integer output itself, before the tool's own dither). libsoxr
// removes its filter's delay itself: the first output frame is the input's first instant.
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
    int run (const float* interleavedInput, size_t numFrames);

    struct Release
    {
        void operator() (soxr_t resampler) const { soxr_delete (resampler); }
    };

    int numChannels;
    double ratio;
    std::unique_ptr<soxr, Release> resampler;
    std::vector<float> interleavedIn, interleavedOut;
    juce::AudioBuffer<float> output;
};
