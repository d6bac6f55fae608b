// The saved state: its exact bytes, the round trip, and every kind of block a host may hand over.

#include "Signals.h"

#include <ParameterTree.h>
#include <SavedState.h>

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace
{
// Exact text a fresh processor saves, with every control at its default (threshold 0, ratio 1,
// attack 2, release 2, makeup 0). The elements are in alphabetical order of id, not in the order
// of controlIds.
const juce::String freshStateXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters>)"
    R"(<PARAM id="attack" value="2.0"/><PARAM id="makeup" value="0.0"/>)"
    R"(<PARAM id="ratio" value="1.0"/><PARAM id="release" value="2.0"/>)"
    R"(<PARAM id="threshold" value="0.0"/></Parameters>)";

// The index order shared by Values, valuesOf and setAll. A Values literal such as { -3, 2, 3, 1, 4
// } therefore reads threshold -3, ratio 2, attack 3, release 1, makeup 4.
const char* const controlIds[] = { "threshold", "ratio", "attack", "release", "makeup" };

using Values = std::array<float, 5>;

// A block with the header, the text and the end chosen byte by byte.
std::string block (std::string_view magic, juce::int32 length, std::string_view text, std::string_view end = { "", 1 })
{
    // The length is always stored little-endian, whatever the host's byte order. The cast to
    // uint32 keeps the bit pattern, so a negative length such as -5 is written as the bytes FB FF
    // FF FF.
    const auto littleEndianLength = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
    std::string bytes (magic);
    // Appends the four raw bytes of the length right after the four magic bytes, so the text
    // always starts at offset 8.
    bytes.append (reinterpret_cast<const char*> (&littleEndianLength), sizeof (littleEndianLength));
    // By default the end is one zero byte, because string_view { "", 1 } spans the terminator.
    // Passing {} leaves the block with no closing zero.
    return bytes.append (text).append (end);
}

// A block as the plug-in writes it around the text.
std::string blockFor (std::string_view xml)
{
    // The length counts only the text, not the trailing zero byte, matching what the
    // fresh-processor test checks in the saved header.
    return block ("VC2!", (juce::int32) xml.size(), xml);
}

Values valuesOf (TavelinAudioProcessor& processor)
{
    // Zero-initialised so the array is fully defined before each slot is filled from the matching
    // id in controlIds.
    Values values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = processor.parameterState.getRawParameterValue (controlIds[i])->load();

    return values;
}

void setAll (TavelinAudioProcessor& processor, Values values)
{
    // Sets the controls in controlIds order, so values[i] always lands on the control named at the
    // same index.
    for (size_t i = 0; i < values.size(); ++i)
        fixtures::setParameter (processor, controlIds[i], values[i]);
}

juce::String xmlText (const juce::MemoryBlock& state)
{
    // Skips the 8-byte header and drops the final zero byte, leaving just the text. This assumes
    // the block holds at least 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
}

TEST (SavedState, FreshProcessorWritesTheExactBlock)
{
    TavelinAudioProcessor processor;
    const auto state = fixtures::savedState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (state.getData());

    // 9 extra bytes: 4 of magic, 4 of length and 1 closing zero. Checking the size first with
    // ASSERT stops the byte reads below from going past the block.
    ASSERT_EQ (state.getSize(), (size_t) freshStateXml.getNumBytesAsUTF8() + 9);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The header's length equals the text size alone; for the fresh text it is the block size
    // minus 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) state.getSize() - 9);
    EXPECT_EQ (xmlText (state), freshStateXml);
    // The last byte of the block must be the zero that ends the text.
    EXPECT_EQ (bytes[state.getSize() - 1], 0);
}

TEST (SavedState, RoundTripRestoresEveryValueAndIsIdempotent)
{
    TavelinAudioProcessor processor;
    // Each chosen value differs from the defaults, so a restore that silently fell back to
    // defaults would fail the comparison.
    const Values chosen { -12.3f, 3.0f, 1.0f, 3.0f, 7.5f };
    setAll (processor, chosen);
    const auto saved = fixtures::savedState (processor);

    // Moves every control away from the chosen values first, so the restore has to change all five
    // for the check to pass.
    setAll (processor, { -1.0f, 2.0f, 2.0f, 1.0f, 20.0f });
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (valuesOf (processor), chosen);
    // Saving straight after a restore must give back the same bytes, not just the same values.
    EXPECT_EQ (fixtures::savedState (processor), saved);

    // Restoring the same block a second time must change nothing: the values and the saved bytes
    // stay identical.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (valuesOf (processor), chosen);
    EXPECT_EQ (fixtures::savedState (processor), saved);
}

