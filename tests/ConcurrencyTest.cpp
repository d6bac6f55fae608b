// Restores, parameter changes and processing at once, as hosts do them; run under
// ThreadSanitizer in CI. The audio thread never waits for the others.

#include "Signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
TEST (Concurrency, RestoresAndParameterChangesDuringProcessing)
{
    auto processor = fixtures::preparedProcessor (48000.0, 256);

    TavelinAudioProcessor source;
    std::vector<juce::MemoryBlock> states;
    for (const auto threshold : { -24.0f, -12.0f, 0.0f })
    {
        fixtures::setParameter (source, "threshold", threshold);
        fixtures::setParameter (source, "ratio", threshold < -6.0f ? 3.0f : 1.0f);
        states.push_back (fixtures::savedState (source));
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocksProcessed { 0 };

    std::thread audioThread ([&]
    {
        auto audio = signals::buffer (signals::noise (0.8f, 256, 1), 2);
        juce::MidiBuffer midi;
        while (running)
        {
            processor->processBlock (audio, midi);
            ++blocksProcessed;
        }
    });

    std::thread automationThread ([&]
    {
        juce::Random random (2);
        while (running)
        {
            fixtures::setParameter (*processor, "makeup", random.nextFloat() * 24.0f);
            fixtures::setParameter (*processor, "attack", (float) (1 + random.nextInt (3)));
        }
    });

    // Keep restoring until the audio thread has been busy for a good while alongside.
    for (int i = 0; i < 300 || blocksProcessed < 2000; ++i)
    {
        const auto& state = states[(size_t) i % states.size()];
        processor->setStateInformation (state.getData(), (int) state.getSize());
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 9u);
    }

    running = false;
    audioThread.join();
    automationThread.join();
    EXPECT_GT (blocksProcessed.load(), 0);

    // A restore while active reaches the cells at the next block, and is whole once the glide
    // from wherever the last restore left them is over.
    const auto& last = states.front();
    processor->setStateInformation (last.getData(), (int) last.getSize());
    const auto loud = signals::buffer (signals::sine (48000.0, 1000.0, 1.0f, 256), 2);
    juce::MidiBuffer midi;
    for (auto covered = 0.0; covered <= ControlGlides::glideSeconds; covered += 256 / 48000.0)
    {
        auto block = loud;
        processor->processBlock (block, midi);
    }
    EXPECT_LT (processor->gainReductionDb.load(), -10.0f) << "threshold -24 dB at ratio 3 is in force";
}
} // namespace
