// What a user's machine must have for the bundles to load, read off the built modules
// themselves: only libraries that every Linux desktop has, and none of the framework's hosting,
// device or file-format code, which the tools and tests use and the plug-in does not; and what
// each module offers its host: the format's entry points and nothing else.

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

struct BuiltModule
{
    juce::File file;
    juce::StringArray entryPoints;
};

// The shared objects of both bundles, each with the entry points its hosts look up.
juce::Array<BuiltModule> builtModules()
{
    const BuiltModule bundles[] = {
        { juce::File (TAVELIN_VST3_BUNDLE), { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { juce::File (TAVELIN_LV2_BUNDLE), { "lv2_descriptor", "lv2ui_descriptor" } },
    };

    juce::Array<BuiltModule> modules;
    for (const auto& bundle : bundles)
        for (const auto& file : bundle.file.findChildFiles (juce::File::findFiles, true, "*.so"))
            modules.add ({ file, bundle.entryPoints });

    return modules;
}

TEST (BundleModule, NeedsOnlyLibrariesEveryDesktopHas)
{
    // The C and C++ runtimes, and what the framework's graphics need; the sanitizer builds
    // add their own runtimes. Expat is linked in, so libexpat is not among them.
    const juce::StringArray everywhere { "libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.", "ld-linux",
                                         "libpthread.so.", "libdl.so.", "librt.so.",
                                         "libfreetype.so.", "libpng16.so.", "libjpeg.so.", "libz.so.",
                                         "libasan.so.", "libubsan.so.", "libtsan.so." };

    const auto modules = builtModules();
    ASSERT_EQ (modules.size(), 2);

    for (const auto& built : modules)
    {
        const auto& module = built.file;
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

    for (const auto& [module, entryPoints] : builtModules())
    {
        const auto symbols = output ({ "nm", "--demangle", module.getFullPathName() })
                           + output ({ "nm", "--demangle", "--dynamic", module.getFullPathName() });
        ASSERT_TRUE (symbols.contains (entryPoints[0])) << module.getFullPathName();

        for (const auto& name : foreign)
            EXPECT_FALSE (symbols.contains (name)) << module.getFileName() << " carries " << name;
    }
}

// The saved state's parser is linked into each module: a module imports none of expat's
// functions, so a host's own copy (fontconfig brings one along) never stands in for the one
// that was tested, and exports none (the next test).
TEST (BundleModule, CarriesItsOwnXmlParser)
{
    for (const auto& [module, entryPoints] : builtModules())
    {
        const auto imported = output ({ "nm", "--dynamic", "--undefined-only", module.getFullPathName() });
        ASSERT_TRUE (imported.contains ("malloc")) << module.getFullPathName();
        EXPECT_FALSE (imported.contains ("XML_")) << module.getFileName() << " imports " << imported;
        EXPECT_TRUE (output ({ "nm", module.getFullPathName() }).contains ("XML_ParserCreate")) << module.getFileName();
    }
}

TEST (BundleModule, ExportsOnlyItsFormatsEntryPoints)
{
    for (const auto& [module, entryPoints] : builtModules())
    {
        juce::StringArray exported;
        for (const auto& line : juce::StringArray::fromLines (output ({ "nm", "--dynamic", "--defined-only", module.getFullPathName() })))
            if (line.isNotEmpty())
                exported.add (line.fromLastOccurrenceOf (" ", false, false));

        exported.sort (false);
        auto expected = entryPoints;
        expected.sort (false);
        EXPECT_EQ (exported, expected) << module.getFileName() << " exports " << exported.joinIntoString (" ");
    }
}
} // namespace
