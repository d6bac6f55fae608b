#pragma once

#include <CellSettings.h>

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace reference
{
// A framework cell given what the controls set.
void applySettings (juce::dsp::Compressor<float>& cell, const CellSettings& settings);

// A framework cell, and beside it a ballistics filter with the same times run on the same
// samples: the filter's output is the envelope that the cell's own filter holds and does not
// show. Prepared for one channel at the given rate.
class Cell
{
public:
    void prepare (double sampleRate);
    void apply (const CellSettings& settings);
    void reset();

    float processSample (float x);

    float getEnvelope() const noexcept { return envelopeValue; }
    float getThreshold() const noexcept { return threshold; }

private:
    juce::dsp::Compressor<float> cell;
    juce::dsp::BallisticsFilter<float> envelope;
    float envelopeValue = 0.0f, threshold = 1.0f;
};

// The framework's ballistics coefficients for a time at a rate, read from a filter's public
// behaviour: from an envelope of 1 (or -1), an input of 0 gives exactly the release (or minus
// the attack) coefficient.
float releaseCoefficient (double sampleRate, float releaseMs);
float attackCoefficient (double sampleRate, float attackMs);
} // namespace reference

// The processor's chain written plainly on the framework's objects, with none of the
// processor's structure around it: the framework's sixteen-fold oversampler (half-band
// equiripple FIR stages at maximum quality), a compressor cell each on mid and side (on a
// single channel, cell 0 alone), the makeup gain, and the gain-reduction meter by the
// processor's rules. The tests hold the processor to it bit for bit; the benchmark measures
// the processor's cost against it.
class ReferenceChain
{
public:
    struct Settings
    {
        CellSettings cells;
        float makeupDb;
    };

    // Prepares for host blocks of up to blockSize samples in one or two channels.
    void prepare (double sampleRate, int blockSize);
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings);

    float getGainReductionDb() const noexcept { return gainReductionDb.load(); }

private:
    void compressMono (juce::dsp::AudioBlock<float> oversampled);
    void compressMidSide (juce::dsp::AudioBlock<float> oversampled);
    float compressMeasured (juce::dsp::Compressor<float>& cell, float* samples, int numSamples);
    void updateMeter (float smallestGainRatio);

    juce::dsp::Oversampling<float> oversampler { 2, 4, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false };
    std::array<juce::dsp::Compressor<float>, 2> cells;
    juce::AudioBuffer<float> midSide;
    std::atomic<float> gainReductionDb { 0.0f };
};
