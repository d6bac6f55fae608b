#pragma once

#include "FiniteParameterGuard.h"
#include "GainReductionMeter.h"
#include "LatencyBypass.h"

#include <CompressionEngine.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The host shell: the host's callbacks, wiring the parameters, the engine, the bypass and the
// meter together.
class TavelinAudioProcessor final : public juce::AudioProcessor
{
public:
    TavelinAudioProcessor();
    ~TavelinAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    // Both wrappers call this instead of processBlock while the host's bypass is on.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The delay of the oversampling filters in host samples; hosts are told its whole part.
    float getFilterLatencyInSamples() const noexcept;

    // What the engine holds after the host's calls, to be read and never changed from outside:
    // the audio thread owns it while the processor is active.
    const CompressionEngine& getEngine() const noexcept { return engine; }

    juce::AudioProcessorValueTreeState parameterState;
    // What the meter shows, for the editor.
    std::atomic<float> gainReductionDb { 0.0f };

private:
    void process (juce::AudioBuffer<float>& buffer, bool bypassedByHost);
    // Maps threshold, ratio, attack and release onto both compressor cells, at once; only while
    // the audio thread does not run.
    void updateCompressorSettings();

    CompressionEngine engine;
    FiniteParameterGuard parameterGuard { *this };
    LatencyBypass bypass;
    GainReductionMeter meter { gainReductionDb };

    // Largest host block prepared for; 0 until the first prepareToPlay.
    int preparedBlockSize = 0;
    // True between prepareToPlay and releaseResources, while the audio thread may run.
    std::atomic<bool> isActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavelinAudioProcessor)
};
