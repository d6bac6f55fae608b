#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// The same chain written plainly on the framework's objects, with no structure of the
// plug-in's around it: the yardstick the plug-in's cost is measured against.
struct ReferenceChain
{
    struct Settings
    {
        float thresholdDb, ratio, attackMs, releaseMs, makeupDb;
    };

    void prepare (double sampleRate, int blockSize);
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings);

    juce::dsp::Oversampling<float> oversampler { 2, 4, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false };
    std::array<juce::dsp::Compressor<float>, 2> compressors;
    juce::AudioBuffer<float> midSide;
    std::atomic<float> gainReductionDb { 0.0f };
};
