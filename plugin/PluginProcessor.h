#pragma once

#include "CompressorCell.h"
#include "ControlGlides.h"
#include "FiniteParameterGuard.h"
#include "GainReductionTally.h"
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

    // Maps threshold, ratio, attack and release onto both compressor cells, at once.
    void updateCompressorSettings();

    // Adds the cells' gains, sample by sample, to the tally from the next prepareToPlay on, until
    // it is called again with nullptr. For the offline tool's report: it costs a logarithm per
    // sample.
    void tallyGainReduction (GainReductionTally* tally) noexcept { gainTally = tally; }

    // The delay of the oversampling filters in host samples; hosts are told its whole part.
    float getFilterLatencyInSamples() const noexcept;

    juce::AudioProcessorValueTreeState parameterState;
    std::array<CompressorCell, 2> compressors;
    std::atomic<float> gainReductionDb { 0.0f };

private:
    void process (juce::AudioBuffer<float>& buffer, bool bypassedByHost);
    void delayOnly (juce::AudioBuffer<float>& buffer) noexcept;
    CellSettings cellSettings() const noexcept;
    void followHostBypass (bool bypassedByHost) noexcept;
    juce::dsp::AudioBlock<float> delayInput (juce::dsp::AudioBlock<float> hostBlock) noexcept;
    void mixInBypass (juce::dsp::AudioBlock<float> output, juce::dsp::AudioBlock<float> delayed) noexcept;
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
    FiniteParameterGuard parameterGuard { *this };
    ControlGlides glides;
    GainReductionTally* gainTally = nullptr;
    juce::AudioBuffer<float> tallyGains; // the cells' gains of a block, while tallied

    // The bypassed signal: the input delayed by the latency that the host is told, which the
    // output fades to and from (0: the chain's output, 1: the delayed input).
    juce::AudioBuffer<float> inputHistory;
    juce::AudioBuffer<float> delayedInput;
    juce::SmoothedValue<float> bypassMix;
    // Whether the block in hand is bypassed, and whether a block has come since prepareToPlay.
    bool bypassed = false;
    bool bypassFollowed = false;

    // Largest host block prepared for; 0 until the first prepareToPlay.
    int preparedBlockSize = 0;
    // True between prepareToPlay and releaseResources, while the audio thread may run.
    std::atomic<bool> isActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavelinAudioProcessor)
};
