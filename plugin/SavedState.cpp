#include "SavedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace
{
constexpr std::string_view magic { "VC2!" };
constexpr int headerBytes = 8;

// Well-formed UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF. The framework's reading trusts a lead byte's count, and its writing copies
// names byte for byte, so anything looser would read differently each time it is saved.
bool isWellFormedUtf8 (std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = (unsigned char) text[i];
        if (byte < 0x80)
        {
            ++i;
            continue;
        }

        const auto length = byte >= 0xc2 && byte <= 0xdf ? 2 : byte >= 0xe0 && byte <= 0xef ? 3 : byte >= 0xf0 && byte <= 0xf4 ? 4 : 0;
        if (length == 0 || i + (size_t) length > text.size())
            return false;

        const auto second = (unsigned char) text[i + 1];
        const auto lowest = byte == 0xe0 ? 0xa0 : byte == 0xf0 ? 0x90 : 0x80;
        const auto highest = byte == 0xed ? 0x9f : byte == 0xf4 ? 0x8f : 0xbf;
        if (second < lowest || second > highest)
            return false;

        for (int k = 2; k < length; ++k)
            if (((unsigned char) text[i + (size_t) k] & 0xc0) != 0x80)
                return false;

        i += (size_t) length;
    }

    return true;
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar (char c) noexcept
{
    return ! isSpace (c) && std::string_view ("<>/=\"'&!?").find (c) == std::string_view::npos && c != 0;
}

// Follows the text the way the framework's parser does and measures how deeply its elements
// nest. It takes only what that parser and this reader read alike: elements, attributes in
// quotes, text, comments and CDATA between elements, and the XML declaration at the start.
// Anything else (a DTD, whose entities can expand into elements, processing instructions,
// '<' inside a quoted value) is refused, so a text can never nest deeper than measured here.
// So is an attribute named twice in one element, which the framework keeps twice, so that a
// parameter's element could name one parameter to the framework and another to this code,
// and any reference but XML's own five and characters by number.
class XmlShapeCheck
{
public:
    explicit XmlShapeCheck (std::string_view textToCheck) : text (textToCheck) {}

    // True when the text is of the accepted kind and nests no deeper than maxDepth.
    bool passes (int maxDepth)
    {
        skipSpace();
        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;

        while (position < text.size())
        {
            if (text[position] == '&')
            {
                if (! skipReference())
                    return false;
            }
            else if (text[position] != '<')
                ++position;
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                depth = depth > 0 ? depth - 1 : 0;
                if (! skipPast (">"))
                    return false;
            }
            else if (++depth > maxDepth || ! readTag())
                return false;
        }

        return true;
    }

private:
    // From the '<' of an opening tag to just past its end.
    bool readTag()
    {
        ++position;
        if (! readName())
            return false;

        attributeNames.clear();
        for (;;)
        {
            skipSpace();
            if (startsWith ("/>"))
            {
                position += 2;
                --depth;
                return true;
            }

            if (startsWith (">"))
            {
                ++position;
                return true;
            }

            if (! readAttribute())
                return false;
        }
    }

    bool readAttribute()
    {
        const auto nameStart = position;
        if (! readName() || ! attributeNames.insert (text.substr (nameStart, position - nameStart)).second)
            return false;

        skipSpace();
        if (! startsWith ("="))
            return false;

        ++position;
        skipSpace();
        if (! startsWith ("\"") && ! startsWith ("'"))
            return false;

        const auto quote = text[position++];
        while (position < text.size() && text[position] != quote)
        {
            if (text[position] == '<')
                return false;

            if (text[position] != '&')
                ++position;
            else if (! skipReference())
                return false;
        }

        if (position >= text.size())
            return false;

        ++position;
        return true;
    }

    // One of XML's five named references or a character reference to a character other than
    // zero. The framework reads anything else in ways of its own (past a missing ';', or an
    // unknown name as markup), so nothing else is taken.
    bool skipReference()
    {
        for (std::string_view name : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith (name))
            {
                position += name.size();
                return true;
            }

        const auto hex = startsWith ("&#x");
        if (! hex && ! startsWith ("&#"))
            return false;

        position += hex ? 3 : 2;
        const auto maxDigits = hex ? 6 : 7;
        long code = 0;
        auto digits = 0;
        for (; position < text.size() && text[position] != ';'; ++position, ++digits)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[position]);
            if (digit < 0 || (! hex && digit > 9) || digits == maxDigits)
                return false;

            code = code * (hex ? 16 : 10) + digit;
        }

        if (position >= text.size() || digits == 0 || code == 0 || code > 0x10ffff)
            return false;

        ++position;
        return true;
    }

    bool readName()
    {
        const auto start = position;
        while (position < text.size() && isNameChar (text[position]))
            ++position;

        return position > start;
    }

    void skipSpace() noexcept
    {
        while (position < text.size() && isSpace (text[position]))
            ++position;
    }

    bool startsWith (std::string_view prefix) const noexcept
    {
        return text.substr (position, prefix.size()) == prefix;
    }

    bool skipPast (std::string_view terminator) noexcept
    {
        const auto end = text.find (terminator, position);
        if (end == std::string_view::npos)
            return false;

        position = end + terminator.size();
        return true;
    }

    std::string_view text;
    size_t position = 0;
    int depth = 0;
    std::unordered_set<std::string_view> attributeNames;
};

// The text as the framework reads it: L bytes from offset 8, cut to what the block holds
// and ended by the first zero byte; empty when the header is not the plug-in's.
std::string_view textOf (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= headerBytes || std::memcmp (data, magic.data(), magic.size()) != 0)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + magic.size());
    if (length <= 0)
        return {};

    const std::string_view text (bytes + headerBytes, (size_t) juce::jmin (length, sizeInBytes - headerBytes));
    return text.substr (0, text.find ('\0'));
}
} // namespace

namespace SavedState
{
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& rootType)
{
    // The framework's UTF-8 reading steps over as many bytes as a lead byte announces, so a
    // broken sequence would carry its parser past the end of the text.
    const auto text = textOf (data, sizeInBytes);
    if (text.empty() || text.size() > (size_t) maxTextBytes || ! isWellFormedUtf8 (text)
        || ! XmlShapeCheck (text).passes (maxNestingDepth))
        return {};

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (rootType.toString()))
        return {};

    return juce::ValueTree::fromXml (*xml);
}
} // namespace SavedState
