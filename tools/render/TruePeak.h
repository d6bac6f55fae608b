#pragma once

#include <HalfBandOversampler.h>

#include <juce_audio_basics/juce_audio_basics.h>

// The largest magnitude of a stream between its samples as well as at them (dBTP): the stream
// raised sixteen-fold by the engine's own half-band filters, the loudest raised sample taken.
// Four-times meters miss much of what lies between the samples of bright material; this one
// reads within a few hundredths of a dB of a very-high-quality sixteen-fold resampler, a hair
// on the high side (see docs/design.md).
class TruePeakMeter
{
public:
    explicit TruePeakMeter (int numChannels);

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // The reading, after the filters' tail has brought out what follows the last sample; -inf
    // for silence. Nothing may be added after it.
    double peakDbtp();

    // The most the meter can make of an error of at most one unit on every sample (the largest
    // sum of the magnitudes of one phase of its filters): what rounding and dither may add to a
    // reading, per unit of their own size.
    static double errorGain();

private:
    void raise (const juce::dsp::AudioBlock<const float>& block);

    static constexpr int chunkSize = 1024;
    HalfBandOversampler oversampler;
    int numChannels;
    float loudest = 0.0f;
    bool tailFed = false;
};
