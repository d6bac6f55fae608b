// The built bundle as a host sees it, loaded through the framework's own VST3 hosting.

#include "Signals.h"

#include <HostedEditorWindow.h>
#include <Vst3Bundle.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <string>

namespace
{
class HostedBundle : public ::testing::Test
{
protected:
    static juce::PluginDescription description()
    {
        const auto found = describeBundle (juce::File (TAVELIN_VST3_BUNDLE));
        EXPECT_TRUE (found.has_value());
        return found.value_or (juce::PluginDescription());
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = createHostedInstance (description(), error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }
};

TEST_F (HostedBundle, DescriptionNamesTheEffect)
{
    const auto found = description();
    EXPECT_EQ (found.name, "Tavelin");
    EXPECT_EQ (found.pluginFormatName, "VST3");
    EXPECT_EQ (found.category, "Fx");
    EXPECT_EQ (found.version, "1.0");
    EXPECT_EQ (found.manufacturerName, "Brackenfield Audio");
    EXPECT_FALSE (found.isInstrument);
    EXPECT_EQ (found.numInputChannels, 2);
    EXPECT_EQ (found.numOutputChannels, 2);
}

TEST_F (HostedBundle, ListsFiveParametersThenBypass)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const char* const names[] = { "Threshold", "Ratio", "Attack", "Release", "Makeup", "Bypass" };
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (parameters[i]->getName (100), names[i]) << i;

    // The wrapper's own bypass switch, where hosts have always stored and automated it: the
    // VST3 ID 'byps', two steps, off by default.
    auto* bypass = instance->getBypassParameter();
    ASSERT_EQ (bypass, parameters[5]);
    EXPECT_EQ (dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (bypass)->getParameterID(), juce::String (0x62797073));
    EXPECT_TRUE (bypass->isAutomatable());
    EXPECT_EQ (bypass->getNumSteps(), 2);
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);

    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_EQ (parameters[0]->getText (parameters[0]->getValue(), 100), "0.0");
}

TEST_F (HostedBundle, AcceptsExactlyStereoAndMono)
{
    using Set = juce::AudioChannelSet;
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    auto layoutOf = [] (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    };

    EXPECT_TRUE (instance->setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_FALSE (instance->setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_FALSE (instance->setBusesLayout (layoutOf (Set::create5point1(), Set::create5point1())));
    EXPECT_TRUE (instance->setBusesLayout (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

TEST_F (HostedBundle, RecallsItsSettingsThroughTheHost)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);

    const float normalised[] = { 0.25f, 1.0f, 0.0f, 1.0f, 0.5f };
    for (int i = 0; i < 5; ++i)
        first->getParameters()[i]->setValueNotifyingHost (normalised[i]);

    juce::MemoryBlock state;
    first->getStateInformation (state);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (second->getParameters()[i]->getValue(), normalised[i]) << i;
}

TEST_F (HostedBundle, ReportedLatencyIsTheMeasuredDelayOfAnImpulse)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 512);

        // The host reads it when it activates the plug-in, or hears of it through the message loop.
        EXPECT_TRUE (runMessagesUntil ([&] { return instance->getLatencySamples() != 0; })) << rate;
        EXPECT_EQ (instance->getLatencySamples(), hosts::impulseDelay (*instance, 512)) << rate;
        instance->releaseResources();
    }
}

TEST_F (HostedBundle, BypassedOutputIsTheInputDelayedByTheLatency)
{
    constexpr auto blockSize = 512;
    constexpr auto bypassedFrom = 4, bypassedUntil = 12, blocks = 16;
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    instance->getParameters()[0]->setValueNotifyingHost (0.0f); // threshold -24 dB
    instance->getParameters()[4]->setValueNotifyingHost (1.0f); // makeup 24 dB
    instance->prepareToPlay (48000.0, blockSize);
    ASSERT_TRUE (runMessagesUntil ([&] { return instance->getLatencySamples() != 0; }));

    const auto input = signals::stereo (signals::noise (0.9f, blockSize * blocks, 1), signals::noise (0.9f, blockSize * blocks, 2));
    auto output = input;
    hosts::processInBlocks (*instance, output, blockSize, [&] (int block)
    {
        if (block == bypassedFrom || block == bypassedUntil)
            instance->getBypassParameter()->setValueNotifyingHost (block == bypassedFrom ? 1.0f : 0.0f);
    });
    instance->releaseResources();

    // The 10 ms fade lies within the first bypassed block.
    const auto delayedInput = signals::delayed (input, instance->getLatencySamples());
    const auto bypassed = [] (const juce::AudioBuffer<float>& audio) { return signals::slice (audio, (bypassedFrom + 1) * blockSize, bypassedUntil * blockSize); };
    EXPECT_TRUE (signals::bitIdentical (bypassed (output), bypassed (delayedInput)));

    const auto resumed = [] (const juce::AudioBuffer<float>& audio) { return signals::slice (audio, (bypassedUntil + 1) * blockSize, blocks * blockSize); };
    EXPECT_GT (signals::peak (resumed (output), 0), 4.0f * signals::peak (resumed (delayedInput), 0)) << "processing resumes: 24 dB of makeup";
}

