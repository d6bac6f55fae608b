#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The block that getStateInformation writes: "VC2!", the length of the XML text, the text
// and a zero byte. Blocks come from project files and presets of any origin, so the text is
// read by expat, which does not recurse, within limits of size and depth; the framework's own
// XML parser, which recurses once per level of nesting, never sees it.
namespace SavedState
{
// Far more than the few hundred bytes that the plug-in writes, small enough that a host
// thread parses it in a moment; anything larger is not a state of this plug-in.
constexpr int maxTextBytes = 1 << 20;

// The magic and the text's length before the text.
constexpr int headerBytes = 8;
// The largest block the plug-in writes: the header, the longest text and its zero byte.
constexpr int maxBlockBytes = headerBytes + maxTextBytes + 1;

// The plug-in writes two levels; this many stay far inside the smallest host thread's stack.
constexpr int maxNestingDepth = 32;

// The tree that the block holds, or an invalid tree for a block that the plug-in ignores:
// too short, another magic, a length of 0 or less, text that is too large, not well-formed
// XML in UTF-8, with a DTD, nested too deep, or a root other than rootType in any case.
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& rootType);
} // namespace SavedState
