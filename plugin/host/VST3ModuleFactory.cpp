// The module's VST3 factory: the framework's factory with the compatibility class added.
// The framework's wrapper registers the component and the controller only; hosts also look
// for a "Plugin Compatibility Class" that says which older plug-ins this one replaces.

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Defined only around this include so that the VST3 header takes its headers-only path, then
// undefined so that later includes see it unset.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include "PluginCompatibility.h"

#include <atomic>
#include <cstring>

using namespace Steinberg;

// The framework's entry point, renamed at build time so that this file can export its own.
extern "C" IPluginFactory* PLUGIN_API frameworkGetPluginFactory();

namespace tavelin
{
// Defines the iid storage that isInterface<IPluginCompatibility> reads through Interface::iid.
DEF_CLASS_IID (IPluginCompatibility)
}

namespace
{
using tavelin::IPluginCompatibility;

// Built once on first call and returned by reference, so every caller and every memcpy below reads
// the same object.
const PClassInfo2& compatibilityClassInfo()
{
    // The first two words are fixed; the last two are the manufacturer and plug-in codes, so each
    // plug-in built from this file gets its own class id.
    static const TUID classId = INLINE_UID (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
    static const PClassInfo2 info (classId,
                                   PClassInfo::kManyInstances,
                                   tavelin::compatibilityClassCategory,
                                   JucePlugin_Name,
                                   0,
                                   "",
                                   JucePlugin_Manufacturer,
                                   JucePlugin_VersionString,
                                   kVstVersionString);
    return info;
}

// Compares the raw 16 bytes, because a FIDString is a plain char pointer and not a TUID; a null id
// never matches.
bool isSameClass (const TUID a, const char* b)
{
    return b != nullptr && std::memcmp (a, b, sizeof (TUID)) == 0;
}

template <typename Interface>
bool isInterface (const TUID queried)
{
    return FUnknownPrivate::iidEqual (queried, Interface::iid);
}

// Reference counting shared by the two COM objects of this file.
class RefCounted
{
protected:
    // Virtual so that the delete in releaseReference destroys the whole derived object.
    virtual ~RefCounted() = default;

    uint32 addReference() noexcept { return (uint32) ++refCount; }

    uint32 releaseReference() noexcept
    {
        // Only the local count is used after a possible delete; no member is read once the object
        // is gone.
        const auto remaining = --refCount;
        if (remaining == 0)
            delete this;

        return (uint32) remaining;
    }

private:
    // Starts at 1: whoever creates the object holds its first reference.
    std::atomic<int> refCount { 1 };
};

class CompatibilityInfo final : public IPluginCompatibility, private RefCounted
{
public:
    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        // A throw-away processor is asked, as the framework does for its own classes; it
        // declares no older plug-in that this one replaces, so the list is empty.
        {
            // Declared before the processor so that the processor is destroyed first, while the
            // library is still initialised.
            const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
            const auto processor = std::make_unique<TavelinAudioProcessor>();
            // The fixed empty list below holds only while the processor implements no
            // VST3ClientExtensions; debug builds check that here.
            jassertquiet (dynamic_cast<juce::VST3ClientExtensions*> (processor.get()) == nullptr);
        }

        static constexpr char emptyList[] = "[]";
        int32 written = 0;
        // write takes a non-const pointer, hence the cast; only the two characters are written,
        // without a terminator, and anything short of both counts as failure.
        const auto result = stream->write (const_cast<char*> (emptyList), (int32) std::strlen (emptyList), &written);
        return result == kResultOk && written == (int32) std::strlen (emptyList) ? kResultOk : kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (queried == nullptr || obj == nullptr)
            return kInvalidArgument;

        if (isInterface<IPluginCompatibility> (queried) || isInterface<FUnknown> (queried))
        {
            // The caller gets its own reference and must release it.
            addRef();
            *obj = static_cast<IPluginCompatibility*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }
};

class ModuleFactory final : public IPluginFactory3, private RefCounted
{
public:
    // Takes over the one reference to the framework's factory that GetPluginFactory obtained; the
    // destructor releases it.
    explicit ModuleFactory (IPluginFactory3* frameworkFactoryToUse) : frameworkFactory (frameworkFactoryToUse) {}

    ~ModuleFactory() override
    {
        frameworkFactory->release();
        // Cleared so that the next GetPluginFactory builds a fresh factory instead of returning a
        // deleted one.
        if (instance == this)
            instance = nullptr;
    }

    // The module's one factory while a host holds it, as the framework keeps its own: every
    // GetPluginFactory call adds a reference to the same object.
    static inline ModuleFactory* instance = nullptr;

    // Framework classes keep indices 0 to n-1 and the compatibility class comes last: with 2
    // framework classes, countClasses returns 3 and the compatibility class sits at index 2.
    int32 PLUGIN_API countClasses() override { return compatibilityIndex() + 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return frameworkFactory->getFactoryInfo (info); }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index == compatibilityIndex() && info != nullptr)
        {
            // Copies only the leading fields (id, cardinality, category, name), which PClassInfo2
            // lays out as PClassInfo does.
            std::memcpy (static_cast<void*> (info), &compatibilityClassInfo(), sizeof (PClassInfo));
            return kResultOk;
        }

        // A null info at the compatibility index also ends here, and since that index is not a
        // framework index it gets kInvalidArgument.
        return isFrameworkIndex (index) ? frameworkFactory->getClassInfo (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (index == compatibilityIndex() && info != nullptr)
        {
            *info = compatibilityClassInfo();
            return kResultOk;
        }

        return isFrameworkIndex (index) ? frameworkFactory->getClassInfo2 (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (index == compatibilityIndex() && info != nullptr)
        {
            // Widens the ASCII strings of the same class info into the UTF-16 fields.
            info->fromAscii (compatibilityClassInfo());
            return kResultOk;
        }

        return isFrameworkIndex (index) ? frameworkFactory->getClassInfoUnicode (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        if (cid == nullptr || interfaceId == nullptr || obj == nullptr)
            return kInvalidArgument;

        // Any id other than the compatibility class, including the component and the controller,
        // is created by the framework.
        if (! isSameClass (compatibilityClassInfo().cid, cid))
            return frameworkFactory->createInstance (cid, interfaceId, obj);

        auto* info = new CompatibilityInfo();
        TUID queried;
        // Copied into a TUID array because queryInterface takes one while the host passes a plain
        // char pointer.
        std::memcpy (queried, interfaceId, sizeof (TUID));
        const auto result = info->queryInterface (queried, obj);
        // Drops the creation reference: on success the caller holds the only one, and on failure
        // the count reaches 0 and the object is deleted.
        info->release();
        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override { return frameworkFactory->setHostContext (context); }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (queried == nullptr || obj == nullptr)
            return kInvalidArgument;

        if (isInterface<IPluginFactory3> (queried) || isInterface<IPluginFactory2> (queried)
            || isInterface<IPluginFactory> (queried) || isInterface<FUnknown> (queried))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

private:
    // Asked anew on each call rather than cached, so the indices always follow the framework
    // factory's current count.
    int32 compatibilityIndex() { return frameworkFactory->countClasses(); }
    bool isFrameworkIndex (int32 index) { return index >= 0 && index < compatibilityIndex(); }

    IPluginFactory3* frameworkFactory;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Later calls share the one factory, each adding a reference that the host releases.
    if (ModuleFactory::instance != nullptr)
    {
        ModuleFactory::instance->addRef();
        return ModuleFactory::instance;
    }

    auto* base = frameworkGetPluginFactory();
    if (base == nullptr)
        return nullptr;

    void* factory3 = nullptr;
    const auto result = base->queryInterface (IPluginFactory3::iid, &factory3);
    // queryInterface added its own reference to factory3, so releasing base leaves exactly that
    // one for ModuleFactory to own.
    base->release();

    if (result != kResultOk || factory3 == nullptr)
        return nullptr;

    // The new factory's initial reference goes to this caller.
    ModuleFactory::instance = new ModuleFactory (static_cast<IPluginFactory3*> (factory3));
    return ModuleFactory::instance;
}
