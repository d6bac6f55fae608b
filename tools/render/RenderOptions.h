#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What the command line asks of tavelin-render.
struct RenderOptions
{
    juce::File input, output;
    std::optional<juce::File> stateFile, saveStateFile, plotFile;

    // Parameter values in the plug-in's own units, by parameter ID; only those given.
    juce::NamedValueSet parameters;

    int blockSize = 512;
    bool quiet = false;

    // Fills the options from the arguments, or says in one line what is wrong with them.
    static juce::Result parse (const juce::StringArray& arguments, RenderOptions& options);
    static const char* usage();
};
