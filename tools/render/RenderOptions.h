#pragma once

#include "Loudness.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the command line asks of tavelin-render: one INPUT into one OUTPUT, or many inputs
// into a folder under their own names (or their paths below --relative-to's folder).
struct RenderOptions
{
    std::vector<juce::File> inputs;
    juce::File output;
    std::optional<juce::File> outputDirectory, relativeTo;
    std::optional<juce::File> stateFile, saveStateFile, plotFile, reportFile;
    // Where --from read the inputs' paths, when it was a file.
    std::optional<juce::File> listFile;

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
    // One makeup for all the files, for their loudness together.
    bool album = false;
    // Measure and report, write no audio.
    bool analyze = false;
    // A true peak over the ceiling, a clipped sample or metadata not carried fails the file.
    bool strict = false;
    // With a target: the largest makeup that keeps the true peak under the ceiling.
    bool ceilingFirst = false;

    int blockSize = 512;
    int jobs = 1;
    bool quiet = false;

    // Many files, each reported under its name: with -o, or measuring several.
    bool isBatch() const noexcept { return outputDirectory.has_value() || (analyze && inputs.size() > 1); }
    // With -o, the input's name in that folder, or with --relative-to its path below that
    // folder; an input in a container that is not written (Ogg, MP3) becomes a .wav. Measuring
    // without -o, the input's own name, as the format is chosen for it.
    juce::File outputFor (const juce::File& input) const;

    // Fills the options from the command line. Returns the exit status when there is nothing
    // to run: 0 after --help or --version, non-zero after a one-line error on stderr.
    static std::optional<int> parse (int argc, const char* const* argv, RenderOptions& options);
};
