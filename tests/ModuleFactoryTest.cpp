// The raw module as a VST3 host reads it: the shared object's factory, its three classes and
// the compatibility answer, with no framework code in between.

#include <juce_audio_processors/juce_audio_processors.h>

// The macro is defined only around this one include and undefined right after it, so no later
// header sees it.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <PluginCompatibility.h>
#include <Vst3Bundle.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tavelin
{
// Defines the storage for the interface ID that IPluginCompatibility declares, so that
// tavelin::IPluginCompatibility::iid can be handed to createInstance below.
DEF_CLASS_IID (IPluginCompatibility)
}

namespace
{
using namespace Steinberg;

// The one string expected in the factory's vendor, url and email fields and in every class's
// vendor field.
constexpr auto vendor = "Brackenfield Audio";

// Each test gets a fresh fixture that loads the built VST3 module from TAVELIN_VST3_BUNDLE and
// talks to its factory through the SDK interfaces alone.
class RawModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so every test may use
        // factory without checking it again; the module's error text explains a failed load.
        ASSERT_NE (factory, nullptr) << module.getError();
    }

    // Asks the factory for another of its interfaces by ID. A successful query gives the caller a
    // reference of its own, which is why the test that uses this releases factory2 and factory3 at
    // its end.
    template <typename Interface>
    Interface* factoryAs()
    {
        void* result = nullptr;
        EXPECT_EQ (factory->queryInterface (Interface::iid, &result), kResultOk);
        return static_cast<Interface*> (result);
    }

    // Members are initialised in declaration order, so module must stay declared before factory,
    // which is read from it.
    const RawVst3Module module { juce::File (TAVELIN_VST3_BUNDLE) };
    IPluginFactory* const factory = module.getFactory();
};

// A class ID as the SDK lays it out on this platform (in GUID order on Windows), from its four
// words: 0xABCDEF01, the class's own, then the manufacturer and plug-in codes "BrkfBvkp".
std::array<uint8, 16> classIdBytes (uint32 classWord)
{
    // The first and last two words are the same for every class, so only the second word tells the
    // three classes apart.
    const TUID id = INLINE_UID (0xABCDEF01, classWord, 0x42726B66, 0x42766B70);
    std::array<uint8, 16> bytes {};
    // Copies the 16 bytes of the TUID into a std::array so the tests can memcmp it against the cid
    // fields of the three kinds of class info.
    std::memcpy (bytes.data(), id, bytes.size());
    return bytes;
}

// The url and email fields are expected to hold the vendor's name as well, not an address.
TEST_F (RawModule, FactoryDescribesTheVendor)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, vendor);
    EXPECT_STREQ (info.url, vendor);
    EXPECT_STREQ (info.email, vendor);
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (factory->countClasses(), 3);
}

// The classes are expected at fixed indices, 0 to 2 in the order of the rows, and each one's ID
// and category are checked through all three factory versions: PClassInfo2, plain PClassInfo and
// the UTF-16 PClassInfoW.
TEST_F (RawModule, ThreeClassesWithTheirIdentity)
{
    struct Row
    {
        const char* category;
        const char* subCategories;
        uint32 classWord;
    };

    const Row rows[] = {
        { "Audio Module Class", "Fx", 0x9182FAEB },
        { "Component Controller Class", "Fx", 0x1234ABCD },
        { "Plugin Compatibility Class", "", 0xC0DEF00D },
    };

    auto* factory2 = factoryAs<IPluginFactory2>();
    auto* factory3 = factoryAs<IPluginFactory3>();
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (int32 index = 0; index < 3; ++index)
    {
        const auto& row = rows[index];
        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk) << index;

        const auto expectedId = classIdBytes (row.classWord);
        EXPECT_EQ (std::memcmp (info.cid, expectedId.data(), 16), 0) << index;
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF) << index;
        EXPECT_STREQ (info.category, row.category);
        EXPECT_STREQ (info.name, "Tavelin");
        EXPECT_EQ (info.classFlags, 0u) << index;
        EXPECT_STREQ (info.subCategories, row.subCategories) << index;
        EXPECT_STREQ (info.vendor, vendor);
        EXPECT_STREQ (info.version, "1.0");
        // The SDK the module is really built with, the same for every class.
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);

        PClassInfo plain;
        ASSERT_EQ (factory->getClassInfo (index, &plain), kResultOk);
        EXPECT_EQ (std::memcmp (plain.cid, expectedId.data(), 16), 0);
        EXPECT_STREQ (plain.category, row.category);

        PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &wide), kResultOk);
        // The wide name is an array of 16-bit characters, read here as UTF-16 to compare it with a
        // juce::String.
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (wide.name))), "Tavelin");
        EXPECT_EQ (std::memcmp (wide.cid, expectedId.data(), 16), 0);
    }

    PClassInfo2 beyond;
    // Indices just past either end of the three classes must be refused.
    EXPECT_NE (factory2->getClassInfo2 (3, &beyond), kResultOk);
    EXPECT_NE (factory2->getClassInfo2 (-1, &beyond), kResultOk);

    factory2->release();
    factory3->release();
}