TEST (SavedState, RestoreReachesTheCellsOfAnInactiveProcessor)
{
    TavelinAudioProcessor source;
    setAll (source, { -20.0f, 3.0f, 1.0f, 3.0f, 0.0f });
    const auto saved = fixtures::savedState (source);

    // This processor is never prepared or run, so the restore itself has to push the settings into
    // the engine's cells.
    TavelinAudioProcessor processor;
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    // The settings the source's parameter tree maps to are what each cell must now hold.
    const auto expected = parameterTree::engineControls (source.parameterState).cells;
    // Checks the first two cells, labelling any failure with the cell's index.
    for (size_t cell = 0; cell < 2; ++cell)
        EXPECT_TRUE (processor.getEngine().getCells()[cell].getSettings() == expected) << "cell " << cell;
}

// Runs the call on a thread with the small stack that some hosts give their loading threads.
void onSmallStack (const std::function<void()>& call)
{
    // 256 KiB for the loader thread.
    constexpr size_t hostThreadStack = 256 * 1024;

    struct SmallStackThread final : juce::Thread
    {
        // juce::Thread takes the stack size as its second argument, so the call runs under that
        // limit rather than the default stack.
        explicit SmallStackThread (const std::function<void()>& c) : juce::Thread ("state loader", hostThreadStack), call (c) {}
        void run() override { call(); }
        // A reference, not a copy; it stays valid because onSmallStack waits for the thread to
        // exit before returning.
        const std::function<void()>& call;
    };

    SmallStackThread thread (call);
    ASSERT_TRUE (thread.startThread());
    // Waits up to 60 seconds. ASSERT in a void helper only returns from the helper, so a failure
    // here is reported but the caller carries on.
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
}

std::string repeated (std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;

    return out;
}

