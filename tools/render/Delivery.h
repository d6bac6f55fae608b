#pragma once

#include "AudioOutput.h"
#include "Loudness.h"
#include "Resampler.h"

#include <optional>

// The mastered audio on its way into the file: resampled when the output's rate differs, held
// to the length that the input's duration gives at the output's rate, written (dithered and
// rounded for an integer format), and measured as the file holds it. Without a writer it is
// only resampled and measured, as it comes before rounding.
class Delivery
{
public:
    Delivery (AudioOutput* writer, Loudness& writtenLoudness, double inputRate, double outputRate, int numChannels);

    void add (juce::AudioBuffer<float>& audio, int numFrames);
    // After the input's last frame: the resampler's rest, then silence up to the length.
    void finish (juce::int64 inputFrames);

    // The output's frames for so many of the input's.
    static juce::int64 outputFrames (juce::int64 inputFrames, double inputRate, double outputRate);

private:
    void deliver (juce::AudioBuffer<float>& audio, int numFrames);

    AudioOutput* writer;
    Loudness& loudness;
    double inputRate, outputRate;
    int numChannels;
    std::optional<Resampler> resampler;
    juce::int64 delivered = 0;
};
