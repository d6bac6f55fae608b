#pragma once

// What the controls set on a compressor cell, in the cell's own units.
struct CellSettings
{
    float thresholdDb, ratio, attackMs, releaseMs;

    bool operator== (const CellSettings& other) const noexcept
    {
        return thresholdDb == other.thresholdDb && ratio == other.ratio && attackMs == other.attackMs && releaseMs == other.releaseMs;
    }

    bool operator!= (const CellSettings& other) const noexcept { return ! operator== (other); }

    // Threshold and ratio shape the gain; attack and release only the envelope's speed.
    bool sameGainComputer (const CellSettings& other) const noexcept
    {
        return thresholdDb == other.thresholdDb && ratio == other.ratio;
    }
};
