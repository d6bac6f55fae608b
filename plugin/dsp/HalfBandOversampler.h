#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// Sixteen-fold oversampling in four half-band FIR stages, computed block by block.
//
// It computes what the framework's Oversampling<float> computes when built with 2 channels,
// factor 4, half-band equiripple FIR filters, maximum quality and no integer-latency
// compensation: the same filters, delays and latency. Only the shape of the work differs: the
// host block is taken through all four stages of one direction a short chunk at a time, so
// that the histories and the stages' outputs between them stay in the first-level cache, and
// each stage's outputs are computed several vectors at a time with their running sums held in
// registers across the taps, instead of one output sample at a time with the filter state
// shifted after each.
//
// Every sum is formed in the framework's order, so that the output is its own bit for bit,
// when built with TAVELIN_EXACT_FILTERS (sumsInFrameworksOrder() tells which); otherwise a
// sum starts from its first product instead of from zero, which differs from the framework's
// at most in the sign of a zero result. Both vector forms and every platform give the same
// bits either way.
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

    // Whether every output sums its products in the framework's order (the build option
    // TAVELIN_EXACT_FILTERS), and so is the framework's bit for bit.
    static bool sumsInFrameworksOrder() noexcept;

private:
    // One symmetric half-band filter: h[0], h[2], ... up to the centre, and the centre tap.
    struct HalfBandFilter
    {
        explicit HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& design);

        std::vector<float> outerTaps;
        float centreTap = 0.0f;
        std::vector<float> repeatedTaps; // each outer tap, then the centre, eight times over
        size_t halfLength = 0; // the centre's index: the filter order / 2
        size_t order = 0;
    };

    struct Stage
    {
        Stage (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown);

        HalfBandFilter upFilter, downFilter;
        size_t oddDelay; // how many lower-rate samples the down filter's centre lags
    };

    // One channel's filter inputs at each stage, oldest first: the ones that the next outputs
    // still need, then room for a chunk of new ones.
    struct Histories
    {
        std::array<std::vector<float>, numStages> up;       // doubled inputs of the up filters
        std::array<std::vector<float>, numStages> downEven; // even-phase inputs of the down filters
        std::array<std::vector<float>, numStages> downOdd;  // odd-phase inputs, oddDelay behind
    };

    // One channel through the four stages, in the form for the processor's vector
    // instructions (lanes: floats per register), chosen when the oversampler is built.
    template <size_t lanes>
    static void raise (const Stage* stages, Histories& histories, size_t chunkLength,
                       const float* input, size_t numInput, float* raised) noexcept;
    template <size_t lanes>
    static void lower (const Stage* stages, Histories& histories, size_t chunkLength,
                       const float* raised, size_t numOutput, float* output) noexcept;

    using Raise = void (*) (const Stage*, Histories&, size_t, const float*, size_t, float*) noexcept;
    using Lower = void (*) (const Stage*, Histories&, size_t, const float*, size_t, float*) noexcept;

    size_t numChannels;
    std::vector<Stage> stages;
    std::vector<Histories> histories;   // one per channel
    juce::AudioBuffer<float> raisedBlock; // the last stage's output at sixteen times the rate
    size_t chunkLength = 0;             // host samples taken through the stages at a time
    Raise raiseForm;
    Lower lowerForm;
    bool isReady = false;
};
