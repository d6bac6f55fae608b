/*
 * Implements the reference chain and its helpers on the framework's own DSP objects.
 * ReferenceChain::prepare must run before process, because it sizes the oversampler, the mid/side
 * scratch buffer and both cells at sixteen times the host rate. Each process call applies the cell
 * settings, upsamples, compresses as mono or as mid and side, downsamples back into the buffer and
 * applies makeup. Only cells[0] feeds the meter, through compressMeasured and updateMeter, and
 * gainReductionDb carries the reading from block to block.
 */
#include "ReferenceChain.h"

#include <cmath>
#include <limits>

namespace
{
constexpr auto oversamplingFactor = 16;

// The meter's rules, stated here on their own so that the processor is checked against them:
// reductions of 0.1 dB or less do not count and the reading decays by 0.7 a block, snapping
// to 0 below 0.1 dB; a reduction to silence (minus infinity) reads -100 dB, finite ones as
// they are.
constexpr auto countingLimitDb = -0.1f;
constexpr auto decayFactor = 0.7f;
constexpr auto snapLimitDb = 0.1f;
constexpr auto silenceDb = -100.0f;
} // namespace

namespace reference
{
void applySettings (juce::dsp::Compressor<float>& cell, const CellSettings& settings)
{
    cell.setThreshold (settings.thresholdDb);
    cell.setRatio (settings.ratio);
    cell.setAttack (settings.attackMs);
    cell.setRelease (settings.releaseMs);
}

void Cell::prepare (double sampleRate)
{
    // The block capacity is fixed at 32768 samples whatever the host block size, with one channel,
    // so processSample always uses channel 0.
    const juce::dsp::ProcessSpec setup { sampleRate, 16 * 2048, 1 };
    cell.prepare (setup);
    envelope.prepare (setup);
    envelopeValue = 0.0f;
}

void Cell::apply (const CellSettings& settings)
{
    applySettings (cell, settings);
    envelope.setAttackTime (settings.attackMs);
    envelope.setReleaseTime (settings.releaseMs);
    // Thresholds at or below -200 dB give a gain of 0; -6 dB gives about 0.501.
    threshold = juce::Decibels::decibelsToGain (settings.thresholdDb, -200.0f);
}

void Cell::reset()
{
    cell.reset();
    envelope.reset();
    envelopeValue = 0.0f;
}

float Cell::processSample (float x)
{
    // The filter is stepped on the same input just before the compressor, so getEnvelope matches
    // the sample returned.
    envelopeValue = envelope.processSample (0, x);
    return cell.processSample (0, x);
}

namespace
{
float firstOutputFrom (double sampleRate, float timeMs, float initialEnvelope, bool attack)
{
    juce::dsp::BallisticsFilter<float> filter;
    filter.prepare ({ sampleRate, 1, 1 });
    (attack ? filter.setAttackTime (timeMs) : filter.setReleaseTime (timeMs));
    // From -1, the input 0 lies above the envelope, so the attack branch runs; from 1 the release
    // branch runs. Either way the output is the coefficient times the starting envelope.
    filter.reset (initialEnvelope);
    return filter.processSample (0, 0.0f);
}
} // namespace

float releaseCoefficient (double sampleRate, float releaseMs) { return firstOutputFrom (sampleRate, releaseMs, 1.0f, false); }
float attackCoefficient (double sampleRate, float attackMs) { return -firstOutputFrom (sampleRate, attackMs, -1.0f, true); }
} // namespace reference

void ReferenceChain::prepare (double sampleRate, int blockSize)
{
    oversampler.reset();
    oversampler.initProcessing ((size_t) blockSize);
    midSide.setSize (2, blockSize * oversamplingFactor);
    gainReductionDb = 0.0f;

    for (auto& cell : cells)
    {
        cell.reset();
        cell.prepare ({ sampleRate * oversamplingFactor, (juce::uint32) (blockSize * oversamplingFactor), 1 });
    }
}

void ReferenceChain::process (juce::AudioBuffer<float>& buffer, const Settings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto& cell : cells)
        reference::applySettings (cell, settings.cells);

    juce::dsp::AudioBlock<float> block (buffer);
    auto up = oversampler.processSamplesUp (block);
    if (buffer.getNumChannels() == 1)
        compressMono (up);
    else
        compressMidSide (up);

    oversampler.processSamplesDown (block);
    // Makeup is applied at the host rate after downsampling, so the meter never sees it.
    buffer.applyGain (juce::Decibels::decibelsToGain (settings.makeupDb));
}

void ReferenceChain::compressMono (juce::dsp::AudioBlock<float> oversampled)
{
    updateMeter (compressMeasured (cells[0], oversampled.getChannelPointer (0), (int) oversampled.getNumSamples()));
}

void ReferenceChain::compressMidSide (juce::dsp::AudioBlock<float> oversampled)
{
    const auto n = (int) oversampled.getNumSamples();
    auto* left = oversampled.getChannelPointer (0);
    auto* right = oversampled.getChannelPointer (1);
    auto* mid = midSide.getWritePointer (0);
    auto* side = midSide.getWritePointer (1);

    for (int i = 0; i < n; ++i)
    {
        mid[i] = (left[i] + right[i]) * 0.5f;
        // Halving both keeps the rebuild below exact: left = mid + side, right = mid - side.
        side[i] = (left[i] - right[i]) * 0.5f;
    }

    // Only the mid cell's reduction reaches the meter; the side cell runs unmeasured.
    updateMeter (compressMeasured (cells[0], mid, n));
    for (int i = 0; i < n; ++i)
        side[i] = cells[1].processSample (0, side[i]);

    for (int i = 0; i < n; ++i)
    {
        left[i] = mid[i] + side[i];
        right[i] = mid[i] - side[i];
    }
}

// Compresses the samples in place; returns the smallest |output / input| over the samples
// whose input is not zero, or infinity when there are none.
float ReferenceChain::compressMeasured (juce::dsp::Compressor<float>& cell, float* samples, int numSamples)
{
    auto smallest = std::numeric_limits<float>::infinity();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i];
        samples[i] = cell.processSample (0, x);
        if (x != 0.0f)
            smallest = std::min (smallest, std::abs (samples[i] / x));
    }

    return smallest;
}

void ReferenceChain::updateMeter (float smallestGainRatio)
{
    // A ratio of 0.5 gives -6.02 dB, which counts. A ratio of 0 gives minus infinity, which reads
    // -100. A ratio of infinity, from a block of all-zero input, gives plus infinity and only
    // decays.
    const auto deepestDb = 20.0f * std::log10 (smallestGainRatio);
    if (deepestDb < countingLimitDb)
    {
        gainReductionDb = std::isfinite (deepestDb) ? deepestDb : silenceDb;
        return;
    }

    const auto decayed = gainReductionDb.load() * decayFactor;
    // -6.02 decays to -4.21, then to -2.95; -0.12 would become -0.084, which snaps to 0.
    gainReductionDb = std::abs (decayed) < snapLimitDb ? 0.0f : decayed;
}
