#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Sixteen-fold oversampling in four half-band FIR stages, computed block by block.
//
// It computes exactly what the framework's Oversampling<float> computes when built with 2
// channels, factor 4, half-band equiripple FIR filters, maximum quality and no integer-latency
// compensation: the same filters, delays and latency, and the same rounding, because every
// output sample sums the same products in the same order. Only the shape of the work differs:
// each stage filters a whole block per tap, which the compiler vectorises, instead of one
// output sample at a time with the filter state shifted after each.
class HalfBandOversampler
{
public:
    static constexpr size_t numStages = 4;
    static constexpr size_t factor = 1 << numStages;

    explicit HalfBandOversampler (size_t numChannels);

    // Sizes every stage for host blocks of up to maxHostBlock samples and clears the filters.
    void initProcessing (size_t maxHostBlock);
    void reset() noexcept;

    // Raises the block sixteen-fold; the result lives in this object's memory. Before
    // initProcessing the result is empty.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    // Lowers the oversampled block of the last processSamplesUp into the host's block.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    // Delay of the up and down filters together, in host samples.
    float getLatencyInSamples() const noexcept;

private:
    // One symmetric half-band filter: h[0], h[2], ... up to the centre, and the centre tap.
    struct HalfBandFilter
    {
        explicit HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& design);

        std::vector<float> outerTaps;
        float centreTap = 0.0f;
        size_t halfLength = 0; // the centre's index: the filter order / 2
        size_t order = 0;
    };

    struct Stage
    {
        Stage (size_t numChannels, float transitionUp, float stopbandUp, float transitionDown, float stopbandDown);

        void allocate (size_t maxInputSamples);
        void reset() noexcept;

        // Input at this stage's lower rate into `buffer` at twice the rate.
        void up (size_t channel, const float* input, size_t numInput) noexcept;
        // `buffer` at the higher rate into output at the lower rate.
        void down (size_t channel, float* output, size_t numOutput) noexcept;

        HalfBandFilter upFilter, downFilter;
        size_t oddDelay; // how many lower-rate samples the down filter's centre lags

        juce::AudioBuffer<float> buffer;               // the stage's output at the higher rate
        std::vector<std::vector<float>> upHistory;     // doubled inputs, oldest first
        std::vector<std::vector<float>> downEven;      // even-phase inputs of the down filter
        std::vector<std::vector<float>> downOdd;       // odd-phase inputs, oddDelay behind
        std::vector<float> sums;                       // scratch for one block of outputs

        // The symmetric pairs' sums for a block of outputs, in the form for the processor's
        // vector instructions, chosen when the stage is built.
        void (*accumulate) (const std::vector<float>& outerTaps, size_t halfLength,
                            const float* history, float* sums, size_t numOutputs) noexcept;
    };

    size_t numChannels;
    std::vector<Stage> stages;
    bool isReady = false;
};
