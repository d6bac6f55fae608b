#pragma once

#include "PluginSettings.h"

#include <CellSettings.h>

// What the engine made a master with, as it took the settings: after a saved state, the
// parameters' grids and a loudness target's makeup, not as they were typed. A delivery is
// audited from these.
struct EngineSettingsUsed
{
    CellSettings cells {};
    // The positions (1 to 3) of the three-position controls that chose the ratio and the times.
    int ratioPosition = 0, attackPosition = 0, releasePosition = 0;
    // One channel compressed as it is, or two as mid and side.
    bool mono = false;
};

EngineSettingsUsed engineSettingsUsed (const PluginSettings& settings, bool mono);

// The compressor's controls in one phrase, as the editor names the positions:
// "threshold -18.0 dB, ratio 3:1 (position 2), attack 3.0 ms (position 2), ...".
juce::String describe (const EngineSettingsUsed& used);
