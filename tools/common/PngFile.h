#pragma once

#include <juce_graphics/juce_graphics.h>

// Writes a picture as a PNG file, replacing what was there; false when it cannot.
bool writePngFile (const juce::Image& image, const juce::File& file);
