#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// A line chart in the tools' dark style: a titled panel with a grid, labelled axes and a legend.
struct Chart
{
    struct Axis
    {
        juce::String title;
        float minimum, maximum, tickStep;
    };

    struct Series
    {
        juce::String label;
        juce::Colour colour;
        std::vector<juce::Point<float>> points;
    };

    juce::String title;
    Axis x, y;
    std::vector<Series> series;
    bool legendAtTop = false;

    void draw (juce::Graphics& g, juce::Rectangle<int> area) const;
};

// Panels side by side on one picture.
juce::Image drawPanels (const std::vector<Chart>& charts, int panelWidth, int panelHeight);
