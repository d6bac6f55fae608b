// The built LV2 bundle as an LV2 host sees it, loaded through the framework's own LV2 hosting,
// and held against the VST3 bundle built from the same code.

#include "Signals.h"

#include <Vst3Bundle.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
// Hosts store the plug-in's URI, and its parameters' URIs under it, in their sessions: they
// never change.
const juce::String pluginUri ("https://brackenfield.audio/plugins/tavelin");
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using Settings = std::array<float, 5>; // normalised, in the order of the names below
const char* const parameterNames[] = { "Threshold", "Ratio", "Attack", "Release", "Makeup" };
const Settings recalledSettings { 0.25f, 1.0f, 0.0f, 1.0f, 0.5f };

// The tests run with a home of their own whose ~/.lv2 holds the built bundle (see
// tests/CMakeLists.txt), and find it there as a host finds an installed bundle.
bool findsTheBuiltBundle()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto installed = home.getChildFile (".lv2/Tavelin.lv2");
    if (home == juce::File (TAVELIN_LV2_TEST_HOME) && installed.getLinkedTarget() == juce::File (TAVELIN_LV2_BUNDLE))
        return true;

    ADD_FAILURE() << "run through ctest: HOME must be " << TAVELIN_LV2_TEST_HOME << ", with .lv2/Tavelin.lv2 leading to " << TAVELIN_LV2_BUNDLE;
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> createLv2Instance()
{
    if (! findsTheBuiltBundle())
        return {};

    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, pluginUri);
    if (found.size() != 1)
    {
        ADD_FAILURE() << "no plug-in " << pluginUri << " in " << TAVELIN_LV2_BUNDLE;
        return {};
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> createVst3Instance()
{
    const auto description = describeBundle (juce::File (TAVELIN_VST3_BUNDLE));
    if (! description.has_value())
    {
        ADD_FAILURE() << "no plug-in in " << TAVELIN_VST3_BUNDLE;
        return {};
    }

    juce::String error;
    auto instance = createHostedInstance (*description, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The two formats list the parameters in different orders; hosts know them by identity.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

// Parameter changes travel between an LV2 host and the plug-in as messages in the blocks it
// runs, both ways: the host's settings reach the plug-in, and the values of a restored state
// reach the host, with the next block.
void runSilentBlock (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);
}

void applySettings (juce::AudioPluginInstance& instance, const Settings& settings)
{
    for (size_t i = 0; i < settings.size(); ++i)
        if (auto* parameter = parameterNamed (instance, parameterNames[i]))
            parameter->setValueNotifyingHost (settings[i]);

    runSilentBlock (instance);
}

void restoreState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    runSilentBlock (instance);
}

void expectSettings (juce::AudioPluginInstance& instance, const Settings& settings)
{
    for (size_t i = 0; i < settings.size(); ++i)
    {
        if (auto* parameter = parameterNamed (instance, parameterNames[i]))
        {
            EXPECT_FLOAT_EQ (parameter->getValue(), settings[i]) << parameterNames[i];
        }
    }
}

std::unique_ptr<juce::AudioPluginInstance> prepared (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);

    return instance;
}

// The plug-in's own state block inside what each host keeps of it. The framework's VST3 hosting
// keeps the component's state in base64 in an XML element, and the VST3 wrapper has appended
// data of its own (the host's bypass) to the plug-in's block there; its LV2 hosting keeps a
// preset in Turtle whose one string property holds the block in base64.
const juce::String lv2StateProperty = pluginUri + ":StateString";

// The plug-in's block is the framework's binary XML: "VC2!", the text's length, the text and a
// closing zero byte.
juce::MemoryBlock leadingPluginBlock (const juce::MemoryBlock& data)
{
    constexpr size_t headerBytes = 8;
    if (data.getSize() < headerBytes || std::memcmp (data.begin(), "VC2!", 4) != 0)
        return {};

    const auto textBytes = (size_t) juce::ByteOrder::littleEndianInt (data.begin() + 4);
    return { data.begin(), juce::jmin (data.getSize(), headerBytes + textBytes + 1) };
}

juce::MemoryBlock blockInVst3HostState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock componentState;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            componentState.fromBase64Encoding (component->getAllSubText());

    return leadingPluginBlock (componentState);
}

