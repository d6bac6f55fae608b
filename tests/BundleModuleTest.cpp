// What a user's machine must have for the bundle to load, read off the built module itself:
// only libraries that every Linux desktop has, and none of the framework's hosting, device or
// file-format code, which the tools and tests use and the plug-in does not.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
juce::String output (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};

    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return text;
}

juce::Array<juce::File> builtModules()
{
    return juce::File (TAVELIN_VST3_BUNDLE).findChildFiles (juce::File::findFiles, true, "*.so");
}

TEST (BundleModule, NeedsOnlyLibrariesEveryDesktopHas)
{
    // The C and C++ runtimes, and what the framework's graphics need; the sanitizer builds
    // add their own runtimes.
    const juce::StringArray everywhere { "libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.", "ld-linux",
                                         "libpthread.so.", "libdl.so.", "librt.so.",
                                         "libfreetype.so.", "libpng16.so.", "libjpeg.so.", "libz.so.",
                                         "libasan.so.", "libubsan.so.", "libtsan.so." };

    const auto modules = builtModules();
    ASSERT_FALSE (modules.isEmpty());

    for (const auto& module : modules)
    {
        const auto dynamicSection = output ({ "readelf", "--dynamic", "--wide", module.getFullPathName() });
        ASSERT_TRUE (dynamicSection.contains ("NEEDED")) << module.getFullPathName();

        for (const auto& line : juce::StringArray::fromLines (dynamicSection))
        {
            if (! line.contains ("(NEEDED)"))
                continue;

            const auto library = line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
            auto isCommon = false;
            for (const auto& prefix : everywhere)
                isCommon = isCommon || library.startsWith (prefix);

            EXPECT_TRUE (isCommon) << module.getFileName() << " needs " << library;
        }
    }
}

TEST (BundleModule, CarriesNoHostingDeviceOrFileFormatCode)
{
    const juce::StringArray foreign { "juce::VST3PluginFormat", "juce::LV2PluginFormat", "juce::LADSPAPluginFormat",
                                      "juce::AudioDeviceManager", "juce::FlacAudioFormat", "FLAC__" };

    for (const auto& module : builtModules())
    {
        const auto symbols = output ({ "nm", "--demangle", module.getFullPathName() })
                           + output ({ "nm", "--demangle", "--dynamic", module.getFullPathName() });
        ASSERT_TRUE (symbols.contains ("GetPluginFactory")) << module.getFullPathName();

        for (const auto& name : foreign)
            EXPECT_FALSE (symbols.contains (name)) << module.getFileName() << " carries " << name;
    }
}
} // namespace
