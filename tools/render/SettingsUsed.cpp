/*
 * Turns the plugin's settings into the record of what the engine used, and turns that record into
 * one line of text. Positions are stored starting from 1. positionOf adds one to the control's
 * step position, and stepped subtracts one again to index the control's step texts, so position 2
 * names texts[1].
 */
#include "SettingsUsed.h"

#include <Controls.h>

namespace
{
int positionOf (const PluginSettings& settings, controls::Index control)
{
    return (int) controls::stepPosition (settings.getControl (controls::table[control].id)) + 1;
}

juce::String stepped (const char* name, controls::Index control, int position)
{
    return juce::String (name) + " " + controls::table[control].steps->texts[(size_t) position - 1] + " (position "
           + juce::String (position) + ")";
}
} // namespace

EngineSettingsUsed engineSettingsUsed (const PluginSettings& settings, bool mono)
{
    return { settings.engineControls().cells, positionOf (settings, controls::ratio), positionOf (settings, controls::attack),
             positionOf (settings, controls::release), mono };
}

juce::String describe (const EngineSettingsUsed& used)
{
    return "threshold " + juce::String (used.cells.thresholdDb, 1) + " dB, " + stepped ("ratio", controls::ratio, used.ratioPosition)
           + ", " + stepped ("attack", controls::attack, used.attackPosition) + ", "
           + stepped ("release", controls::release, used.releasePosition);
}
