/*
 * Holds the plug-in's parameters on a processor that handles no audio, so setting, reading, saving
 * and restoring go through the same parameter tree and state code as the plug-in's. The
 * processor's own state overrides call the same save and restore functions.
 */
#include "PluginSettings.h"

#include <ParameterTree.h>

#include <limits>

PluginSettings::PluginSettings() : parameters (*this, nullptr, "Parameters", parameterTree::createLayout()) {}

void PluginSettings::setControl (const juce::String& id, double value)
{
    // An ID with no parameter is skipped; a known one goes through its normalised position, which
    // limits and snaps the value, before it is set with the host notified.
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
}

float PluginSettings::getControl (const juce::String& id) const
{
    return parameters.getRawParameterValue (id)->load();
}

CompressionEngine::Controls PluginSettings::engineControls() const noexcept
{
    return parameterTree::engineControls (parameters);
}

juce::MemoryBlock PluginSettings::save()
{
    juce::MemoryBlock state;
    getStateInformation (state);
    return state;
}

bool PluginSettings::restore (const juce::MemoryBlock& state)
{
    // The size is checked first because the tree's restore takes an int length, so a block too
    // large for one is refused before its size is narrowed.
    return state.getSize() <= (size_t) std::numeric_limits<int>::max()
        && parameterTree::restoreState (parameters, state.getData(), (int) state.getSize());
}

void PluginSettings::getStateInformation (juce::MemoryBlock& destData)
{
    parameterTree::saveState (parameters, destData);
}

void PluginSettings::setStateInformation (const void* data, int sizeInBytes)
{
    parameterTree::restoreState (parameters, data, sizeInBytes);
}
