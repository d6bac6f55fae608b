// The built bundle as a host sees it, loaded through the framework's own VST3 hosting.

#include "Signals.h"

#include <Vst3Bundle.h>

#include <gtest/gtest.h>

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

    EXPECT_EQ (instance->getBypassParameter(), parameters[5]);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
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

TEST_F (HostedBundle, BypassPassesTheInputThroughBitForBit)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    instance->getParameters()[0]->setValueNotifyingHost (0.0f); // threshold -24 dB
    instance->getParameters()[4]->setValueNotifyingHost (1.0f); // makeup 24 dB
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    instance->prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        const auto input = signals::stereo (signals::noise (0.9f, 512, block + 1), signals::noise (0.9f, 512, block + 11));
        auto output = input;
        instance->processBlock (output, midi);
        EXPECT_TRUE (signals::bitIdentical (output, input)) << "block " << block;
    }

    instance->getBypassParameter()->setValueNotifyingHost (0.0f);
    const auto input = signals::stereo (signals::noise (0.9f, 512, 5), signals::noise (0.9f, 512, 6));
    auto output = input;
    instance->processBlock (output, midi);
    EXPECT_FALSE (signals::bitIdentical (output, input)) << "processing resumes after bypass";
    instance->releaseResources();
}
} // namespace