juce::MemoryBlock vst3HostStateHolding (const juce::MemoryBlock& block)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    return hostState;
}

juce::MemoryBlock blockInLv2HostState (const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    const auto marker = "<" + lv2StateProperty + "> \"";
    juce::MemoryBlock block;
    if (text.contains (marker))
        block.fromBase64Encoding (text.fromFirstOccurrenceOf (marker, false, false).upToFirstOccurrenceOf ("\"", false, false));

    return block;
}

juce::MemoryBlock lv2HostStateHolding (const juce::MemoryBlock& block)
{
    const auto text = "<urn:tavelin:recalled>\n"
                      "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                      "\t<http://lv2plug.in/ns/lv2core#appliesTo> <" + pluginUri + "> ;\n"
                      "\t<http://lv2plug.in/ns/ext/state#state> [ <" + lv2StateProperty + "> \"" + block.toBase64Encoding() + "\" ] .\n";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock hostState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

TEST (Lv2Bundle, DescribesTheEffectUnderItsUri)
{
    auto instance = createLv2Instance();
    ASSERT_NE (instance, nullptr);

    juce::PluginDescription found;
    instance->fillInPluginDescription (found);
    EXPECT_EQ (found.name, "Tavelin");
    EXPECT_EQ (found.pluginFormatName, "LV2");
    EXPECT_EQ (found.fileOrIdentifier, pluginUri);
    EXPECT_EQ (found.manufacturerName, "Brackenfield Audio");
    EXPECT_FALSE (found.isInstrument);
    EXPECT_EQ (found.numInputChannels, 2);
    EXPECT_EQ (found.numOutputChannels, 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST (Lv2Bundle, ListsTheParametersAsTheVst3BundleDoesUnderTheirUris)
{
    struct Row
    {
        const char* name;
        const char* id;
        const char* lowest;
        const char* highest;
    };

    const Row rows[] = {
        { "Threshold", "threshold", "-24", "0" },
        { "Ratio", "ratio", "1", "3" },
        { "Attack", "attack", "1", "3" },
        { "Release", "release", "1", "3" },
        { "Makeup", "makeup", "0", "24" },
    };

    auto lv2 = createLv2Instance();
    auto vst3 = createVst3Instance();
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    // The five and the host's bypass, which LV2 carries as the plug-in's "enabled" port.
    EXPECT_EQ (lv2->getParameters().size(), 6);
    auto* bypass = lv2->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    // The port that hosts store bypass automation under, by its symbol.
    EXPECT_EQ (dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (bypass)->getParameterID(), "sym:enabled");

    for (const auto& row : rows)
    {
        auto* parameter = parameterNamed (*lv2, row.name);
        auto* counterpart = parameterNamed (*vst3, row.name);
        ASSERT_NE (parameter, nullptr);
        ASSERT_NE (counterpart, nullptr);

        const auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (parameter);
        ASSERT_NE (hosted, nullptr);
        EXPECT_TRUE (hosted->getParameterID().endsWith (pluginUri + ":" + row.id)) << hosted->getParameterID();
        EXPECT_EQ (parameter->getText (0.0f, 100), row.lowest) << row.name;
        EXPECT_EQ (parameter->getText (1.0f, 100), row.highest) << row.name;
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), counterpart->getDefaultValue()) << row.name;
        EXPECT_TRUE (parameter->isAutomatable()) << row.name;
    }
}

// An LV2 plug-in's ports are fixed in its bundle, and the framework's LV2 client declares the
// processor's default layout: stereo. A host puts a mono source on both inputs.
TEST (Lv2Bundle, TakesStereoInAndOutOnly)
{
    using Set = juce::AudioChannelSet;
    auto instance = createLv2Instance();
    ASSERT_NE (instance, nullptr);

    auto layoutOf = [] (const Set& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    };

    EXPECT_TRUE (instance->setBusesLayout (layoutOf (Set::stereo())));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (instance->setBusesLayout (layoutOf (Set::mono())));
    EXPECT_FALSE (instance->setBusesLayout (layoutOf (Set::create5point1())));
}

TEST (Lv2Bundle, RecallsItsSettingsThroughTheHost)
{
    auto first = prepared (createLv2Instance());
    ASSERT_NE (first, nullptr);
    applySettings (*first, recalledSettings);

    auto second = prepared (createLv2Instance());
    ASSERT_NE (second, nullptr);
    restoreState (*second, hostState (*first));
    expectSettings (*second, recalledSettings);
}

TEST (Lv2Bundle, KeepsTheSameStateBlockAsTheVst3Bundle)
{
    auto lv2 = prepared (createLv2Instance());
    auto vst3 = prepared (createVst3Instance());
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);
    applySettings (*lv2, recalledSettings);
    applySettings (*vst3, recalledSettings);

    const auto lv2Block = blockInLv2HostState (hostState (*lv2));
    const auto vst3Block = blockInVst3HostState (hostState (*vst3));
    ASSERT_GT (vst3Block.getSize(), 0u);
    EXPECT_EQ (lv2Block, vst3Block);

    auto lv2FromVst3 = prepared (createLv2Instance());
    auto vst3FromLv2 = prepared (createVst3Instance());
    ASSERT_NE (lv2FromVst3, nullptr);
    ASSERT_NE (vst3FromLv2, nullptr);

    restoreState (*lv2FromVst3, lv2HostStateHolding (vst3Block));
    expectSettings (*lv2FromVst3, recalledSettings);

    restoreState (*vst3FromLv2, vst3HostStateHolding (lv2Block));
    expectSettings (*vst3FromLv2, recalledSettings);
}

