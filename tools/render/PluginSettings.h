#pragma once

#include <CompressionEngine.h>

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's parameters and its saved state, without its audio. The framework keeps
// parameters on a processor, so this is one that processes nothing: a value set here is
// limited, snapped to its step and turned to float by the parameter itself, as a host's would
// be (-15.6 dB is held as -15.5999994), and its saved state is the plug-in's byte for byte,
// the element order and unknown elements of a restored state included.
class PluginSettings final : public juce::AudioProcessor
{
public:
    PluginSettings();

    // Sets a control by its ID as a host would; an unknown ID changes nothing.
    void setControl (const juce::String& id, double value);
    // The value a control of the controls' table holds.
    float getControl (const juce::String& id) const;

    // What the engine runs with at these settings, as the plug-in asks it of its engine.
    CompressionEngine::Controls engineControls() const noexcept;

    juce::MemoryBlock save();
    // Returns false, and changes nothing, for a block that is no state of the plug-in.
    bool restore (const juce::MemoryBlock& state);

private:
    const juce::String getName() const override { return JucePlugin_Name; }
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // No audio passes through these settings.
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    juce::AudioProcessorValueTreeState parameters;
};
