#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Input and output level over time, with the gain reduction under them.
class LevelPlot
{
public:
    explicit LevelPlot (double sampleRate);

    // One stretch of audio at the host rate: the peaks of the input and output channels
    // and the reduction the plug-in's meter showed for it.
    void add (float inputPeak, float outputPeak, float gainReductionDb, int numSamples);

    juce::Image draw() const;

private:
    // A window ends with the stretch that fills it, so it holds whole stretches and is as
    // long as they make it: its place in time is where it starts.
    struct Window
    {
        float inputPeak = 0.0f, outputPeak = 0.0f, gainReductionDb = 0.0f;
        juce::int64 firstSample = 0;
    };

    double sampleRate;
    int samplesPerWindow;
    int samplesInWindow = 0;
    juce::int64 samplesAdded = 0;
    Window current;
    std::vector<Window> windows;
};