// A moving control as a host moves it: a 100 Hz tone at -6 dBFS through the built bundle, one
// control switched between two values every quarter of a second at a block's start. The
// largest step between neighbouring output samples stays within 1.5 times the tone's own
// largest step at the louder setting: the change glides instead of clicking.
TEST_F (HostedBundle, SwitchedControlsDoNotClick)
{
    struct Row
    {
        const char* name;
        int index;                       // the parameter switched
        float from, to;                  // its normalised values
        std::array<float, 5> normalised; // threshold, ratio, attack, release, makeup
    };

    const Row rows[] = {
        { "makeup 0 and 12 dB", 4, 0.0f, 0.5f, { 1.0f, 0.0f, 0.5f, 1.0f, 0.0f } },
        { "threshold 0 and -24 dB at 9:1, 0.3 ms, 300 ms", 0, 1.0f, 0.0f, { 1.0f, 1.0f, 0.0f, 1.0f, 0.0f } },
    };

    constexpr auto rate = 48000.0;
    constexpr auto length = (int) (2 * rate);
    constexpr auto switchEvery = (int) (rate / 4);
    constexpr auto settled = (int) (rate / 10);
    const auto tone = signals::buffer (signals::sine (rate, 100.0, 0.5f, length), 2);

    for (const auto& row : rows)
        for (const auto blockSize : { 512, 64 })
        {
            const auto render = [&] (const std::function<float (int start)>& value)
            {
                auto instance = createInstance();
                for (size_t i = 0; i < row.normalised.size(); ++i)
                    instance->getParameters()[(int) i]->setValueNotifyingHost (row.normalised[i]);
                instance->getParameters()[row.index]->setValueNotifyingHost (value (0));
                instance->prepareToPlay (rate, blockSize);

                auto audio = tone;
                hosts::processInBlocks (*instance, audio, blockSize, [&] (int block)
                                        { instance->getParameters()[row.index]->setValueNotifyingHost (value (block * blockSize)); });
                instance->releaseResources();
                return audio;
            };

            const auto ownStep = juce::jmax (signals::largestStep (render ([&] (int) { return row.from; }), settled),
                                             signals::largestStep (render ([&] (int) { return row.to; }), settled));
            const auto switched = render ([&] (int start) { return (start / switchEvery) % 2 == 0 ? row.from : row.to; });
            const auto ratio = signals::largestStep (switched, settled) / ownStep;

            std::cout << row.name << ", blocks of " << blockSize << ": largest step " << ratio << " times the tone's own\n";
            RecordProperty (std::string (row.name) + ", blocks of " + std::to_string (blockSize), std::to_string (ratio));
            EXPECT_LE (ratio, 1.5f) << row.name << ", blocks of " << blockSize;
        }
}

// Every other test runs the tools' build of the sources; the module a user installs is built
// apart from it, with other framework modules and flags, and must compute the same bits.
TEST_F (HostedBundle, ShippedModuleComputesWhatTheToolsBuildComputes)
{
    struct Case
    {
        const char* name;
        std::array<float, 5> normalised; // threshold, ratio, attack, release, makeup
        double sampleRate;
        int blockSize;
    };

    const Case cases[] = {
        { "defaults", { 1.0f, 0.0f, 0.5f, 0.5f, 0.0f }, 48000.0, 512 },
        { "heavy, fast", { 0.0f, 1.0f, 0.0f, 0.0f, 0.75f }, 44100.0, 64 },
        { "moderate, slow", { 0.5f, 0.5f, 1.0f, 1.0f, 0.5f }, 96000.0, 1000 },
    };

    const auto length = 24000;
    const auto input = signals::stereo (signals::noise (0.9f, length, 3), signals::sine (48000.0, 997.0, 0.5f, length));

    for (const auto& c : cases)
    {
        auto hosted = createInstance();
        ASSERT_NE (hosted, nullptr);
        TavelinAudioProcessor linked;

        for (juce::AudioProcessor* processor : { (juce::AudioProcessor*) hosted.get(), (juce::AudioProcessor*) &linked })
        {
            for (size_t i = 0; i < c.normalised.size(); ++i)
                processor->getParameters()[(int) i]->setValueNotifyingHost (c.normalised[i]);

            processor->prepareToPlay (c.sampleRate, c.blockSize);
        }

        auto fromModule = input, fromTools = input;
        hosts::processInBlocks (*hosted, fromModule, c.blockSize);
        hosts::processInBlocks (linked, fromTools, c.blockSize);

        EXPECT_TRUE (signals::bitIdentical (fromModule, fromTools)) << c.name;
        EXPECT_GT (signals::peak (fromTools, 0), 0.0f) << c.name;
    }
}

