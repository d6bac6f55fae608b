#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Sixteen-fold oversampling in four half-band FIR stages, computed block by block.
//
// It computes exactly what the framework's Oversampling<float> computes when built with 2
// channels, factor 4, half-band equiripple FIR filters, maximum quality and no integer-latency
// compensation: the same filters, delays and latency, and the same rounding, because every
// output sample sums the same products in the same order. Only the shape of the work differs:
// each stage filters sixteen outputs at a time over all taps, in vector registers, instead of
// one output sample at a time with the filter state shifted after each.
//
// Besides the whole-block calls, the work on a block can be taken in stretches of host
// samples and run a piece at a time (Work), so that a caller can do it inside a loop of its
// own whose work waits on latency: the processor runs it beside the compressor's envelope
// recursion.
class HalfBandOversampler
{
    struct Stage;

public:
    static constexpr size_t numStages = 4;
    static constexpr size_t factor = 1 << numStages;
    // Outputs of one stage computed together: one piece of Work.
    static constexpr size_t pieceLength = 32;

    // Filter work in hand: stages' stretches of samples, run in the order they were added,
    // a piece at a time. Holds no more than up and down over every stage and channel.
    class Work
    {
    public:
        explicit Work (size_t numChannels);

        void clear() noexcept;
        // Runs pieces until done / of of the work in hand has been run.
        void runShare (size_t done, size_t of) noexcept;
        void runAll() noexcept { runShare (1, 1); }

    private:
        friend class HalfBandOversampler;

        struct Task
        {
            Stage* stage;
            size_t channel;
            const float* input; // for up: the lower rate's samples
            float* output;      // for down: where the lower rate's samples go
            size_t start, end;  // outputs at the stage's lower rate
            bool up;
        };

        void add (const Task& task) noexcept;
        void runPiece() noexcept;

        std::vector<Task> tasks;
        size_t numPieces = 0, piecesRun = 0;
        size_t current = 0, position = 0;
    };

    explicit HalfBandOversampler (size_t numChannels);

    // Sizes every stage for host blocks of up to maxHostBlock samples and clears the filters.
    void initProcessing (size_t maxHostBlock);
    void reset() noexcept;

    // Raises the block sixteen-fold; the result lives in this object's memory. Before
    // initProcessing the result is empty.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    // Lowers the oversampled block of the last processSamplesUp into the host's block.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    // The same in stretches: processSamplesUp is addUp over the whole block, running the
    // work, then finishUp. Stretches of one block must be added in order, each up stretch
    // before the down stretch of the same samples, and every stretch's work run before the
    // block is finished. The oversampled block is the one processSamplesUp would return.
    juce::dsp::AudioBlock<float> oversampledBlock (size_t hostSamples) noexcept;
    void addUp (const juce::dsp::AudioBlock<const float>& input, size_t start, size_t count, Work& work) noexcept;
    void addDown (juce::dsp::AudioBlock<float>& output, size_t start, size_t count, Work& work) noexcept;
    void finishUp (size_t hostSamples) noexcept;
    void finishDown (size_t hostSamples) noexcept;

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

        // Inputs [start, start + count) at this stage's lower rate into `buffer` at twice the
        // rate; the inputs before start must have been taken already.
        void up (size_t channel, const float* input, size_t start, size_t count) noexcept;
        // `buffer` at the higher rate into outputs [start, start + count) at the lower rate.
        void down (size_t channel, float* output, size_t start, size_t count) noexcept;
        // Keeps the newest history for the next block once all of this one is taken.
        void finishUp (size_t numInput) noexcept;
        void finishDown (size_t numOutput) noexcept;

        HalfBandFilter upFilter, downFilter;
        size_t oddDelay; // how many lower-rate samples the down filter's centre lags

        juce::AudioBuffer<float> buffer;               // the stage's output at the higher rate
        std::vector<std::vector<float>> upHistory;     // doubled inputs, oldest first
        std::vector<std::vector<float>> downEven;      // even-phase inputs of the down filter
        std::vector<std::vector<float>> downOdd;       // odd-phase inputs, oddDelay behind

        // The symmetric pairs' sums for one piece of outputs, in the form for the processor's
        // vector instructions, chosen when the stage is built.
        void (*accumulate) (const float* outerTaps, size_t numTaps, size_t halfLength,
                            const float* history, float* sums) noexcept;
    };

    size_t numChannels;
    std::vector<Stage> stages;
    Work wholeBlock;
    bool isReady = false;
};