// Every kind of block a host may hand over: what the plug-in restores from it (nothing, for an
// ignored block), and what the next save then holds and lacks. Rows marked "expat:" are texts
// that the framework's parser (behind the checks that once guarded it) took one way and expat,
// which reads XML as the standard has it, takes another; the plug-in never writes them.
TEST (SavedState, EveryKindOfBlockIsIgnoredOrRestoredToLegalValues)
{
    // The nesting count for the deepest rows, both as plain elements and inside an entity
    // reference.
    constexpr int deep = 200000;
    // Every start value differs from its control's default (0, 1, 2, 2, 0). An ignored block
    // therefore leaves -3, 2, 3, 1, 4 in place, while a value sent to its default shows up as a
    // change.
    const Values start { -3.0f, 2.0f, 3.0f, 1.0f, 4.0f };
    // An empty optional marks a row whose block must leave both the values and the next save
    // untouched.
    const std::optional<Values> ignored;
    const auto fresh = freshStateXml.toStdString();
    // An open root that sets makeup to 9.0. Rows append a fault to it, so if a faulty text were
    // accepted rather than ignored, makeup would read 9 instead of staying at 4.
    const auto makeupNine = std::string (R"(<Parameters><PARAM id="makeup" value="9.0"/>)");

    struct Case
    {
        const char* name;
        std::string block;
        std::optional<Values> expected; // nothing: the block is ignored
        // The empty default passes trivially, since every string contains the empty string.
        const char* nextSaveContains = "";
        const char* nextSaveLacks = "";
    };

    // Rows are grouped by what they vary: the header, the root tag, the element contents, the XML
    // rules, UTF-8 well-formedness, and size and depth. The deepest-nesting rows pair
    // maxNestingDepth - 1 (restored) with maxNestingDepth (ignored) to pin the limit exactly.
    const Case cases[] = {
        // The header.
        { "empty", {}, ignored },
        { "eight bytes", blockFor (fresh).substr (0, 8), ignored },
        { "magic reversed", block ("!2CV", (juce::int32) fresh.size(), fresh), ignored },
        { "length 0", block ("VC2!", 0, fresh), ignored },
        { "negative length", block ("VC2!", -5, fresh), ignored },
        { "text starts with a zero byte", block ("VC2!", (juce::int32) fresh.size(), '\0' + fresh.substr (1)), ignored },
        { "random bytes", std::string ("\x13\x88\x00\xff garbage \x01\x02", 16), ignored },
        { "length beyond the block is cut to what it holds, no zero byte",
          block ("VC2!", 100000, R"(<Parameters><PARAM id="makeup" value="6.0"/></Parameters>)", {}),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 6.0f } },
        { "text ends at the first zero byte",
          block ("VC2!", 80, std::string (R"(<Parameters><PARAM id="makeup" value="6.0"/></Parameters>)") + '\0' + "<junk"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 6.0f } },

        // The root.
        { "text that is not XML", blockFor ("this is not xml <<<"), ignored },
        { "wrong root tag", blockFor (R"(<Params><PARAM id="makeup" value="9.0"/></Params>)"), ignored },
        { "root tag with a prefix", blockFor (R"(<xParameters><PARAM id="makeup" value="9.0"/></xParameters>)"), ignored },
        { "root tag in lower case", blockFor (R"(<parameters><PARAM id="threshold" value="-6.0"/></parameters>)"),
          Values { -6.0f, 2.0f, 3.0f, 1.0f, 4.0f } },
        { "root tag in capitals", blockFor (R"(<PARAMETERS><PARAM id="ratio" value="3.0"/></PARAMETERS>)"),
          Values { -3.0f, 3.0f, 3.0f, 1.0f, 4.0f } },

        // What the elements hold.
        { "makeup missing: kept and listed last",
          blockFor (R"(<Parameters><PARAM id="threshold" value="-1.0"/><PARAM id="ratio" value="1.0"/>)"
                    R"(<PARAM id="attack" value="1.0"/><PARAM id="release" value="3.0"/></Parameters>)"),
          Values { -1.0f, 1.0f, 1.0f, 3.0f, 4.0f },
          R"(<PARAM id="release" value="3.0"/><PARAM id="makeup" value="4.0"/></Parameters>)" },
        { "makeup without a value goes to its default", blockFor (R"(<Parameters><PARAM id="makeup"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 0.0f } },
        { "unknown id is ignored but kept",
          blockFor (R"(<Parameters><PARAM id="knee" value="5.0"/><PARAM id="attack" value="1.0"/></Parameters>)"),
          Values { -3.0f, 2.0f, 1.0f, 1.0f, 4.0f }, R"(<PARAM id="knee" value="5.0"/>)" },
        { "values off the grid and out of range are snapped",
          blockFor (R"(<Parameters><PARAM id="threshold" value="-99"/><PARAM id="ratio" value="2.4"/>)"
                    R"(<PARAM id="makeup" value="3.04"/></Parameters>)"),
          Values { -24.0f, 2.0f, 3.0f, 1.0f, 3.0f } },
        { "value nan goes to the default",
          blockFor (R"(<Parameters><PARAM id="makeup" value="nan"/><PARAM id="threshold" value="NaN"/></Parameters>)"),
          Values { 0.0f, 2.0f, 3.0f, 1.0f, 0.0f }, R"(<PARAM id="makeup" value="0.0"/>)", "nan" },
        { "text that is no number goes to the default",
          blockFor (R"(<Parameters><PARAM id="ratio" value="loud"/><PARAM id="makeup" value="3dB"/></Parameters>)"),
          Values { -3.0f, 1.0f, 3.0f, 1.0f, 0.0f }, R"(<PARAM id="ratio" value="1.0"/>)", "loud" },
        { "an empty value goes to the default", blockFor (R"(<Parameters><PARAM id="attack" value=""/></Parameters>)"),
          Values { -3.0f, 2.0f, 2.0f, 1.0f, 4.0f }, R"(<PARAM id="attack" value="2.0"/>)" },
        { "infinities and numbers beyond a double are limited",
          blockFor (R"(<Parameters><PARAM id="threshold" value="-inf"/><PARAM id="makeup" value="1e400"/>)"
                    R"(<PARAM id="release" value="Infinity"/></Parameters>)"),
          Values { -24.0f, 2.0f, 3.0f, 3.0f, 24.0f }, R"(<PARAM id="makeup" value="24.0"/>)", "inf" },
        { "a number with spaces and a plus sign is still a number",
          blockFor (R"(<Parameters><PARAM id="makeup" value=" +6.5 "/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 6.5f }, R"(<PARAM id="makeup" value="6.5"/>)", "+6.5" },
        { "off-grid values are written back snapped",
          blockFor (R"(<Parameters><PARAM id="makeup" value="3.04"/><PARAM id="ratio" value="2.4"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 3.0f }, R"(<PARAM id="makeup" value="3.0"/>)", "3.04" },
        { "of duplicate elements the last binds, and both are kept",
          blockFor (R"(<Parameters><PARAM id="makeup" value="5.0"/><PARAM id="makeup" value="7.0"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 7.0f }, R"(<PARAM id="makeup" value="5.0"/>)" },
        { "unknown elements and attributes are kept",
          blockFor (R"(<Parameters><PARAM id="makeup" value="1.0" colour="red"/><Extra a="b"><c/></Extra></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 1.0f }, R"(colour="red"/><Extra a="b"><c/></Extra>)" },
        { "an attribute named base64: stays text, not a block of the size it announces",
          blockFor (R"(<Parameters><PARAM id="makeup" value="1.0" base64:x="2000000000.AB"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 1.0f }, R"(base64:x="2000000000.AB")" },

        // What XML allows, and what it does not.
        { "comments and a declaration are read as XML allows",
          blockFor (R"(<?xml version="1.0"?><!-- preset --><Parameters><!-- loud --><PARAM id="makeup" value="2.0"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 2.0f } },
        { "text and CDATA between elements are dropped",
          blockFor (R"(<Parameters>loud<![CDATA[<PARAM id="ratio" value="3.0"/>]]><PARAM id="makeup" value="2.0"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 2.0f }, "", "loud" },
        { "XML's own references are read",
          blockFor (R"(<Parameters><PARAM id="makeup" value="&#57;&#x2e;0"/><a b="&lt;&amp;&gt;&quot;&apos;"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 9.0f }, R"(<a b="&lt;&amp;&gt;&quot;'"/>)" },
        { "characters the plug-in writes by number are read back",
          blockFor (R"(<Parameters><PARAM id="makeup" value="1.0"/><a b="&#9;&#10;&#13;&#233;"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 1.0f }, R"(<a b="&#9;&#10;&#13;&#233;"/>)" },
        { "a DTD, whose entities expand into elements",
          blockFor (R"(<!DOCTYPE Parameters [<!ENTITY e "<PARAM id='makeup' value='9.0'/>">]><Parameters>&e;</Parameters>)"), ignored },
        { "a DTD that names an external file",
          blockFor (R"(<!DOCTYPE Parameters SYSTEM "/etc/passwd"><Parameters><PARAM id="makeup" value="9.0"/></Parameters>)"), ignored },
        { "a reference with no ';' at the end of the text", blockFor (makeupNine + "&#x907348"), ignored },
        { "a reference to no character the framework can hold", blockFor (makeupNine + R"(<a b="&#x110000;"/></Parameters>)"), ignored },
        { "a named reference that XML does not define", blockFor (makeupNine + "&nbsp;</Parameters>"), ignored },
        { "an attribute named twice in one element",
          blockFor (R"(<Parameters><PARAM id="ratio" id="threshold" value="-12.0"/></Parameters>)"), ignored },
        { "'<' inside a quoted value", blockFor (R"(<Parameters><PARAM id="makeup" value="<9"/></Parameters>)"), ignored },
        { "expat: a processing instruction is read past",
          blockFor (R"(<Parameters><?editor zoom="2"?><PARAM id="makeup" value="2.0"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 2.0f }, "", "zoom" },
        { "expat: space before the declaration", blockFor (" " + fresh), ignored },
        { "a declaration after the start", blockFor (makeupNine + R"(<?xml version="1.0"?></Parameters>)"), ignored },
        { "expat: anything after the root", blockFor (makeupNine + "</Parameters><Parameters/>"), ignored },
        { "expat: a closing tag that closes no open element", blockFor (makeupNine + "</a></Parameters>"), ignored },
        { "an element left open at the end", blockFor (makeupNine), ignored },
        { "expat: a reference to a control character", blockFor (makeupNine + R"(<a b="&#1;"/></Parameters>)"), ignored },
        { "an attribute without quotes", blockFor (R"(<Parameters><PARAM id=makeup value=9.0/></Parameters>)"), ignored },
        { "expat: the noncharacter U+FFFE by number", blockFor (makeupNine + R"(<a b="&#xFFFE;"/></Parameters>)"), ignored },
        { "expat: the noncharacter U+FFFE in UTF-8", blockFor (makeupNine + "<a b=\"\xef\xbf\xbe\"/></Parameters>"), ignored },
        { "a declaration naming another encoding is read as UTF-8",
          blockFor ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Parameters><PARAM id=\"makeup\" value=\"1.0\"/><a b=\"\xc3\xa9\"/></Parameters>"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 1.0f }, R"(<a b="&#233;"/>)" },
        { "expat: a tab and line breaks written into a value read as spaces",
          blockFor ("<Parameters><PARAM id=\"makeup\" value=\"1.0\"/><a b=\"x\ty\r\nz\"/></Parameters>"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 1.0f }, R"(<a b="x y z"/>)" },

        // Text that is not well-formed UTF-8.
        { "a lead byte announcing more bytes than the text holds, at its end", blockFor (makeupNine + "\xf6\xf6\xf6</Parameters>"), ignored },
        { "'r' written the long way in a name", blockFor (makeupNine + "<P\xc1\xb2/></Parameters>"), ignored },
        { "half of a surrogate pair in a value", blockFor (makeupNine + "<a b=\"\xed\xa0\x80\"/></Parameters>"), ignored },

        // Size and depth.
        { "elements nested 200,000 deep", blockFor ("<Parameters>" + repeated ("<a>", deep) + repeated ("</a>", deep) + "</Parameters>"), ignored },
        { "elements nested one level too deep",
          blockFor ("<Parameters>" + repeated ("<a>", SavedState::maxNestingDepth) + repeated ("</a>", SavedState::maxNestingDepth) + "</Parameters>"), ignored },
        { "elements nested as deep as allowed",
          blockFor ("<Parameters>" + repeated ("<a>", SavedState::maxNestingDepth - 1) + repeated ("</a>", SavedState::maxNestingDepth - 1)
                    + R"(<PARAM id="makeup" value="2.0"/></Parameters>)"),
          Values { -3.0f, 2.0f, 3.0f, 1.0f, 2.0f } },
        { "elements nested deep inside an entity's text", blockFor ("<Parameters>&" + repeated ("<a>", deep) + ";</Parameters>"), ignored },
        { "tens of megabytes of unknown elements",
          blockFor ("<Parameters>" + repeated (R"(<PARAM id="knee" value="5.0"/>)", 800000) + "</Parameters>"), ignored },
    };

    for (const auto& c : cases)
    {
        // A new processor for each row, so no row's outcome can leak into the next.
        TavelinAudioProcessor processor;
        setAll (processor, start);
        // The bytes saved before the restore are what an ignored block must leave unchanged, byte
        // for byte.
        const auto before = fixtures::savedState (processor);

        // The restore runs on the small-stack thread, so any input whose handling needs too deep a
        // stack would crash this test instead of passing.
        onSmallStack ([&] { processor.setStateInformation (c.block.data(), (int) c.block.size()); });

        const auto after = fixtures::savedState (processor);
        // For an ignored block, both the values and the whole saved block must equal what they
        // were before the restore.
        if (! c.expected)
        {
            EXPECT_EQ (valuesOf (processor), start) << c.name;
            EXPECT_EQ (after, before) << c.name;
            continue;
        }

        const auto values = valuesOf (processor);
        // Compares within a few ULPs rather than exactly, and names the row and control on any
        // mismatch.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], (*c.expected)[i]) << c.name << ": " << controlIds[i];

        // The later checks search the saved text itself, without the header or the closing zero.
        const auto text = xmlText (after);
        // Shows the whole saved text on failure, so a missing or misplaced element can be seen.
        EXPECT_TRUE (text.contains (c.nextSaveContains)) << c.name << ": " << text;
        if (juce::String (c.nextSaveLacks).isNotEmpty())
        {
            // Ignores case, so "nan" also rejects "NaN" and "inf" also rejects "-inf" or
            // "Infinity" in the saved text.
            EXPECT_FALSE (text.containsIgnoreCase (c.nextSaveLacks)) << c.name << ": " << text;
        }

        // What was saved restores to the same values and saves the same bytes again.
        TavelinAudioProcessor again;
        // Feeds the post-restore save into another fresh processor. It must restore the same
        // values and save identical bytes, which proves that whatever a row kept or snapped is
        // itself stable.
        again.setStateInformation (after.getData(), (int) after.getSize());
        EXPECT_EQ (valuesOf (again), values) << c.name;
        EXPECT_EQ (fixtures::savedState (again), after) << c.name;
    }
}

TEST (SavedState, ParameterKeptThroughARestoreNeverKeepsANaN)
{
    // A host automated makeup to NaN; a state that lacks makeup keeps it, as its default.
    TavelinAudioProcessor processor;
    // setValueNotifyingHost takes a normalised value; NaN is passed straight in, as a host's
    // automation might send it.
    processor.parameterState.getParameter ("makeup")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    // This block names only threshold, so makeup is not in it and is kept from the processor's
    // current state.
    const auto state = blockFor (R"(<Parameters><PARAM id="threshold" value="-6.0"/></Parameters>)");
    processor.setStateInformation (state.data(), (int) state.size());

    // A NaN makeup kept through the restore reads as its default of 0, not as NaN.
    EXPECT_EQ (processor.parameterState.getRawParameterValue ("makeup")->load(), 0.0f);
    // The next save writes makeup as 0.0 too, so no NaN reaches the saved text.
    EXPECT_TRUE (xmlText (fixtures::savedState (processor)).contains (R"(<PARAM id="makeup" value="0.0"/>)"));
}
} // namespace
