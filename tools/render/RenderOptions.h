#pragma once

#include "Loudness.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the command line asks of tavelin-render: one INPUT into one OUTPUT, or many inputs
// into a folder under their own names.
struct RenderOptions
{
    std::vector<juce::File> inputs;
    juce::File output;
    std::optional<juce::File> outputDirectory;
    std::optional<juce::File> stateFile, saveStateFile, plotFile;

    // Parameter values in the plug-in's own units, by parameter ID; only those given.
    juce::NamedValueSet parameters;

    // The delivery, each the input's unless given: 16, 24 or 32-bit integers or float
    // (audioFormats::floatBits), the rate, and whether integers are dithered (by default at 16
    // bits and below).
    std::optional<int> bits, sampleRate;
    std::optional<bool> dither;

    std::optional<double> targetLufs;
    Loudness::MonoAs monoAs = Loudness::MonoAs::single;
    double maxTruePeakDb = -1.0;
    bool force = false;

    int blockSize = 512;
    int jobs = 1;
    bool quiet = false;

    bool isBatch() const noexcept { return outputDirectory.has_value(); }
    // With -o, the input's name in that folder; an input in a container that is not written
    // (Ogg, MP3) becomes a .wav.
    juce::File outputFor (const juce::File& input) const;

    // Fills the options from the command line. Returns the exit status when there is nothing
    // to run: 0 after --help or --version, non-zero after a one-line error on stderr.
    static std::optional<int> parse (int argc, const char* const* argv, RenderOptions& options);
};
