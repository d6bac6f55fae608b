// Prints what a VST3 host sees of an installed bundle: the factory's classes, the plug-in's
// description, buses and parameters.
//   tavelin-inspect [BUNDLE]      (default: ~/.vst3/Tavelin.vst3)

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <dlfcn.h>

#include <iostream>

namespace
{
juce::File moduleBinary (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

bool printFactory (const juce::File& bundle)
{
    auto* handle = dlopen (moduleBinary (bundle).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        std::cerr << "tavelin-inspect: cannot load " << moduleBinary (bundle).getFullPathName() << ": " << dlerror() << "\n";
        return false;
    }

    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
    if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (handle))
    {
        std::cerr << "tavelin-inspect: " << bundle.getFullPathName() << " is not a VST3 module\n";
        return false;
    }

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo info;
        factory->getFactoryInfo (&info);
        std::cout << "Factory: vendor \"" << info.vendor << "\", flags " << info.flags << "\n";

        void* factory2 = nullptr;
        factory->queryInterface (Steinberg::IPluginFactory2::iid, &factory2);
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo2 classInfo;
            if (factory2 == nullptr || static_cast<Steinberg::IPluginFactory2*> (factory2)->getClassInfo2 (i, &classInfo) != Steinberg::kResultOk)
                continue;

            std::cout << "  class " << i << ": " << classInfo.category << ", \"" << classInfo.name << "\", sub-categories \""
                      << classInfo.subCategories << "\", version " << classInfo.version << ", " << classInfo.sdkVersion
                      << ", ID " << juce::String::toHexString (classInfo.cid, 16, 0).toUpperCase() << "\n";
        }

        if (factory2 != nullptr)
            static_cast<Steinberg::IPluginFactory2*> (factory2)->release();

        factory->release();
    }

    if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
        moduleExit();

    dlclose (handle);
    return true;
}

bool printInstance (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        std::cerr << "tavelin-inspect: no plug-in found in " << bundle.getFullPathName() << "\n";
        return false;
    }

    const auto& description = *found[0];
    std::cout << "Plug-in: \"" << description.name << "\" by " << description.manufacturerName << ", category "
              << description.category << ", version " << description.version << "\n";

    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    if (instance == nullptr)
    {
        std::cerr << "tavelin-inspect: cannot create an instance: " << error << "\n";
        return false;
    }

    for (const auto isInput : { true, false })
        for (int i = 0; i < instance->getBusCount (isInput); ++i)
            std::cout << (isInput ? "  input bus \"" : "  output bus \"") << instance->getBus (isInput, i)->getName()
                      << "\": " << instance->getBus (isInput, i)->getCurrentLayout().getDescription() << "\n";

    std::cout << "  latency " << instance->getLatencySamples() << " samples, tail " << instance->getTailLengthSeconds()
              << " s, editor " << (instance->hasEditor() ? "yes" : "no") << "\n  parameters:\n";

    for (auto* parameter : instance->getParameters())
        std::cout << "    " << parameter->getParameterIndex() << ": " << parameter->getName (64) << " = "
                  << parameter->getCurrentValueAsText() << "\n";

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto bundle = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Tavelin.vst3");

    std::cout << "Bundle: " << bundle.getFullPathName() << "\n";
    return printFactory (bundle) && printInstance (bundle) ? 0 : 1;
}
