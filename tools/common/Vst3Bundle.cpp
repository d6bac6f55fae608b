#include "Vst3Bundle.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <dlfcn.h>

// The framework's Linux message loop, one message at a time, as its own plug-in clients run
// it; the modal loop that would wrap it is not compiled in.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

std::optional<juce::PluginDescription> describeBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.size() != 1)
        return std::nullopt;

    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> createHostedInstance (const juce::PluginDescription& description, juce::String& error)
{
    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (description, 48000.0, 512, error);
}

bool runMessagesUntil (const std::function<bool()>& done, juce::uint32 limitMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > limitMs)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }

    return true;
}

RawVst3Module::RawVst3Module (const juce::File& bundle)
{
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "cannot load " + binary.getFullPathName() + ": " + juce::String (dlerror());
        return;
    }

    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto getPluginFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
    entered = moduleEntry != nullptr && getPluginFactory != nullptr && moduleEntry (handle);
    if (! entered)
    {
        error = binary.getFullPathName() + " is not a VST3 module";
        return;
    }

    factory = getPluginFactory();
    if (factory == nullptr)
        error = binary.getFullPathName() + " gives no factory";
}

void* RawVst3Module::getSymbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}

RawVst3Module::~RawVst3Module()
{
    if (factory != nullptr)
        factory->release();

    if (handle == nullptr)
        return;

    if (auto moduleExit = entered ? reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")) : nullptr)
        moduleExit();

    dlclose (handle);
}
