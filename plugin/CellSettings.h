#pragma once

#include <juce_dsp/juce_dsp.h>

// What the controls set on a compressor cell, in the cell's own units.
struct CellSettings
{
    float thresholdDb, ratio, attackMs, releaseMs;

    void applyTo (juce::dsp::Compressor<float>& cell) const
    {
        cell.setThreshold (thresholdDb);
        cell.setRatio (ratio);
        cell.setAttack (attackMs);
        cell.setRelease (releaseMs);
    }
};
