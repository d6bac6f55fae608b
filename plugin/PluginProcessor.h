#pragma once

#include "HalfBandOversampler.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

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

    // Maps threshold, ratio, attack and release onto both compressor cells.
    void updateCompressorSettings();

    // The delay of the oversampling filters in host samples. Hosts are told 0, as the plug-in
    // always has; offline tools use this to line the output up with the input.
    float getFilterLatencyInSamples() const noexcept;

    juce::AudioProcessorValueTreeState parameterState;
    std::array<juce::dsp::Compressor<float>, 2> compressors;
    std::atomic<float> gainReductionDb { 0.0f };

private:
    void compressBlock (juce::dsp::AudioBlock<float> hostBlock);
    bool compressMono (juce::dsp::AudioBlock<float> oversampled);
    bool compressMidSide (juce::dsp::AudioBlock<float> oversampled);
    void compressMeasured (const float* input, float* output, const float* sideInput, float* sideOutput, int numSamples);
    void decayGainReduction();
    float controlValue (size_t controlIndex) const noexcept;
    void makeSavedValuesLegal (juce::ValueTree& restored) const;
    void keepParametersMissingFrom (juce::ValueTree& restored) const;

    juce::AudioBuffer<float> midSideBuffer;
    std::unique_ptr<HalfBandOversampler> oversampler;

    // Largest host block prepared for; 0 until the first prepareToPlay.
    int preparedBlockSize = 0;
    // True between prepareToPlay and releaseResources, while the audio thread may run.
    std::atomic<bool> isActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavelinAudioProcessor)
};