// What a host reads as soon as the component is initialised, before it sets up processing or
// activates it: the buses, and the latency it will have then too.
TEST_F (RawModule, ComponentTellsItsBusesAndLatencyBeforeActivation)
{
    PClassInfo info;
    ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);

    void* instance = nullptr;
    // Index 0 is the Audio Module Class, asked for as an IComponent. It is initialised with no
    // host context, as a host that has set nothing up yet would do.
    ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, &instance), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (instance);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

    Vst::BusInfo bus;
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ (bus.channelCount, 2);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (bus.name))), "Main");

    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor), kResultOk);
    // This is read before setupProcessing or setActive is ever called.
    EXPECT_EQ (processor->getLatencySamples(), 66u);
    processor->release();

    // The component is terminated before its last reference is released, in the order a host
    // undoes the creation.
    component->terminate();
    component->release();
}

TEST_F (RawModule, CompatibilityAnswerIsAnEmptyList)
{
    PClassInfo info;
    // Index 2 is the Plugin Compatibility Class.
    ASSERT_EQ (factory->getClassInfo (2, &info), kResultOk);

    void* instance = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, tavelin::IPluginCompatibility::iid, &instance), kResultOk);
    auto* compatibility = static_cast<tavelin::IPluginCompatibility*> (instance);

    // The stream is reference-counted: it is released at the end rather than deleted.
    auto* stream = new MemoryStream();
    ASSERT_EQ (compatibility->getCompatibilityJSON (stream), kResultOk);
    EXPECT_EQ (std::string (stream->getData(), (size_t) stream->getSize()), "[]");
    EXPECT_EQ (compatibility->getCompatibilityJSON (nullptr), kInvalidArgument);

    stream->release();
    compatibility->release();
}

TEST_F (RawModule, UnknownClassIsRefused)
{
    // An ID made up of four small words matches none of the three classes.
    const TUID unknown = INLINE_UID (1, 2, 3, 4);
    void* instance = nullptr;
    EXPECT_NE (factory->createInstance (unknown, FUnknown::iid, &instance), kResultOk);
    // instance starts as null, so this shows that the refused call wrote nothing into it.
    EXPECT_EQ (instance, nullptr);
}
TEST_F (RawModule, OneFactoryForEveryCallWithAReferenceEach)
{
    auto* getPluginFactory = reinterpret_cast<GetFactoryProc> (module.getSymbol ("GetPluginFactory"));
    ASSERT_NE (getPluginFactory, nullptr);

    // Calling the exported entry point again must hand back the same factory object rather than a
    // new one.
    auto* again = getPluginFactory();
    EXPECT_EQ (again, factory);

    // The module's reference and this call's: addRef and release report the count.
    EXPECT_EQ (again->addRef(), 3u);
    // The two releases undo the addRef and this call's reference, which leaves the module's own
    // reference.
    EXPECT_EQ (again->release(), 2u);
    EXPECT_EQ (again->release(), 1u);
}

TEST_F (RawModule, NullPointersAndUnknownInterfacesAreRefused)
{
    const TUID unknown = INLINE_UID (5, 6, 7, 8);
    // out points at itself so that it starts out non-null, and the kNoInterface checks can show
    // that the refusal clears it.
    void* out = &out;

    EXPECT_EQ (factory->queryInterface (IPluginFactory::iid, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->queryInterface (unknown, &out), kNoInterface);
    EXPECT_EQ (out, nullptr);

    PClassInfo info;
    ASSERT_EQ (factory->getClassInfo (2, &info), kResultOk);
    EXPECT_EQ (factory->createInstance (nullptr, FUnknown::iid, &out), kInvalidArgument);
    EXPECT_EQ (factory->createInstance (info.cid, nullptr, &out), kInvalidArgument);
    EXPECT_EQ (factory->createInstance (info.cid, FUnknown::iid, nullptr), kInvalidArgument);
    // Out-of-range indices are refused with kInvalidArgument in particular, which is stricter than
    // the "not kResultOk" that the other test checks.
    EXPECT_EQ (factory->getClassInfo (3, &info), kInvalidArgument);
    EXPECT_EQ (factory->getClassInfo (-1, &info), kInvalidArgument);

    void* instance = nullptr;
    // info must still hold class 2's ID here, so the test also expects the two refused
    // getClassInfo calls to leave it unchanged.
    ASSERT_EQ (factory->createInstance (info.cid, FUnknown::iid, &instance), kResultOk);
    auto* compatibility = static_cast<FUnknown*> (instance);
    EXPECT_EQ (compatibility->queryInterface (FUnknown::iid, nullptr), kInvalidArgument);
    // out is set to a non-null value again because the query at 598 cleared it.
    out = &out;
    EXPECT_EQ (compatibility->queryInterface (unknown, &out), kNoInterface);
    EXPECT_EQ (out, nullptr);
    compatibility->release();
}
} // namespace
