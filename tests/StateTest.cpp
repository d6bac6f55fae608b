// The saved state: its exact bytes, the round trip, and every kind of malformed block.

#include "Signals.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <functional>

namespace
{
const juce::String freshStateXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters>)"
    R"(<PARAM id="attack" value="2.0"/><PARAM id="makeup" value="0.0"/>)"
    R"(<PARAM id="ratio" value="1.0"/><PARAM id="release" value="2.0"/>)"
    R"(<PARAM id="threshold" value="0.0"/></Parameters>)";

const char* const controlIds[] = { "threshold", "ratio", "attack", "release", "makeup" };

juce::MemoryBlock blockFor (const juce::String& xml)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = (juce::uint32) xml.getNumBytesAsUTF8();
    const juce::uint32 littleEndianLength = juce::ByteOrder::swapIfBigEndian (length);
    block.append (&littleEndianLength, 4);
    block.append (xml.toRawUTF8(), length);
    block.append ("", 1);
    return block;
}

std::array<float, 5> valuesOf (TavelinAudioProcessor& processor)
{
    std::array<float, 5> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = processor.parameterState.getRawParameterValue (controlIds[i])->load();

    return values;
}

void setAll (TavelinAudioProcessor& processor, std::array<float, 5> values)
{
    for (size_t i = 0; i < values.size(); ++i)
        fixtures::setParameter (processor, controlIds[i], values[i]);
}

juce::String xmlText (const juce::MemoryBlock& state)
{
    return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
}

TEST (SavedState, FreshProcessorWritesTheExactBlock)
{
    TavelinAudioProcessor processor;
    const auto state = fixtures::savedState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (state.getData());

    ASSERT_EQ (state.getSize(), (size_t) freshStateXml.getNumBytesAsUTF8() + 9);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) state.getSize() - 9);
    EXPECT_EQ (xmlText (state), freshStateXml);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);
}

TEST (SavedState, RoundTripRestoresEveryValueAndIsIdempotent)
{
    TavelinAudioProcessor processor;
    const std::array<float, 5> chosen { -12.3f, 3.0f, 1.0f, 3.0f, 7.5f };
    setAll (processor, chosen);
    const auto saved = fixtures::savedState (processor);

    setAll (processor, { -1.0f, 2.0f, 2.0f, 1.0f, 20.0f });
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (valuesOf (processor), chosen);
    EXPECT_EQ (fixtures::savedState (processor), saved);

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (valuesOf (processor), chosen);
    EXPECT_EQ (fixtures::savedState (processor), saved);
}

TEST (SavedState, RestoreReachesTheCellsOfAnInactiveProcessor)
{
    TavelinAudioProcessor source;
    setAll (source, { -20.0f, 3.0f, 1.0f, 3.0f, 0.0f });
    const auto saved = fixtures::savedState (source);

    TavelinAudioProcessor processor;
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    TavelinAudioProcessor reference;
    setAll (reference, { -20.0f, 3.0f, 1.0f, 3.0f, 0.0f });
    reference.updateCompressorSettings();

    for (size_t cell = 0; cell < 2; ++cell)
        EXPECT_TRUE (cells::respondAlike (processor.compressors[cell], reference.compressors[cell],
                                          juce::dsp::ProcessSpec { 48000.0, 16, 1 })) << "cell " << cell;
}

