// Prints what a VST3 host sees of an installed bundle: the factory's classes, the plug-in's
// description, buses and parameters.
//   tavelin-inspect [BUNDLE]      (default: ~/.vst3/Tavelin.vst3)

#include <juce_audio_processors/juce_audio_processors.h>

// Defined just around this include and undefined right after it, so it reaches this header alone.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <Vst3Bundle.h>

#include <iostream>

namespace
{
bool printFactory (const juce::File& bundle)
{
    // When no factory comes out of the bundle, the module's error is printed and false is
    // returned; main then skips printInstance.
    const RawVst3Module module (bundle);
    auto* factory = module.getFactory();
    if (factory == nullptr)
    {
        std::cerr << "tavelin-inspect: " << module.getError() << "\n";
        return false;
    }

    // getFactoryInfo's result is not checked, so a failure prints whatever the struct holds.
    Steinberg::PFactoryInfo info;
    factory->getFactoryInfo (&info);
    std::cout << "Factory: vendor \"" << info.vendor << "\", flags " << info.flags << "\n";

    // A successful query returns a counted reference in factory2, which is released after the
    // loop.
    void* factory2 = nullptr;
    factory->queryInterface (Steinberg::IPluginFactory2::iid, &factory2);
    // A class whose PClassInfo2 cannot be had is skipped, so the printed indices may have gaps.
    // Without IPluginFactory2 nothing is listed at all.
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo2 classInfo;
        if (factory2 == nullptr || static_cast<Steinberg::IPluginFactory2*> (factory2)->getClassInfo2 (i, &classInfo) != Steinberg::kResultOk)
            continue;

        // The 16-byte class ID is printed as one upper-case hex string with no separators.
        std::cout << "  class " << i << ": " << classInfo.category << ", \"" << classInfo.name << "\", sub-categories \""
                  << classInfo.subCategories << "\", version " << classInfo.version << ", " << classInfo.sdkVersion
                  << ", ID " << juce::String::toHexString (classInfo.cid, 16, 0).toUpperCase() << "\n";
    }

    if (factory2 != nullptr)
        static_cast<Steinberg::IPluginFactory2*> (factory2)->release();

    return true;
}

bool printInstance (const juce::File& bundle)
{
    // An empty result means no plug-in description could be had from the bundle.
    const auto found = describeBundle (bundle);
    if (! found)
    {
        std::cerr << "tavelin-inspect: no plug-in found in " << bundle.getFullPathName() << "\n";
        return false;
    }

    const auto& description = *found;
    std::cout << "Plug-in: \"" << description.name << "\" by " << description.manufacturerName << ", category "
              << description.category << ", version " << description.version << "\n";

    juce::String error;
    // When this returns null, the reason has been written into error.
    auto instance = createHostedInstance (description, error);
    if (instance == nullptr)
    {
        std::cerr << "tavelin-inspect: cannot create an instance: " << error << "\n";
        return false;
    }

    // Lists the input buses first, then the output buses, each with its current layout.
    for (const auto isInput : { true, false })
        for (int i = 0; i < instance->getBusCount (isInput); ++i)
            std::cout << (isInput ? "  input bus \"" : "  output bus \"") << instance->getBus (isInput, i)->getName()
                      << "\": " << instance->getBus (isInput, i)->getCurrentLayout().getDescription() << "\n";

    // What the host is told once it activates the plug-in; the plug-in's notice of its latency
    // comes through the message loop.
    instance->prepareToPlay (48000.0, 512);
    // Runs the message loop until the instance reports a non-zero latency.
    runMessagesUntil ([&] { return instance->getLatencySamples() != 0; });
    std::cout << "  at 48 kHz: latency " << instance->getLatencySamples() << " samples, tail " << instance->getTailLengthSeconds()
              << " s; editor " << (instance->hasEditor() ? "yes" : "no") << "\n  parameters:\n";
    instance->releaseResources();

    // Each parameter is printed with its index, its name cut to 64 characters, and its current
    // value as text.
    for (auto* parameter : instance->getParameters())
        std::cout << "    " << parameter->getParameterIndex() << ": " << parameter->getName (64) << " = "
                  << parameter->getCurrentValueAsText() << "\n";

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    // A relative argument is taken from the working directory; with no argument the default bundle
    // under the home folder is used.
    const auto bundle = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Tavelin.vst3");

    std::cout << "Bundle: " << bundle.getFullPathName() << "\n";
    // The && stops at the first failure, and either failure gives exit status 1.
    return printFactory (bundle) && printInstance (bundle) ? 0 : 1;
}
