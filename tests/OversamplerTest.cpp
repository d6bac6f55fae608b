// The project's oversampler against the framework's, which stays here as the reference: bit for
// bit where its filters sum in the framework's order (HalfBandOversampler::sumsInFrameworksOrder),
// otherwise within a bound that scales with the input's peak.

#include "Signals.h"

#include <HalfBandOversampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using FrameworkOversampler = juce::dsp::Oversampling<float>;

std::unique_ptr<FrameworkOversampler> frameworkOversampler()
{
    return std::make_unique<FrameworkOversampler> (2, 4, FrameworkOversampler::filterHalfBandFIREquiripple, true, false);
}

// Something for the oversampled block to go through between up and down, so that the down
// filters see other samples than the up filters made: a gain that changes along the block.
void shape (juce::dsp::AudioBlock<float>& block)
{
    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            block.setSample ((int) channel, (int) i, block.getSample ((int) channel, (int) i) * (0.5f + 0.001f * (float) (i % 500)));
}

// The largest differences allowed from the framework's, of the input's peak where that is
// above full scale: in the sixteen-fold block and in the host-rate output.
constexpr auto raisedTolerance = 1.0f / (1 << 18);
constexpr auto loweredTolerance = 1.0f / (1 << 20);

// The fast oversampler's samples against the framework's: the same bits where the filters sum
// in its order, otherwise each within the tolerance (a NaN or an infinity where the framework
// has the same).
::testing::AssertionResult alike (const juce::dsp::AudioBlock<float>& a, const juce::dsp::AudioBlock<float>& b, size_t channels,
                                  float tolerance)
{
    if (a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "lengths " << a.getNumSamples() << " and " << b.getNumSamples();

    const auto exact = HalfBandOversampler::sumsInFrameworksOrder();
    for (size_t channel = 0; channel < channels; ++channel)
        for (size_t i = 0; i < a.getNumSamples(); ++i)
        {
            const auto x = a.getSample ((int) channel, (int) i);
            const auto y = b.getSample ((int) channel, (int) i);
            const auto same = exact ? std::memcmp (&x, &y, sizeof (float)) == 0
                                    : std::isfinite (x) ? std::abs (x - y) <= tolerance : x == y || (std::isnan (x) && std::isnan (y));
            if (! same)
                return ::testing::AssertionFailure() << "channel " << channel << ", sample " << i << ": " << x << " vs " << y
                                                     << (exact ? " (bit for bit)" : " (tolerance ") << (exact ? 0.0f : tolerance)
                                                     << (exact ? "" : ")");
        }

    return ::testing::AssertionSuccess();
}

float inputScale (const juce::AudioBuffer<float>& audio)
{
    return std::max (1.0f, audio.getMagnitude (0, audio.getNumSamples()));
}

// Runs both oversamplers over the same audio in the same blocks and compares the oversampled
// blocks and the host-rate output of every block.
void expectAlike (const juce::AudioBuffer<float>& audio, int preparedBlock, const std::vector<int>& blockLengths,
                      const char* what, bool resetHalfway = false)
{
    const juce::ScopedNoDenormals noDenormals;
    auto reference = frameworkOversampler();
    HalfBandOversampler fast (2);
    reference->initProcessing ((size_t) preparedBlock);
    fast.initProcessing ((size_t) preparedBlock);

    auto viaReference = audio;
    auto viaFast = audio;
    const auto channels = (size_t) audio.getNumChannels();
    const auto scale = inputScale (audio);
    size_t next = 0;

    for (int start = 0; start < audio.getNumSamples();)
    {
        if (resetHalfway && start >= audio.getNumSamples() / 2 && start - blockLengths[0] < audio.getNumSamples() / 2)
        {
            reference->reset();
            fast.reset();
        }

        const auto length = juce::jmin (blockLengths[next], audio.getNumSamples() - start);
        next = (next + 1) % blockLengths.size();

        auto referenceBlock = juce::dsp::AudioBlock<float> (viaReference).getSubBlock ((size_t) start, (size_t) length);
        auto fastBlock = juce::dsp::AudioBlock<float> (viaFast).getSubBlock ((size_t) start, (size_t) length);

        auto referenceUp = reference->processSamplesUp (referenceBlock);
        auto fastUp = fast.processSamplesUp (fastBlock);
        ASSERT_TRUE (alike (referenceUp, fastUp, channels, raisedTolerance * scale)) << what << ": up, block at " << start;

        shape (referenceUp);
        shape (fastUp);
        reference->processSamplesDown (referenceBlock);
        fast.processSamplesDown (fastBlock);
        ASSERT_TRUE (alike (referenceBlock, fastBlock, channels, loweredTolerance * scale)) << what << ": down, block at " << start;

        start += length;
    }
}

juce::AudioBuffer<float> impulses (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    audio.clear();
    for (int i = 3; i < numSamples; i += 997)
        for (int channel = 0; channel < numChannels; ++channel)
            audio.setSample (channel, i, channel == 0 ? 1.0f : -0.5f);

    return audio;
}

// A square wave between -peak and peak, its period an odd number of samples so that its edges
// fall on every phase of the stages.
std::vector<float> square (float peak, int period, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = i % period < period / 2 ? peak : -peak;

    return samples;
}

TEST (HalfBandOversampler, LatencyIsTheFrameworks)
{
    HalfBandOversampler fast (2);
    EXPECT_EQ (fast.getLatencyInSamples(), frameworkOversampler()->getLatencyInSamples());
    EXPECT_EQ (fast.getLatencyInSamples(), 66.125f);
}

TEST (HalfBandOversampler, TheFrameworksOnEverySignalAndBlockPattern)
{
    struct Signal
    {
        const char* name;
        juce::AudioBuffer<float> audio;
    };

    const Signal signalsToTry[] = {
        { "noise", signals::stereo (signals::noise (1.0f, 6000, 1), signals::noise (0.7f, 6000, 2)) },
        { "sines", signals::stereo (signals::sine (48000.0, 997.0, 0.9f, 6000), signals::sine (48000.0, 15000.0, 0.5f, 6000)) },
        { "impulses", impulses (2, 6000) },
        { "full-scale square", signals::stereo (square (1.0f, 97, 6000), square (1.0f, 31, 6000)) },
        { "noise peaking at 2", signals::stereo (signals::noise (2.0f, 6000, 8), signals::noise (2.0f, 6000, 9)) },
        { "silence", juce::AudioBuffer<float> (2, 6000) },
        { "mono noise", signals::buffer (signals::noise (1.0f, 6000, 3), 1) },
    };

    struct Pattern
    {
        const char* name;
        int prepared;
        std::vector<int> lengths;
    };

    const Pattern patterns[] = {
        { "full blocks", 512, { 512 } },
        { "short blocks", 512, { 1, 2, 3, 64 } },
        { "varying blocks", 512, { 511, 7, 512, 128, 1, 300 } },
        { "large blocks", 2048, { 2048, 1000 } },
    };

    for (const auto& signal : signalsToTry)
        for (const auto& pattern : patterns)
        {
            auto audio = signal.audio;
            if (std::string (signal.name) == "silence")
                audio.clear();

            const auto what = std::string (signal.name) + ", " + pattern.name;
            expectAlike (audio, pattern.prepared, pattern.lengths, what.c_str());
        }
}

TEST (HalfBandOversampler, TheFrameworksAcrossResetAndPreparingAgain)
{
    const auto audio = signals::stereo (signals::noise (1.0f, 4000, 4), signals::noise (1.0f, 4000, 5));
    expectAlike (audio, 256, { 256, 100 }, "reset halfway", true);

    const juce::ScopedNoDenormals noDenormals;
    auto reference = frameworkOversampler();
    HalfBandOversampler fast (2);
    const auto scale = inputScale (audio);

    for (const auto prepared : { 64, 1024, 200 })
    {
        reference->reset();
        reference->initProcessing ((size_t) prepared);
        fast.initProcessing ((size_t) prepared);

        auto a = audio;
        auto b = audio;
        for (int start = 0; start + prepared <= audio.getNumSamples(); start += prepared)
        {
            auto blockA = juce::dsp::AudioBlock<float> (a).getSubBlock ((size_t) start, (size_t) prepared);
            auto blockB = juce::dsp::AudioBlock<float> (b).getSubBlock ((size_t) start, (size_t) prepared);
            ASSERT_TRUE (alike (reference->processSamplesUp (blockA), fast.processSamplesUp (blockB), 2, raisedTolerance * scale))
                << "prepared for " << prepared << ", up, block at " << start;
            reference->processSamplesDown (blockA);
            fast.processSamplesDown (blockB);
            ASSERT_TRUE (alike (blockA, blockB, 2, loweredTolerance * scale)) << "prepared for " << prepared << ", down, block at " << start;
        }
    }
}

// Up gives nothing and down leaves the host's block as it was.
TEST (HalfBandOversampler, UnpreparedGivesAnEmptyBlockAndLeavesTheAudioAlone)
{
    HalfBandOversampler fast (2);
    const auto input = signals::stereo (signals::noise (1.0f, 16, 6), signals::noise (1.0f, 16, 7));
    auto audio = input;
    juce::dsp::AudioBlock<float> block (audio);
    EXPECT_EQ (fast.processSamplesUp (block).getNumSamples(), 0u);
    fast.processSamplesDown (block);
    EXPECT_TRUE (signals::bitIdentical (audio, input));
}
} // namespace
