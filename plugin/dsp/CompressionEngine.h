#pragma once

#include "CellSettings.h"
#include "CompressorCell.h"
#include "ControlGlides.h"
#include "GainReductionTally.h"
#include "HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <optional>

// The chain with no host and no parameter tree: sixteen-fold oversampling, mid and side
// through two compressor cells (one cell for a mono signal), makeup, and the measurement that
// the meter shows. It is given the controls' values and audio, and gives audio and the
// reading. Nothing here allocates after prepare().
class CompressionEngine
{
public:
    // What one block runs with.
    struct Controls
    {
        CellSettings cells;
        float makeupGain;
    };

    // The most host samples prepare() sizes its buffers for; longer blocks go through in pieces.
    static constexpr int largestBlockSize = 8192;

    CompressionEngine();

    // Blocks of up to maxBlockSize (at most largestBlockSize) host samples follow at this rate.
    void prepare (double sampleRate, int maxBlockSize);
    // Nothing plays until the next prepare(); the state rests.
    void release();

    // The controls for the next block: taken at once by the first block after prepare() or
    // release(), gliding after that (ControlGlides).
    void takeControls (const Controls& controls) noexcept;
    // Sets the cells to these settings at once, while no audio runs.
    void setSettings (const CellSettings& settings) noexcept;

    // Compresses a block of at most the prepared size in place, mono when asked or when it
    // has one channel. Returns the block's deepest gain reduction in dB, measured where
    // `measured` and where any sample reached the threshold; before prepare() the block
    // passes unmeasured. Denormals are flushed while it runs, as the cells' recursions need.
    std::optional<float> process (juce::dsp::AudioBlock<float> block, bool mono, bool measured);

    // The filters' delay in host samples.
    float getLatencyInSamples() const noexcept;

    // Adds the cells' gains, sample by sample, to the tally from the next prepare() on, until
    // it is given nullptr. It costs a logarithm per sample.
    void tallyGainReduction (GainReductionTally* tally) noexcept { gainTally = tally; }

    const std::array<CompressorCell, 2>& getCells() const noexcept { return cells; }

private:
    // Each returns whether a cell was poisoned and had to be reset.
    bool compressMono (juce::dsp::AudioBlock<float> oversampled, bool measured, std::optional<float>& deepestDb);
    bool compressMidSide (juce::dsp::AudioBlock<float> oversampled, bool measured, std::optional<float>& deepestDb);
    std::optional<float> compressMeasured (const float* input, float* output, const float* sideInput, float* sideOutput,
                                           int numSamples, bool measured);

    std::array<CompressorCell, 2> cells;
    std::unique_ptr<HalfBandOversampler> oversampler;
    juce::AudioBuffer<float> midSideBuffer;
    ControlGlides glides;
    GainReductionTally* gainTally = nullptr;
    juce::AudioBuffer<float> tallyGains; // the cells' gains of a block, while tallied
};
