#include "CompressionEngine.h"

#include "CompressorKernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr auto oversamplingFactor = (int) HalfBandOversampler::factor;
constexpr auto midSideScale = 0.5f;
// Mid/side needs two channels of scratch whatever layout the engine was prepared for.
constexpr auto scratchChannels = 2;

// The smallest |output / input| over the samples whose input is not zero, or infinity when
// there are none. Kept in independent lanes so that the compiler can vectorise it; a NaN
// never wins a comparison, so it counts nowhere, as in a plain loop.
float smallestGainRatio (const float* input, const float* output, int numSamples) noexcept
{
    constexpr auto lanes = 8;
    constexpr auto none = std::numeric_limits<float>::infinity();
    std::array<float, lanes> smallest;
    smallest.fill (none);

    auto consider = [&smallest] (int lane, float x, float y)
    {
        const auto ratio = x != 0.0f ? std::abs (y / x) : none;
        smallest[(size_t) lane] = ratio < smallest[(size_t) lane] ? ratio : smallest[(size_t) lane];
    };

    auto i = 0;
    for (; i + lanes <= numSamples; i += lanes)
        for (auto lane = 0; lane < lanes; ++lane)
            consider (lane, input[i + lane], output[i + lane]);

    for (; i < numSamples; ++i)
        consider (0, input[i], output[i]);

    return *std::min_element (smallest.begin(), smallest.end());
}

// A non-finite sample from the host poisons a cell's recursive envelope for good, and every
// later output with it, so the last output of a block tells whether the cell needs a reset.
bool resetIfPoisoned (CompressorCell& cell, float lastOutput) noexcept
{
    if (std::isfinite (lastOutput))
        return false;

    cell.reset();
    return true;
}
} // namespace

CompressionEngine::CompressionEngine() : oversampler (std::make_unique<HalfBandOversampler> (scratchChannels)) {}

void CompressionEngine::prepare (double sampleRate, int maxBlockSize)
{
    jassert (maxBlockSize > 0 && maxBlockSize <= largestBlockSize);
    oversampler->reset();
    oversampler->initProcessing ((size_t) maxBlockSize);
    midSideBuffer.setSize (scratchChannels, maxBlockSize * oversamplingFactor);
    if (gainTally != nullptr)
        tallyGains.setSize (scratchChannels, maxBlockSize * oversamplingFactor);

    for (auto& cell : cells)
        cell.prepare (sampleRate * oversamplingFactor, oversamplingFactor);

    glides.prepare (sampleRate);
}

void CompressionEngine::release()
{
    oversampler->reset();
    glides.stop();

    for (auto& cell : cells)
        cell.reset();
}

void CompressionEngine::takeControls (const Controls& controls) noexcept
{
    glides.takeBlockValues (cells, controls.cells, controls.makeupGain);
}

void CompressionEngine::setSettings (const CellSettings& settings) noexcept
{
    for (auto& cell : cells)
        cell.setSettings (settings);
}

float CompressionEngine::getLatencyInSamples() const noexcept
{
    return oversampler->getLatencyInSamples();
}

std::optional<float> CompressionEngine::process (juce::dsp::AudioBlock<float> block, bool mono, bool measured)
{
    juce::ScopedNoDenormals noDenormals;
    auto oversampled = oversampler->processSamplesUp (block);
    std::optional<float> deepestDb;
    auto poisoned = false;

    // Before the first prepare() the oversampler hands back an empty block.
    if (oversampled.getNumSamples() > 0)
        poisoned = mono || block.getNumChannels() < 2 ? compressMono (oversampled, measured, deepestDb)
                                                       : compressMidSide (oversampled, measured, deepestDb);

    oversampler->processSamplesDown (block);

    // The filters' history holds the poison too; clearing it lets the next block come out clean.
    if (poisoned)
        oversampler->reset();

    glides.applyMakeup (block);
    return deepestDb;
}

bool CompressionEngine::compressMono (juce::dsp::AudioBlock<float> oversampled, bool measured, std::optional<float>& deepestDb)
{
    const auto numSamples = (int) oversampled.getNumSamples();
    auto* samples = oversampled.getChannelPointer (0);

    // The cell's input waits in the scratch buffer for the measurement.
    auto* input = midSideBuffer.getWritePointer (0);
    std::copy (samples, samples + numSamples, input);
    deepestDb = compressMeasured (input, samples, nullptr, nullptr, numSamples, measured);

    if (oversampled.getNumChannels() >= 2)
        std::copy (samples, samples + numSamples, oversampled.getChannelPointer (1));

    return resetIfPoisoned (cells[0], samples[numSamples - 1]);
}

// Mid and side wait in the scratch buffer while the cells write their output straight into
// the oversampled block, which is then decoded back to left and right where it lies.
bool CompressionEngine::compressMidSide (juce::dsp::AudioBlock<float> oversampled, bool measured, std::optional<float>& deepestDb)
{
    const auto numSamples = (int) oversampled.getNumSamples();
    midSideBuffer.setSize (2, numSamples, false, false, true);

    auto* left = oversampled.getChannelPointer (0);
    auto* right = oversampled.getChannelPointer (1);
    auto* mid = midSideBuffer.getWritePointer (0);
    auto* side = midSideBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        mid[i] = (left[i] + right[i]) * midSideScale;
        side[i] = (left[i] - right[i]) * midSideScale;
    }

    deepestDb = compressMeasured (mid, left, side, right, numSamples, measured);

    const auto midPoisoned = resetIfPoisoned (cells[0], left[numSamples - 1]);
    const auto sidePoisoned = resetIfPoisoned (cells[1], right[numSamples - 1]);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto m = left[i];
        const auto s = right[i];
        left[i] = m + s;
        right[i] = m - s;
    }

    return midPoisoned || sidePoisoned;
}

// Compresses with cell 0 (and cell 1 beside it when given its samples), as the cells'
// processSample would, and measures cell 0's deepest reduction of the block when asked.
std::optional<float> CompressionEngine::compressMeasured (const float* input, float* output, const float* sideInput, float* sideOutput,
                                                          int numSamples, bool measured)
{
    const auto tallied = gainTally != nullptr && numSamples <= tallyGains.getNumSamples();
    auto* midGains = tallied ? tallyGains.getWritePointer (0) : nullptr;
    auto* sideGains = tallied ? tallyGains.getWritePointer (1) : nullptr;
    const auto reachedThreshold =
        sideInput != nullptr
            ? CompressorKernel::process (cells[0], input, output, cells[1], sideInput, sideOutput, numSamples, midGains, sideGains)
            : CompressorKernel::process (cells[0], input, output, numSamples, midGains);

    if (tallied)
    {
        gainTally->add (0, midGains, numSamples);
        if (sideInput != nullptr)
            gainTally->add (1, sideGains, numSamples);
    }

    // 20 * log10 is monotone over the positive floats, so the smallest |y / x| gives the same
    // deepest reduction as a logarithm per sample, at the cost of one. A block that never
    // reached the threshold has every output equal to its input: each ratio is 1 (or the
    // input is zero and counts nowhere), 0 dB or nothing at all.
    if (! reachedThreshold || ! measured)
        return std::nullopt;

    return 20.0f * std::log10 (smallestGainRatio (input, output, numSamples));
}
