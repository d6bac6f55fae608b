// The host's bypass on the processor itself, driven as both wrappers drive it: one bypass
// state per block, and processBlockBypassed for a bypassed block.

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double sampleRate = 48000.0;

std::unique_ptr<TavelinAudioProcessor> compressingProcessor (int blockSize, bool mono = false)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize, mono);
    fixtures::setParameter (*processor, "threshold", -24.0f);
    fixtures::setParameter (*processor, "ratio", 2.0f);
    fixtures::setParameter (*processor, "attack", 1.0f);
    return processor;
}

// The input run through in blocks of `blockSize`, block i bypassed when bypassedAt (i) says so.
juce::AudioBuffer<float> run (TavelinAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                              const std::function<bool (int block)>& bypassedAt)
{
    auto output = input;
    juce::MidiBuffer midi;
    for (int start = 0, block = 0; start < output.getNumSamples(); start += blockSize, ++block)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                       juce::jmin (blockSize, output.getNumSamples() - start));
        if (bypassedAt (block))
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);
    }

    return output;
}

TEST (Bypass, TogglesInASteadyToneLeaveNoStepAndNoOldState)
{
    struct Row
    {
        const char* name;
        int blockSize;
        bool mono;
        std::function<bool (int block)> bypassedAt;
        bool endsBypassed;
    };

    // The toggles come once the compressor has settled on the tone (after a quarter of a
    // second) and are over, fades included, well before the second half.
    const Row rows[] = {
        { "on", 512, false, [] (int block) { return block >= 24; }, true },
        { "off", 512, false, [] (int block) { return block < 24; }, false },
        { "on, mono", 512, true, [] (int block) { return block >= 24; }, true },
        { "on for one short block: back before the fade is over", 64, false, [] (int block) { return block == 190; }, false },
        { "off for one short block", 64, false, [] (int block) { return block != 190; }, true },
        { "on and off at every short block", 64, false, [] (int block) { return block >= 190 && block < 290 && block % 2 == 0; }, false },
    };

    constexpr auto length = 48000;
    constexpr auto settled = 4800;
    constexpr auto secondHalf = length / 2;
    const auto tone = signals::sine (sampleRate, 1000.0, 0.5f, length);

    for (const auto& row : rows)
    {
        const auto input = signals::buffer (tone, row.mono ? 1 : 2);
        auto processor = compressingProcessor (row.blockSize, row.mono);
        const auto delayedInput = signals::delayed (input, processor->getLatencySamples());
        const auto compressed = run (*compressingProcessor (row.blockSize, row.mono), input, row.blockSize, [] (int) { return false; });
        const auto toggled = run (*processor, input, row.blockSize, row.bypassedAt);

        // The chain takes about 12 dB off the tone: a switch without a fade would jump by
        // several times the tone's own largest step.
        const auto ownStep = juce::jmax (signals::largestStep (compressed, settled), signals::largestStep (delayedInput, settled));
        EXPECT_LE (signals::largestStep (toggled, settled), ownStep) << row.name;

        // After the last fade the output is the chain's or the delayed input, bit for bit: the
        // chain ran on while bypassed and holds no old state.
        const auto& expected = row.endsBypassed ? delayedInput : compressed;
        EXPECT_TRUE (signals::bitIdentical (signals::slice (toggled, secondHalf, length), signals::slice (expected, secondHalf, length)))
            << row.name;
    }
}

TEST (Bypass, MeterFallsBackAsOnSilence)
{
    constexpr auto blockSize = 512;
    auto bypassed = compressingProcessor (blockSize);
    const auto loud = signals::buffer (signals::sine (sampleRate, 1000.0, 1.0f, blockSize), 2);

    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        auto audio = loud;
        bypassed->processBlock (audio, midi);
    }

    // A processor whose filters hold nothing, showing the same reading, is fed silence.
    auto silenced = compressingProcessor (blockSize);
    silenced->gainReductionDb = bypassed->gainReductionDb.load();
    ASSERT_LT (silenced->gainReductionDb.load(), -10.0f);

    for (int block = 0; block < 16; ++block)
    {
        auto stillLoud = loud;
        bypassed->processBlockBypassed (stillLoud, midi);
        juce::AudioBuffer<float> silence (2, blockSize);
        silence.clear();
        silenced->processBlock (silence, midi);

        EXPECT_EQ (bypassed->gainReductionDb.load(), silenced->gainReductionDb.load()) << "block " << block;
    }

    EXPECT_EQ (bypassed->gainReductionDb.load(), 0.0f);
}

// A host that bypasses the plug-in before it ever activates it hears the input as late as the
// latency it was told, in blocks longer and shorter than any the processor prepares for.
TEST (Bypass, BeforePreparationDelaysByTheToldLatency)
{
    for (const auto blockSize : { 1, 37, 512, 3000 })
        for (const auto mono : { false, true })
        {
            TavelinAudioProcessor processor;
            if (mono)
                processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

            const auto input = signals::buffer (signals::noise (0.5f, 8000, 4), mono ? 1 : 2);
            const auto output = run (processor, input, blockSize, [] (int) { return true; });
            EXPECT_TRUE (signals::bitIdentical (output, signals::delayed (input, processor.getLatencySamples())))
                << blockSize << (mono ? " mono" : " stereo");
        }
}
} // namespace
