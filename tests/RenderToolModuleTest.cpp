// tavelin-render against the shipped module: what the tool writes is, sample for sample, what
// a host hears from the built bundle with the same settings, less the latency it is told.

#include "RenderToolFixture.h"
#include "Signals.h"

#include <Vst3Bundle.h>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace
{
using namespace toolTests;

TEST_F (RenderTool, MastersAsTheShippedModuleSounds)
{
    constexpr double rate = 48000.0;
    struct Row
    {
        const char* name;
        int blockSize;
        // The last block holds 100 samples of the input and the filters' tail after them, as
        // the tool feeds it.
        int length;
    };
    // Blocks longer than the engine takes go through in pieces, in the module and the tool alike.
    const Row rows[] = { { "512-sample blocks", 512, 46 * 512 + 100 }, { "20000-sample blocks", 20000, 3 * 20000 + 100 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto input = signals::stereo (signals::noise (0.9f, row.length, 7), signals::sine (rate, 997.0, 0.5f, row.length));
        const auto source = writeAs ("in.wav", input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, rate);

        // Settings that lie on the parameters' grid exactly in both the tool's units and a
        // host's normalised values: -18 dB, 9:1, 0.3 ms, 30 ms, 3 dB.
        const auto output = file ("out.wav");
        output.deleteFile();
        const auto run = runTool ({ source.getFullPathName(), output.getFullPathName(), "--threshold", "-18", "--ratio", "3",
                                    "--attack", "1", "--release", "2", "--makeup", "3", "--block", juce::String (row.blockSize), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto mastered = read (output).audio;
        ASSERT_EQ (mastered.getNumSamples(), row.length);

        const auto description = describeBundle (juce::File (TAVELIN_VST3_BUNDLE));
        ASSERT_TRUE (description.has_value());
        juce::String error;
        auto module = createHostedInstance (*description, error);
        ASSERT_NE (module, nullptr) << error;
        const float normalised[] = { 0.25f, 1.0f, 0.0f, 0.5f, 0.125f };
        for (int i = 0; i < 5; ++i)
            module->getParameters()[i]->setValueNotifyingHost (normalised[i]);
        module->prepareToPlay (rate, row.blockSize);
        ASSERT_TRUE (runMessagesUntil ([&] { return module->getLatencySamples() != 0; }));

        const auto latency = module->getLatencySamples();
        juce::AudioBuffer<float> heard (2, row.length + latency);
        heard.clear();
        for (int channel = 0; channel < 2; ++channel)
            heard.copyFrom (channel, 0, input, channel, 0, row.length);
        hosts::processInBlocks (*module, heard, row.blockSize);

        EXPECT_TRUE (signals::bitIdentical (mastered, signals::slice (heard, latency, latency + row.length)));
        EXPECT_GT (signals::peak (mastered, 0), 0.0f);
    }
}
} // namespace
