/*
 * Runs the plug-in's chain on the framework's own objects. Each block is oversampled 16 times,
 * split into mid and side, and each half goes through its own compressor. The deepest mid gain
 * reduction is recorded, then the halves are recombined, downsampled, and given makeup gain.
 * prepare must come before process.
 */
#include "ReferenceChain.h"

void ReferenceChain::prepare (double sampleRate, int blockSize)
{
    oversampler.reset();
    oversampler.initProcessing ((size_t) blockSize);
    midSide.setSize (2, blockSize * 16);
    for (auto& compressor : compressors)
    {
        compressor.reset();
        // The factor 4 in the header means four 2x stages, so 2^4 = 16; at 48 kHz with 512-sample
        // blocks this is 768 kHz and 8192 samples.
        compressor.prepare ({ sampleRate * 16, (juce::uint32) blockSize * 16, 1 });
    }
}

void ReferenceChain::process (juce::AudioBuffer<float>& buffer, const Settings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto& compressor : compressors)
    {
        compressor.setThreshold (settings.thresholdDb);
        compressor.setRatio (settings.ratio);
        compressor.setAttack (settings.attackMs);
        compressor.setRelease (settings.releaseMs);
    }

    juce::dsp::AudioBlock<float> block (buffer);
    auto up = oversampler.processSamplesUp (block);
    const auto n = (int) up.getNumSamples();

    // Avoiding reallocation reuses the storage sized in prepare.
    midSide.setSize (2, n, false, false, true);
    midSide.copyFrom (0, 0, up.getChannelPointer (0), n);
    midSide.copyFrom (1, 0, up.getChannelPointer (1), n);
    auto* mid = midSide.getWritePointer (0);
    auto* side = midSide.getWritePointer (1);

    for (int i = 0; i < n; ++i)
    {
        const auto l = mid[i], r = side[i];
        mid[i] = (l + r) * 0.5f;
        side[i] = (l - r) * 0.5f;
    }

    auto deepest = 0.0f;
    auto counted = false;
    for (int i = 0; i < n; ++i)
    {
        const auto x = mid[i];
        const auto y = compressors[0].processSample (0, x);
        mid[i] = y;

        if (x == 0.0f)
            continue;

        // Zero inputs are skipped so the ratio never divides by zero; only cuts deeper than 0.1 dB
        // count.
        const auto g = 20.0f * std::log10 (std::abs (y / x));
        if (g < -0.1f)
        {
            counted = true;
            deepest = juce::jmin (deepest, g);
        }
    }

    if (counted)
        gainReductionDb = deepest;
    else
    {
        // Blocks without reduction decay the reading, for example -6, -4.2, -2.94, snapping to 0
        // under 0.1 dB.
        auto decayed = gainReductionDb.load() * 0.7f;
        gainReductionDb = std::abs (decayed) < 0.1f ? 0.0f : decayed;
    }

    for (int i = 0; i < n; ++i)
        side[i] = compressors[1].processSample (0, side[i]);

    for (int i = 0; i < n; ++i)
    {
        const auto m = mid[i], s = side[i];
        // (l+r)/2 + (l-r)/2 = l, so this restores left and right.
        mid[i] = m + s;
        side[i] = m - s;
    }

    up.copyFrom (juce::dsp::AudioBlock<float> (midSide).getSubBlock (0, (size_t) n));
    oversampler.processSamplesDown (block);
    buffer.applyGain (juce::Decibels::decibelsToGain (settings.makeupDb));
}
