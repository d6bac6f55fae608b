/*
 * Loads VST3 bundles in two ways: through the framework's VST3 hosting, which describes and
 * instantiates the bundle's single plug-in, and raw, by opening the binary inside the bundle and
 * calling its exported entry points directly. The platform block picks the binary's folder and
 * suffix and the library and entry calls for Windows or Linux, and binaryInBundle and hostedPath
 * build on it. RawVst3Module opens the library, enters the module, then asks for the factory, and
 * its destructor undoes these in reverse. runMessagesUntil pumps the framework's message queue so
 * hosted instances can deliver notices while a caller waits.
 */
#include "Vst3Bundle.h"

// Pulls in the VST3 SDK's interface declarations, such as IPluginFactory and GetFactoryProc,
// without the framework's implementation code.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

// The framework's Linux message loop, one message at a time, as its own plug-in clients run
// it; the modal loop that would wrap it is not compiled in.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Where a bundle keeps its binary, and how a module is entered and left on this platform.
#if JUCE_WINDOWS
constexpr auto binaryFolder = "Contents/x86_64-win", binarySuffix = ".vst3";

void* openLibrary (const juce::File& binary) { return LoadLibraryW (binary.getFullPathName().toWideCharPointer()); }
void* symbolOf (void* library, const char* name) { return reinterpret_cast<void*> (GetProcAddress ((HMODULE) library, name)); }
void closeLibrary (void* library) { FreeLibrary ((HMODULE) library); }
juce::String lastLoadError() { return "Windows error " + juce::String ((int) GetLastError()); }

bool enterModule (void* library)
{
    // The Windows entry point takes no arguments, and a missing export counts as failure.
    auto initDll = reinterpret_cast<bool (*)()> (symbolOf (library, "InitDll"));
    return initDll != nullptr && initDll();
}

void leaveModule (void* library)
{
    if (auto exitDll = reinterpret_cast<bool (*)()> (symbolOf (library, "ExitDll")))
        exitDll();
}
#else
constexpr auto binaryFolder = "Contents/x86_64-linux", binarySuffix = ".so";

void* openLibrary (const juce::File& binary) { return dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL); }
void* symbolOf (void* library, const char* name) { return dlsym (library, name); }
void closeLibrary (void* library) { dlclose (library); }
juce::String lastLoadError() { return dlerror(); }

bool enterModule (void* library)
{
    // The Linux entry point is handed the library handle itself.
    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (symbolOf (library, "ModuleEntry"));
    return moduleEntry != nullptr && moduleEntry (library);
}

void leaveModule (void* library)
{
    if (auto moduleExit = reinterpret_cast<bool (*)()> (symbolOf (library, "ModuleExit")))
        moduleExit();
}
#endif

juce::File binaryInBundle (const juce::File& bundle)
{
    // For a bundle Comp.vst3 on Linux this gives Comp.vst3/Contents/x86_64-linux/Comp.so.
    return bundle.getChildFile (binaryFolder).getChildFile (bundle.getFileNameWithoutExtension() + binarySuffix);
}

// What the framework's hosting is given: the bundle, or on Windows, where this framework version
// loads the path it is given as a DLL, the binary in it.
juce::String hostedPath (const juce::File& bundle)
{
   #if JUCE_WINDOWS
    return binaryInBundle (bundle).getFullPathName();
   #else
    return bundle.getFullPathName();
   #endif
}
} // namespace

std::optional<juce::PluginDescription> describeBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, hostedPath (bundle));

    // Zero types, or more than one, yields no description.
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
        // The counter is unsigned, so the difference stays right even if the counter wraps between
        // the two reads.
        if (juce::Time::getMillisecondCounter() - start > limitMs)
            return false;

        // With nothing queued, sleeping 5 ms keeps the wait from spinning; done is checked again
        // after each message or sleep.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }

    return true;
}


RawVst3Module::RawVst3Module (const juce::File& bundle)
{
    const auto binary = binaryInBundle (bundle);
    handle = openLibrary (binary);
    if (handle == nullptr)
    {
        error = "cannot load " + binary.getFullPathName() + ": " + lastLoadError();
        return;
    }

    auto getPluginFactory = reinterpret_cast<GetFactoryProc> (symbolOf (handle, "GetPluginFactory"));
    // Short-circuiting means the entry point runs only when the factory export exists, and entered
    // records whether the exit call is owed.
    entered = getPluginFactory != nullptr && enterModule (handle);
    if (! entered)
    {
        error = binary.getFullPathName() + " is not a VST3 module";
        return;
    }

    // The factory is asked for only after the module has been entered.
    factory = getPluginFactory();
    if (factory == nullptr)
        error = binary.getFullPathName() + " gives no factory";
}

void* RawVst3Module::getSymbol (const char* name) const
{
    return handle != nullptr ? symbolOf (handle, name) : nullptr;
}

RawVst3Module::~RawVst3Module()
{
    // The factory reference is dropped first, while its code is still loaded.
    if (factory != nullptr)
        factory->release();

    if (handle == nullptr)
        return;

    if (entered)
        leaveModule (handle);

    // Closing follows the exit call, undoing the constructor in reverse.
    closeLibrary (handle);
}
