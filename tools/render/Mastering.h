#pragma once

#include "MasteringFailure.h"
#include "RenderOptions.h"

#include <PluginProcessor.h>

#include <atomic>
#include <memory>

struct MasteringResult
{
    double inputLufs = 0.0, outputLufs = 0.0, inputRangeLu = 0.0, outputRangeLu = 0.0;
    double inputTruePeakDbtp = 0.0, outputTruePeakDbtp = 0.0;
    float makeupDb = 0.0f;
    float deepestReductionDb = 0.0f, averageReductionDb = 0.0f, fractionalDelay = 0.0f;
    juce::int64 clippedSamples = 0;
    float largestOverload = 0.0f; // see AudioOutput::getLargestOverload
    double inputSeconds = 0.0, processingSeconds = 0.0;
    // The plug-in's saved state of the settings that made the output.
    juce::MemoryBlock state;
    // The written file's format, rate and dither, as the report says them.
    juce::String written;
    // What the user should hear of: clipping, a true peak over the ceiling, a target missed,
    // what the output's container could not carry.
    juce::StringArray warnings;
};

// A processor set up as the command line asks: the saved state, then the explicit values.
std::unique_ptr<TavelinAudioProcessor> createProcessor (const RenderOptions& options);

// Masters one file with the given processor, which it prepares afresh, so one processor can
// master many files in turn. Throws MasteringFailure; the output is then left untouched.
// `progress` goes from 0 to 1 as the work proceeds.
MasteringResult master (const RenderOptions& options, TavelinAudioProcessor& processor, const juce::File& input,
                        const juce::File& output, std::atomic<float>& progress);
