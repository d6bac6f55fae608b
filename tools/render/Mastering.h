#pragma once

#include "Loudness.h"
#include "MasteringFailure.h"
#include "RenderOptions.h"
#include "ReplacingFile.h"

#include "PluginSettings.h"
#include "SettingsUsed.h"

#include <CompressionEngine.h>

#include <functional>
#include <memory>
#include <optional>

struct MasteringResult
{
    double inputLufs = 0.0, outputLufs = 0.0;
    // None where there is no range to measure: silence, or less than one 3 s window.
    std::optional<double> inputRangeLu, outputRangeLu;
    double inputTruePeakDbtp = 0.0, outputTruePeakDbtp = 0.0, inputSamplePeakDbfs = 0.0, outputSamplePeakDbfs = 0.0;
    EngineSettingsUsed engineSettings;
    float makeupDb = 0.0f;
    // A gain below 0 dB after the engine, where a target or the ceiling needs less than the
    // makeup's lowest; 0 when none.
    float outputGainDb = 0.0f;
    // How far from the loudness target the output stays: kept down by the ceiling
    // (--ceiling-first) or out of reach (--force).
    std::optional<double> targetMissedDb;
    float deepestReductionDb = 0.0f, averageReductionDb = 0.0f, fractionalDelay = 0.0f;
    juce::int64 clippedSamples = 0;
    float largestOverload = 0.0f; // see AudioOutput::getLargestOverload
    double inputSeconds = 0.0, processingSeconds = 0.0;
    // The plug-in's saved state of the settings that made the output.
    juce::MemoryBlock state;

    // What is written: the container, integer bits (0 for float), rate and dither, and all of
    // that in one phrase for the console.
    juce::String container;
    int bits = 0;
    int sampleRate = 0;
    bool dithered = false;
    juce::String written;

    // What the input said that the output does not hold.
    juce::StringArray notCarried;
    // What the user should hear of: clipping, a true peak over the ceiling, a target missed,
    // what the output's container could not carry.
    juce::StringArray warnings;
    // Of those, what --strict does not let through: a true peak over the ceiling, clipped
    // samples, metadata not carried.
    juce::StringArray faults;

    // The measurements themselves, for a programme of several files (an album).
    std::shared_ptr<const Loudness> inputLoudness, outputLoudness;
};

// What one worker masters with: the plug-in's settings and its engine, which every pass
// prepares afresh, so that one chain masters many files in turn.
struct MasteringChain
{
    PluginSettings settings;
    CompressionEngine engine;
};

// A chain set up as the command line asks: the saved state, then the explicit values.
std::unique_ptr<MasteringChain> createChain (const RenderOptions& options);

// Reports how far a pass over a file has come, from 0 to 1.
using PassProgress = std::function<void (double)>;

// What the compressor alone (no makeup) makes of a file: the loudness that a target's makeup
// is chosen from and, for a ceiling, the true peak as delivered (at the output's rate).
struct CompressedMeasurement
{
    std::shared_ptr<const Loudness> loudness;
    std::optional<double> deliveredTruePeakDbtp;
    // Linear headroom that rounding and dither may take from the true peak, on top.
    double roundingHeadroom = 0.0;
};

// Measures a file through the chain without makeup. Throws MasteringFailure.
CompressedMeasurement measureCompressed (const RenderOptions& options, MasteringChain& chain, const juce::File& input,
                                         const juce::File& output, const PassProgress& progress);

// The level a loudness target asks for, in dB on the makeup's grid: the makeup where it is
// 0 dB or more, else a gain below 0 dB after the engine.
struct TargetLevel
{
    float levelDb;
    // With --force, how far the makeup's top left the target out of reach.
    std::optional<double> missedDb;
};

// The level that lands `compressedLufs` on the target, or (with --force) the makeup's top
// with a warning. Throws a refusal when out of reach.
TargetLevel levelForTarget (const juce::String& what, double targetLufs, double compressedLufs, bool force, juce::StringArray& warnings);
// The highest level on the grid (up to the makeup's top) that keeps the delivered true peak
// under the ceiling. Throws a refusal where rounding alone could pass the ceiling.
float levelUnderCeiling (const CompressedMeasurement& measured, double ceilingDbtp);

// A master made and checked but not yet in its place: committing puts the output (and the
// plot) where they belong; dropping it leaves every target as it was.
class PendingMaster
{
public:
    MasteringResult result;

    void commit();

private:
    friend PendingMaster master (const RenderOptions&, MasteringChain&, const juce::File&, const juce::File&,
                                 std::optional<float>, bool, const PassProgress&);
    std::unique_ptr<ReplacingFile> file;
    std::optional<juce::File> plotFile;
    juce::MemoryBlock plot;
};

// Masters one file with the given chain; with `levelDb`, at that level (the makeup, or below
// 0 dB a gain after the engine). Without `writeFile` it is a dry run: everything is measured
// as written, and nothing is. Throws MasteringFailure.
PendingMaster master (const RenderOptions& options, MasteringChain& chain, const juce::File& input,
                      const juce::File& output, std::optional<float> levelDb, bool writeFile, const PassProgress& progress);
