#pragma once

#include <CompressionEngine.h>

#include <juce_audio_processors/juce_audio_processors.h>

// The five controls as the host sees them, and what they ask of the engine.
namespace parameterTree
{
// One parameter per control of the controls' table, in its order, with its range and step.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// What the parameters ask of the engine now. A parameter that a host set to NaN holds it
// until FiniteParameterGuard puts the default in its place; meanwhile it reads as the default.
CompressionEngine::Controls engineControls (const juce::AudioProcessorValueTreeState& parameters) noexcept;

// The saved state: the parameters' tree as XML in the framework's binary block. The dither of
// the offline tool is seeded from these bytes, so the same tree must always give the same ones.
void saveState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination);
// Gives the parameters the values of a saved state, each made legal and a missing one kept;
// returns false and changes nothing for a block that the plug-in ignores (SavedState::read).
bool restoreState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);
} // namespace parameterTree