TEST (SavedState, MalformedBlocksChangeNothing)
{
    auto withLength = [] (juce::int32 length)
    {
        auto block = blockFor (freshStateXml);
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
        block.copyFrom (&littleEndian, 4, 4);
        return block;
    };

    auto reversedMagic = blockFor (freshStateXml);
    reversedMagic.copyFrom ("!2CV", 0, 4);

    auto zeroAtTextStart = blockFor (freshStateXml);
    static_cast<char*> (zeroAtTextStart.getData())[8] = 0;

    const juce::MemoryBlock eightBytes (blockFor (freshStateXml).getData(), 8);

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", eightBytes },
        { "magic reversed", reversedMagic },
        { "length 0", withLength (0) },
        { "negative length", withLength (-5) },
        { "text starts with a zero byte", zeroAtTextStart },
        { "text that is not XML", blockFor ("this is not xml <<<") },
        { "wrong root tag", blockFor (R"(<Params><PARAM id="makeup" value="9.0"/></Params>)") },
        { "root tag with a prefix", blockFor (R"(<xParameters><PARAM id="makeup" value="9.0"/></xParameters>)") },
        { "random bytes", juce::MemoryBlock ("\x13\x88\x00\xff garbage \x01\x02", 16) },
    };

    TavelinAudioProcessor processor;
    const std::array<float, 5> chosen { -3.0f, 2.0f, 3.0f, 1.0f, 4.0f };
    setAll (processor, chosen);
    const auto before = fixtures::savedState (processor);

    for (const auto& c : cases)
    {
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (valuesOf (processor), chosen) << c.name;
        EXPECT_EQ (fixtures::savedState (processor), before) << c.name;
    }
}

TEST (SavedState, PartialAndUnusualBlocksRestoreWhatTheyHold)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        std::array<float, 5> expected;
        const char* nextSaveContains;
    };

    const std::array<float, 5> start { -3.0f, 2.0f, 3.0f, 1.0f, 4.0f };

    const Case cases[] = {
        { "root tag in lower case",
          R"(<parameters><PARAM id="threshold" value="-6.0"/></parameters>)",
          { -6.0f, 2.0f, 3.0f, 1.0f, 4.0f }, "" },
        { "root tag in capitals",
          R"(<PARAMETERS><PARAM id="ratio" value="3.0"/></PARAMETERS>)",
          { -3.0f, 3.0f, 3.0f, 1.0f, 4.0f }, "" },
        { "makeup missing: kept and listed last",
          R"(<Parameters><PARAM id="threshold" value="-1.0"/><PARAM id="ratio" value="1.0"/>)"
          R"(<PARAM id="attack" value="1.0"/><PARAM id="release" value="3.0"/></Parameters>)",
          { -1.0f, 1.0f, 1.0f, 3.0f, 4.0f },
          R"(<PARAM id="release" value="3.0"/><PARAM id="makeup" value="4.0"/></Parameters>)" },
        { "makeup without a value goes to its default",
          R"(<Parameters><PARAM id="makeup"/></Parameters>)",
          { -3.0f, 2.0f, 3.0f, 1.0f, 0.0f }, "" },
        { "unknown id is ignored but kept",
          R"(<Parameters><PARAM id="knee" value="5.0"/><PARAM id="attack" value="1.0"/></Parameters>)",
          { -3.0f, 2.0f, 1.0f, 1.0f, 4.0f }, R"(<PARAM id="knee" value="5.0"/>)" },
        { "values off the grid and out of range are snapped",
          R"(<Parameters><PARAM id="threshold" value="-99"/><PARAM id="ratio" value="2.4"/>)"
          R"(<PARAM id="makeup" value="3.04"/></Parameters>)",
          { -24.0f, 2.0f, 3.0f, 1.0f, 3.0f }, "" },
    };

    for (const auto& c : cases)
    {
        TavelinAudioProcessor processor;
        setAll (processor, start);
        const auto block = blockFor (c.xml);
        processor.setStateInformation (block.getData(), (int) block.getSize());

        const auto values = valuesOf (processor);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], c.expected[i]) << c.name << ": " << controlIds[i];

        EXPECT_TRUE (xmlText (fixtures::savedState (processor)).contains (c.nextSaveContains)) << c.name;
    }
}

TEST (SavedState, LengthBeyondTheBlockIsCutToWhatItHolds)
{
    const juce::String xml = R"(<Parameters><PARAM id="makeup" value="6.0"/></Parameters>)";
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 100000);
    block.append (&length, 4);
    block.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());

    TavelinAudioProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor.parameterState.getRawParameterValue ("makeup")->load(), 6.0f);
}
// Runs the call on a thread with the small stack that some hosts give their loading threads.
void onSmallStack (const std::function<void()>& call)
{
    constexpr size_t hostThreadStack = 256 * 1024;

    struct SmallStackThread final : juce::Thread
    {
        explicit SmallStackThread (const std::function<void()>& c) : juce::Thread ("state loader", hostThreadStack), call (c) {}
        void run() override { call(); }
        const std::function<void()>& call;
    };

    SmallStackThread thread (call);
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
}