// A host that stops processing once the input has been silent for the tail, and resumes when
// audio comes again, hears what it would have heard had it gone on processing the silence.
TEST_F (HostedBundle, TailCoversTheFiltersAndTheEnvelope)
{
    constexpr auto rate = 48000.0;
    constexpr auto blockSize = 512;
    const auto burst = signals::buffer (signals::sine (rate, 1000.0, 1.0f, 24000), 2);
    const auto resumed = signals::buffer (signals::sine (rate, 440.0, 0.5f, 12000), 2);

    auto outputAfterSilence = [&] (bool untilTheTailOnly)
    {
        auto instance = createInstance();
        // Threshold -24 dB, 3:1, the slowest attack and release.
        const float settings[] = { 0.0f, 0.5f, 1.0f, 1.0f, 0.0f };
        for (int i = 0; i < 5; ++i)
            instance->getParameters()[i]->setValueNotifyingHost (settings[i]);

        instance->prepareToPlay (rate, blockSize);
        const auto tailSamples = juce::roundToInt (instance->getTailLengthSeconds() * rate);
        juce::AudioBuffer<float> silence (2, untilTheTailOnly ? tailSamples : tailSamples + (int) rate);
        silence.clear();

        for (auto audio : { burst, silence })
            hosts::processInBlocks (*instance, audio, blockSize);

        auto output = resumed;
        hosts::processInBlocks (*instance, output, blockSize);
        instance->releaseResources();
        return output;
    };

    const auto stopped = outputAfterSilence (true);
    const auto wentOn = outputAfterSilence (false);

    auto largestDifference = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < stopped.getNumSamples(); ++i)
            largestDifference = juce::jmax (largestDifference, std::abs (stopped.getSample (channel, i) - wentOn.getSample (channel, i)));

    EXPECT_LT (largestDifference, 1.0f / 32768.0f) << "less than a 16-bit step";
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// What the plug-in's editor shows once it has had time to paint: the same picture twice in a row.
juce::Image settledPicture (const HostedEditorWindow& window)
{
    const auto paintTime = juce::Time::getMillisecondCounter() + 500;
    runMessagesUntil ([&] { return juce::Time::getMillisecondCounter() > paintTime; });

    juce::Image previous, settled;
    runMessagesUntil ([&]
    {
        juce::Thread::sleep (100);
        auto picture = window.grab();
        if (previous.isValid() && samePixels (picture, previous))
            settled = picture;

        previous = picture;
        return settled.isValid();
    });

    return settled;
}

TEST_F (HostedBundle, NaNFromTheHostReachesTheEditorAndTheSavedStateAsTheDefault)
{
    auto fresh = createInstance();
    ASSERT_NE (fresh, nullptr);
    juce::MemoryBlock freshState;
    fresh->getStateInformation (freshState);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    auto* threshold = instance->getParameters()[0];
    threshold->setValueNotifyingHost (0.5f); // -12 dB

    auto setThreshold = [&] (float normalised)
    {
        threshold->setValueNotifyingHost (normalised);
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        juce::MidiBuffer midi;
        instance->processBlock (block, midi);
    };

    const HostedEditorWindow window (*instance);
    const auto atMinus12 = settledPicture (window);
    setThreshold (std::numeric_limits<float>::quiet_NaN());

    // The host was told the default, and the saved state holds it. (A slider given a NaN keeps
    // passing it to itself through the message loop, which then never comes back to this
    // test, so these are checked first.)
    ASSERT_EQ (threshold->getValue(), 1.0f);
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_EQ (state, freshState);

    // The editor shows what the host's own default shows.
    const auto afterNaN = settledPicture (window);
    EXPECT_FALSE (samePixels (afterNaN, atMinus12));
    setThreshold (1.0f);
    EXPECT_TRUE (samePixels (settledPicture (window), afterNaN));
    instance->releaseResources();
}
} // namespace
