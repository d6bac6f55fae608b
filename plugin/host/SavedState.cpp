#include "SavedState.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
constexpr std::string_view magic { "VC2!" };
using SavedState::headerBytes;

// The text as the framework has always cut it: L bytes from offset 8, cut to what the block
// holds and ended by the first zero byte; empty when the header is not the plug-in's.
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

// Builds the tree from expat's events as ValueTree::fromXml builds it from an element:
// element names become types, attributes properties in the order written, text and CDATA
// are dropped. Attribute values stay text: fromXml would decode a "base64:" attribute into
// a block of whatever size its value announces. Expat reads without recursion; the depth
// limit keeps the tree's own recursive walks (copies, saves) shallow.
class TreeBuilder
{
public:
    explicit TreeBuilder (const juce::Identifier& rootTypeToAccept) : rootType (rootTypeToAccept) {}

    // The tree, or an invalid tree for text that is not well-formed, declares a DTD, nests
    // too deep or has another root.
    juce::ValueTree build (std::string_view text)
    {
        const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> owner (XML_ParserCreate ("UTF-8"), XML_ParserFree);
        parser = owner.get();
        if (parser == nullptr)
            return {};

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, openElement, closeElement);

        // Only a DTD declares entities, whose text could expand into elements or fetch
        // files, and the plug-in never writes one.
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetStartDoctypeDeclHandler (parser, refuseDeclaration);
        XML_SetEntityDeclHandler (parser, refuseDeclaration);
        XML_SetExternalEntityRefHandler (parser, [] (XML_Parser, auto...) { return (int) XML_STATUS_ERROR; });

        if (XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE) != XML_STATUS_OK)
            return {};

        return root;
    }

private:
    template <typename... Details>
    static void refuseDeclaration (void* builder, Details...)
    {
        static_cast<TreeBuilder*> (builder)->refuse();
    }

    static void openElement (void* builder, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*> (builder)->open (name, attributes);
    }

    static void closeElement (void* builder, const XML_Char*)
    {
        static_cast<TreeBuilder*> (builder)->close();
    }

    void open (const XML_Char* name, const XML_Char** attributes)
    {
        if (refused)
            return;

        const auto type = juce::String::fromUTF8 (name);
        if (openElements.size() == (size_t) SavedState::maxNestingDepth
            || (openElements.empty() && ! type.equalsIgnoreCase (rootType.toString())))
            return refuse();

        juce::ValueTree element { juce::Identifier (type) };
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element.setProperty (juce::String::fromUTF8 (attribute[0]), juce::String::fromUTF8 (attribute[1]), nullptr);

        if (openElements.empty())
            root = element;
        else
            openElements.back().appendChild (element, nullptr);

        openElements.push_back (element);
    }

    // Expat still ends an empty element whose start was refused.
    void close()
    {
        if (! refused)
            openElements.pop_back();
    }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    const juce::Identifier& rootType;
    XML_Parser parser = nullptr;
    bool refused = false;
    juce::ValueTree root;
    std::vector<juce::ValueTree> openElements;
};
} // namespace

namespace SavedState
{
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& rootType)
{
    const auto text = textOf (data, sizeInBytes);
    if (text.empty() || text.size() > (size_t) maxTextBytes)
        return {};

    return TreeBuilder (rootType).build (text);
}
} // namespace SavedState