juce::String repeated (const juce::String& text, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << text;

    return out.toString();
}

TEST (SavedState, HostileBlocksAreIgnoredOrRestoredToLegalValues)
{
    constexpr int deep = 200000;
    const std::array<float, 5> start { -3.0f, 2.0f, 3.0f, 1.0f, 4.0f };
    const std::optional<std::array<float, 5>> ignored;

    struct Case
    {
        const char* name;
        juce::String xml;
        std::optional<std::array<float, 5>> expected; // nothing: the block is ignored
        const char* nextSaveContains;
        const char* nextSaveLacks;
    };

    const Case cases[] = {
        { "elements nested 200,000 deep",
          "<Parameters>" + repeated ("<a>", deep) + repeated ("</a>", deep) + "</Parameters>", ignored, "", "" },
        { "elements nested deep inside an entity's text",
          "<Parameters>&" + repeated ("<a>", deep) + ";</Parameters>", ignored, "", "" },
        { "a DTD, whose entities expand into elements",
          R"(<!DOCTYPE Parameters [<!ENTITY e "<PARAM id='makeup' value='9.0'/>">]><Parameters>&e;</Parameters>)",
          ignored, "", "" },
        { "a reference with no ';' at the end of the text",
          R"(<Parameters><PARAM id="makeup" value="9.0"/>&#x907348)", ignored, "", "" },
        { "a reference to no character the framework can hold",
          R"(<Parameters><PARAM id="makeup" value="9.0"/><a b="&#x110000;"/></Parameters>)", ignored, "", "" },
        { "a named reference that XML does not define",
          R"(<Parameters><PARAM id="makeup" value="9.0"/>&nbsp;</Parameters>)", ignored, "", "" },
        { "XML's own references are read",
          R"(<Parameters><PARAM id="makeup" value="&#57;&#x2e;0"/><a b="&lt;&amp;&gt;&quot;&apos;"/></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 3.0f, 1.0f, 9.0f }, R"(<a b="&lt;&amp;&gt;&quot;'"/>)", "" },
        { "an attribute named twice in one element",
          R"(<Parameters><PARAM id="ratio" id="threshold" value="-12.0"/></Parameters>)", ignored, "", "" },
        { "'<' inside a quoted value", R"(<Parameters><PARAM id="makeup" value="<9"/></Parameters>)", ignored, "", "" },
        { "tens of megabytes of unknown elements",
          "<Parameters>" + repeated (R"(<PARAM id="knee" value="5.0"/>)", 800000) + "</Parameters>", ignored, "", "" },
        { "value nan goes to the default",
          R"(<Parameters><PARAM id="makeup" value="nan"/><PARAM id="threshold" value="NaN"/></Parameters>)",
          std::array<float, 5> { 0.0f, 2.0f, 3.0f, 1.0f, 0.0f }, R"(<PARAM id="makeup" value="0.0"/>)", "nan" },
        { "text that is no number goes to the default",
          R"(<Parameters><PARAM id="ratio" value="loud"/><PARAM id="makeup" value="3dB"/></Parameters>)",
          std::array<float, 5> { -3.0f, 1.0f, 3.0f, 1.0f, 0.0f }, R"(<PARAM id="ratio" value="1.0"/>)", "loud" },
        { "an empty value goes to the default",
          R"(<Parameters><PARAM id="attack" value=""/></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 2.0f, 1.0f, 4.0f }, R"(<PARAM id="attack" value="2.0"/>)", "" },
        { "infinities and numbers beyond a double are limited",
          R"(<Parameters><PARAM id="threshold" value="-inf"/><PARAM id="makeup" value="1e400"/>)"
          R"(<PARAM id="release" value="Infinity"/></Parameters>)",
          std::array<float, 5> { -24.0f, 2.0f, 3.0f, 3.0f, 24.0f }, R"(<PARAM id="makeup" value="24.0"/>)", "inf" },
        { "a number with spaces and a plus sign is still a number",
          R"(<Parameters><PARAM id="makeup" value=" +6.5 "/></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 3.0f, 1.0f, 6.5f }, R"(<PARAM id="makeup" value="6.5"/>)", "+6.5" },
        { "off-grid values are written back snapped",
          R"(<Parameters><PARAM id="makeup" value="3.04"/><PARAM id="ratio" value="2.4"/></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 3.0f, 1.0f, 3.0f }, R"(<PARAM id="makeup" value="3.0"/>)", "3.04" },
        { "of duplicate elements the last binds, and both are kept",
          R"(<Parameters><PARAM id="makeup" value="5.0"/><PARAM id="makeup" value="7.0"/></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 3.0f, 1.0f, 7.0f }, R"(<PARAM id="makeup" value="5.0"/>)", "" },
        { "unknown elements and attributes are kept",
          R"(<Parameters><PARAM id="makeup" value="1.0" colour="red"/><Extra a="b"><c/></Extra></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 3.0f, 1.0f, 1.0f }, R"(colour="red"/><Extra a="b"><c/></Extra>)", "" },
        { "comments and a declaration are read as XML allows",
          R"(<?xml version="1.0"?><!-- preset --><Parameters><!-- loud --><PARAM id="makeup" value="2.0"/></Parameters>)",
          std::array<float, 5> { -3.0f, 2.0f, 3.0f, 1.0f, 2.0f }, "", "" },
    };

    for (const auto& c : cases)
    {
        TavelinAudioProcessor processor;
        setAll (processor, start);
        const auto before = fixtures::savedState (processor);
        const auto block = blockFor (c.xml);

        onSmallStack ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });

        const auto after = fixtures::savedState (processor);
        if (! c.expected)
        {
            EXPECT_EQ (valuesOf (processor), start) << c.name;
            EXPECT_EQ (after, before) << c.name;
            continue;
        }

        const auto values = valuesOf (processor);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], (*c.expected)[i]) << c.name << ": " << controlIds[i];

        const auto text = xmlText (after);
        EXPECT_TRUE (text.contains (c.nextSaveContains)) << c.name << ": " << text;
        if (juce::String (c.nextSaveLacks).isNotEmpty())
            EXPECT_FALSE (text.containsIgnoreCase (c.nextSaveLacks)) << c.name << ": " << text;

        // What was saved restores to the same values and saves the same bytes again.
        TavelinAudioProcessor again;
        again.setStateInformation (after.getData(), (int) after.getSize());
        EXPECT_EQ (valuesOf (again), values) << c.name;
        EXPECT_EQ (fixtures::savedState (again), after) << c.name;
    }
}
TEST (SavedState, TextThatIsNotWellFormedUtf8IsIgnored)
{
    const char* const broken[] = {
        "\xf6\xf6\xf6",  // a lead byte announcing more bytes than the text holds, at its end
        "<P\xc1\xb2/>",   // 'r' written the long way, which the framework reads and writes back differently
        "<a b=\"\xed\xa0\x80\"/>", // half of a surrogate pair
    };

    for (const auto* tail : broken)
    {
        const auto xml = std::string (R"(<Parameters><PARAM id="makeup" value="9.0"/>)") + tail + "</Parameters>";
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) xml.size());
        block.append (&length, 4);
        block.append (xml.data(), xml.size());
        block.append ("", 1);

        TavelinAudioProcessor processor;
        const auto before = fixtures::savedState (processor);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (fixtures::savedState (processor), before) << tail;
    }
}
TEST (SavedState, ParameterKeptThroughARestoreNeverKeepsANaN)
{
    // A host automated makeup to NaN; a state that lacks makeup keeps it, as its default.
    TavelinAudioProcessor processor;
    processor.parameterState.getParameter ("makeup")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    const auto block = blockFor (R"(<Parameters><PARAM id="threshold" value="-6.0"/></Parameters>)");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (processor.parameterState.getRawParameterValue ("makeup")->load(), 0.0f);
    EXPECT_TRUE (xmlText (fixtures::savedState (processor)).contains (R"(<PARAM id="makeup" value="0.0"/>)"));
}
} // namespace