TEST (Lv2Bundle, RendersBitForBitAsTheVst3Bundle)
{
    struct Row
    {
        const char* what;
        Settings settings;
        bool bypassed;
        bool moving = false; // threshold and makeup changed by the host every other block
    };

    const Row rows[] = {
        { "defaults", { 1.0f, 0.0f, 0.5f, 0.5f, 0.0f }, false },
        { "deep, fast compression with makeup", { 0.25f, 1.0f, 0.0f, 0.0f, 0.5f }, false },
        { "slow compression", { 0.5f, 0.5f, 1.0f, 1.0f, 0.25f }, false },
        { "bypassed", { 0.0f, 1.0f, 0.0f, 0.0f, 1.0f }, true },
        { "threshold and makeup moving", { 0.5f, 1.0f, 0.0f, 1.0f, 0.25f }, false, true },
    };

    constexpr auto blocks = 8;
    const auto input = signals::stereo (signals::noise (0.9f, blockSize * blocks, 1), signals::noise (0.5f, blockSize * blocks, 21));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto lv2 = prepared (createLv2Instance());
        auto vst3 = prepared (createVst3Instance());
        ASSERT_NE (lv2, nullptr);
        ASSERT_NE (vst3, nullptr);

        for (auto* instance : { lv2.get(), vst3.get() })
        {
            instance->getBypassParameter()->setValueNotifyingHost (row.bypassed ? 1.0f : 0.0f);
            applySettings (*instance, row.settings);
        }

        auto throughLv2 = input;
        auto throughVst3 = input;
        const auto moveControls = [&row] (juce::AudioPluginInstance& instance, int block)
        {
            if (! row.moving || block % 2 == 1)
                return;

            parameterNamed (instance, parameterNames[0])->setValueNotifyingHost ((float) (block % 7) / 6.0f);
            parameterNamed (instance, parameterNames[4])->setValueNotifyingHost ((float) (block % 5) / 8.0f);
        };
        hosts::processInBlocks (*lv2, throughLv2, blockSize, [&] (int block) { moveControls (*lv2, block); });
        hosts::processInBlocks (*vst3, throughVst3, blockSize, [&] (int block) { moveControls (*vst3, block); });

        EXPECT_TRUE (signals::bitIdentical (throughLv2, throughVst3));
        // Bypassed from the first block on, with no fade: the input delayed by the latency.
        EXPECT_EQ (signals::bitIdentical (throughLv2, signals::delayed (input, lv2->getLatencySamples())), row.bypassed);

        lv2->releaseResources();
        vst3->releaseResources();
    }
}

// The host reads the latency from the plug-in's latency port after each block.
TEST (Lv2Bundle, ReportedLatencyIsTheMeasuredDelayOfAnImpulse)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = createLv2Instance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, blockSize);

        const auto delay = hosts::impulseDelay (*instance, blockSize);
        EXPECT_GT (delay, 0) << rate;
        EXPECT_EQ (instance->getLatencySamples(), delay) << rate;
        instance->releaseResources();
    }
}
} // namespace
