#include "PluginProcessor.h"
#include "CompressorKernel.h"
#include "Controls.h"
#include "NumberParsing.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace
{
constexpr auto oversamplingFactor = (int) HalfBandOversampler::factor;
constexpr auto midSideScale = 0.5f;

constexpr auto meterCountingLimitDb = -0.1f;
constexpr auto meterDecayFactor = 0.7f;
constexpr auto meterSnapLimitDb = 0.1f;
// Published instead of minus infinity, which an output that flushed to zero would give and
// which never decays; finite readings, however deep, are published as they are.
constexpr auto meterFloorDb = -100.0f;

// What prepareToPlay falls back on when a host announces a block size or rate that cannot be
// right, and the largest block it prepares for: longer host blocks are processed in pieces.
constexpr auto fallbackBlockSize = 512;
constexpr auto largestPreparedBlockSize = 8192;
constexpr auto fallbackSampleRate = 44100.0;
// Mid/side needs two channels of scratch whatever layout the processor was prepared in.
constexpr auto scratchChannels = 2;

// Host bypass fades between the chain's output and the delayed input over 10 ms, as consoles
// and hosts fade their own bypass. The two signals lie within 0.125 sample of each other, so
// an equal-gain fade neither combs nor dips, and in 10 ms even the largest level difference
// between them (24 dB of makeup, not compressed) moves the output by less per sample than a
// tone of 20 Hz or more moves itself: no click.
constexpr auto bypassCrossfadeSeconds = 0.01;
constexpr auto chainOutput = 0.0f;
constexpr auto delayedInputOnly = 1.0f;

// What hosts that stop processing on silence wait for, so that they find the chain at rest
// when the audio resumes instead of replaying its old state: the linear-phase filters ring for
// twice their delay after an impulse, and the envelope falls by 54.6 dB (a factor of e^(2 pi))
// in each release time. Twice the slowest release leaves it 109 dB down, where what it still
// holds changes the resumed output by less than a 16-bit step.
constexpr auto filterRingsForDelays = 2.0f;
constexpr auto envelopeRestSeconds = 2.0 * controls::releaseStepsMs.settings.back() / 1000.0;

// The names that the parameter tree gives its elements.
const juce::Identifier parameterElementType { "PARAM" };
const juce::Identifier parameterIdProperty { "id" };
const juce::Identifier parameterValueProperty { "value" };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& control : controls::table)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { control.id },
                                                                 control.name,
                                                                 juce::NormalisableRange<float> { control.start, control.end, control.interval, 1.0f },
                                                                 control.defaultValue));

    return layout;
}

// The smallest |output / input| over the samples whose input is not zero, or infinity when
// there are none. Kept in independent lanes so that the compiler can vectorise it; a NaN
// never wins a comparison, so it counts nowhere, as in a plain loop.
float smallestGainRatio (const float* input, const float* output, int numSamples) noexcept
{
    constexpr auto lanes = 8;
    constexpr auto none = std::numeric_limits<float>::infinity();
    std::array<float, lanes> smallest;
    smallest.fill (none);

    auto consider = [&smallest] (int lane, float x, float y)
    {
        const auto ratio = x != 0.0f ? std::abs (y / x) : none;
        smallest[(size_t) lane] = ratio < smallest[(size_t) lane] ? ratio : smallest[(size_t) lane];
    };

    auto i = 0;
    for (; i + lanes <= numSamples; i += lanes)
        for (auto lane = 0; lane < lanes; ++lane)
            consider (lane, input[i + lane], output[i + lane]);

    for (; i < numSamples; ++i)
        consider (0, input[i], output[i]);

    return *std::min_element (smallest.begin(), smallest.end());
}

// A non-finite sample from the host poisons a cell's recursive envelope for good, and every
// later output with it, so the last output of a block tells whether the cell needs a reset.
bool resetIfPoisoned (CompressorCell& cell, float lastOutput) noexcept
{
    if (std::isfinite (lastOutput))
        return false;

    cell.reset();
    return true;
}

// What the parameter takes from a saved "value": the number limited to the range and snapped
// to the grid, or the default when there is no number (a missing value, NaN or other text).
float legalValue (const juce::RangedAudioParameter& parameter, const juce::var& saved)
{
    const auto number = saved.isVoid() ? std::nullopt : numberParsing::savedValue (saved.toString().toStdString());
    if (! number)
        return parameter.convertFrom0to1 (parameter.getDefaultValue());

    const auto& range = parameter.getNormalisableRange();
    const auto limited = (float) juce::jlimit ((double) range.start, (double) range.end, *number);
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (limited));
}

double usableSampleRate (double announcedRate) noexcept
{
    return announcedRate > 0.0 && std::isfinite (announcedRate) ? announcedRate : fallbackSampleRate;
}
} // namespace

TavelinAudioProcessor::TavelinAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Main", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Main", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "Parameters", createParameterLayout())
{
    oversampler = std::make_unique<HalfBandOversampler> (2);

    // The filters' delay is the same number of host samples at every rate. Hosts may ask for
    // it before they activate the plug-in: they are told its whole part from the start, and
    // the bypassed signal is delayed by exactly that.
    const auto latency = juce::roundToInt (getFilterLatencyInSamples());
    inputHistory.setSize (scratchChannels, latency);
    inputHistory.clear();
    delayedInput.setSize (scratchChannels, fallbackBlockSize);
    setLatencySamples (latency);

    updateCompressorSettings();
}

TavelinAudioProcessor::~TavelinAudioProcessor() = default;

const juce::String TavelinAudioProcessor::getName() const
{
    return JucePlugin_Name;
}

//==============================================================================
// Hosts pass on what they announce unchecked; a size or rate that cannot be right gets a
// working fallback instead of buffers of no size or cells with no time constants.
void TavelinAudioProcessor::prepareToPlay (double announcedRate, int announcedBlockSize)
{
    const auto sampleRate = usableSampleRate (announcedRate);
    const auto samplesPerBlock = announcedBlockSize > 0 ? juce::jmin (announcedBlockSize, largestPreparedBlockSize)
                                                        : fallbackBlockSize;

    oversampler->reset();
    oversampler->initProcessing ((size_t) samplesPerBlock);
    midSideBuffer.setSize (scratchChannels, samplesPerBlock * oversamplingFactor);
    if (gainTally != nullptr)
        tallyGains.setSize (scratchChannels, samplesPerBlock * oversamplingFactor);

    for (auto& cell : compressors)
        cell.prepare (sampleRate * oversamplingFactor, oversamplingFactor);

    glides.prepare (sampleRate);

    inputHistory.clear();
    delayedInput.setSize (scratchChannels, samplesPerBlock);
    bypassMix.reset (sampleRate, bypassCrossfadeSeconds);
    bypassFollowed = false;

    gainReductionDb.store (0.0f);
    preparedBlockSize = samplesPerBlock;
    isActive = true;
}

void TavelinAudioProcessor::releaseResources()
{
    isActive = false;
    oversampler->reset();
    glides.stop();

    for (auto& cell : compressors)
        cell.reset();

    inputHistory.clear();
    // Nothing is compressed until the host activates the plug-in again.
    gainReductionDb.store (0.0f);
}

void TavelinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void TavelinAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (preparedBlockSize == 0)
        delayOnly (buffer);
    else
        process (buffer, true);
}

// Before the first prepareToPlay nothing but the delay is ready: the host hears the input as
// late as it was told.
void TavelinAudioProcessor::delayOnly (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> hostBlock (buffer);
    const auto numSamples = hostBlock.getNumSamples();
    const auto chunkSize = (size_t) delayedInput.getNumSamples();
    for (size_t start = 0; start < numSamples; start += chunkSize)
    {
        auto chunk = hostBlock.getSubBlock (start, juce::jmin (chunkSize, numSamples - start));
        chunk.copyFrom (delayInput (chunk));
    }
}

// The chain runs whether or not the host bypasses it, so that it holds no old state when it
// is heard again, and the input runs through the delay for the same reason.
void TavelinAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = (size_t) buffer.getNumSamples();
    if (numSamples == 0)
        return;

    parameterGuard.announceCorrections();
    glides.takeBlockValues (compressors, cellSettings(), juce::Decibels::decibelsToGain (controlValue (controls::makeup)));
    followHostBypass (bypassedByHost);

    juce::dsp::AudioBlock<float> hostBlock (buffer);

    // A host that sends more than it announced gets its block in prepared-size pieces
    // instead of overrunning the oversampler.
    const auto chunkSize = preparedBlockSize > 0 ? (size_t) preparedBlockSize : numSamples;
    for (size_t start = 0; start < numSamples; start += chunkSize)
    {
        auto chunk = hostBlock.getSubBlock (start, juce::jmin (chunkSize, numSamples - start));
        const auto delayed = delayInput (chunk);
        compressBlock (chunk);
        glides.applyMakeup (chunk);
        mixInBypass (chunk, delayed);
    }
}

// The first block after prepareToPlay starts in the host's state; later changes fade.
void TavelinAudioProcessor::followHostBypass (bool bypassedByHost) noexcept
{
    bypassed = bypassedByHost;
    const auto target = bypassed ? delayedInputOnly : chainOutput;

    if (std::exchange (bypassFollowed, true))
        bypassMix.setTargetValue (target);
    else
        bypassMix.setCurrentAndTargetValue (target);
}

// The host block's input delayed by the reported latency, in the scratch buffer; an empty
// block when the host block is longer than the scratch. The latest input samples, as many as
// the latency, wait in the history for the next block.
juce::dsp::AudioBlock<float> TavelinAudioProcessor::delayInput (juce::dsp::AudioBlock<float> hostBlock) noexcept
{
    const auto numSamples = hostBlock.getNumSamples();
    if (numSamples > (size_t) delayedInput.getNumSamples())
        return {};

    auto delayed = juce::dsp::AudioBlock<float> (delayedInput)
                       .getSubsetChannelBlock (0, juce::jmin (hostBlock.getNumChannels(), (size_t) delayedInput.getNumChannels()))
                       .getSubBlock (0, numSamples);
    const auto latency = (size_t) inputHistory.getNumSamples();
    const auto fromHistory = juce::jmin (numSamples, latency);

    for (size_t channel = 0; channel < delayed.getNumChannels(); ++channel)
    {
        const auto* input = hostBlock.getChannelPointer (channel);
        auto* output = delayed.getChannelPointer (channel);
        auto* history = inputHistory.getWritePointer ((int) channel);

        std::copy (history, history + fromHistory, output);
        std::copy (input, input + numSamples - fromHistory, output + fromHistory);
        std::copy (history + fromHistory, history + latency, history);
        std::copy (input + numSamples - fromHistory, input + numSamples, history + latency - fromHistory);
    }

    return delayed;
}

// Leaves the chain's output alone unless the host bypasses it or a fade is under way; once a
// fade into bypass is over the output is the delayed input, sample for sample.
void TavelinAudioProcessor::mixInBypass (juce::dsp::AudioBlock<float> output, juce::dsp::AudioBlock<float> delayed) noexcept
{
    if (delayed.getNumSamples() != output.getNumSamples())
        return;

    if (! bypassMix.isSmoothing())
    {
        if (bypassed)
            output.copyFrom (delayed);

        return;
    }

    for (size_t i = 0; i < output.getNumSamples(); ++i)
    {
        const auto mix = bypassMix.getNextValue();
        for (size_t channel = 0; channel < delayed.getNumChannels(); ++channel)
        {
            auto* samples = output.getChannelPointer (channel);
            samples[i] = samples[i] * (1.0f - mix) + delayed.getSample ((int) channel, (int) i) * mix;
        }
    }
}

void TavelinAudioProcessor::compressBlock (juce::dsp::AudioBlock<float> hostBlock)
{
    auto oversampled = oversampler->processSamplesUp (hostBlock);
    auto poisoned = false;

    // Before the first prepareToPlay the oversampler hands back an empty block.
    if (oversampled.getNumSamples() == 0)
        decayGainReduction();
    else if (getMainBusNumInputChannels() == 1 || hostBlock.getNumChannels() < 2)
        poisoned = compressMono (oversampled);
    else
        poisoned = compressMidSide (oversampled);

    oversampler->processSamplesDown (hostBlock);

    // The filters' history holds the poison too; clearing it lets the next block come out clean.
    if (poisoned)
        oversampler->reset();
}

bool TavelinAudioProcessor::compressMono (juce::dsp::AudioBlock<float> oversampled)
{
    const auto numSamples = (int) oversampled.getNumSamples();
    auto* samples = oversampled.getChannelPointer (0);

    // The cell's input waits in the scratch buffer for the meter.
    auto* input = midSideBuffer.getWritePointer (0);
    std::copy (samples, samples + numSamples, input);
    compressMeasured (input, samples, nullptr, nullptr, numSamples);

    if (oversampled.getNumChannels() >= 2)
        std::copy (samples, samples + numSamples, oversampled.getChannelPointer (1));

    return resetIfPoisoned (compressors[0], samples[numSamples - 1]);
}

// Mid and side wait in the scratch buffer while the cells write their output straight into
// the oversampled block, which is then decoded back to left and right where it lies.
bool TavelinAudioProcessor::compressMidSide (juce::dsp::AudioBlock<float> oversampled)
{
    const auto numSamples = (int) oversampled.getNumSamples();
    midSideBuffer.setSize (2, numSamples, false, false, true);

    auto* left = oversampled.getChannelPointer (0);
    auto* right = oversampled.getChannelPointer (1);
    auto* mid = midSideBuffer.getWritePointer (0);
    auto* side = midSideBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        mid[i] = (left[i] + right[i]) * midSideScale;
        side[i] = (left[i] - right[i]) * midSideScale;
    }

    compressMeasured (mid, left, side, right, numSamples);

    const auto midPoisoned = resetIfPoisoned (compressors[0], left[numSamples - 1]);
    const auto sidePoisoned = resetIfPoisoned (compressors[1], right[numSamples - 1]);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto m = left[i];
        const auto s = right[i];
        left[i] = m + s;
        right[i] = m - s;
    }

    return midPoisoned || sidePoisoned;
}

// Compresses with cell 0 (and cell 1 beside it when given its samples), as the cells'
// processSample would, and publishes cell 0's deepest reduction of the block.
void TavelinAudioProcessor::compressMeasured (const float* input, float* output,
                                              const float* sideInput, float* sideOutput, int numSamples)
{
    const auto tallied = gainTally != nullptr && numSamples <= tallyGains.getNumSamples();
    auto* midGains = tallied ? tallyGains.getWritePointer (0) : nullptr;
    auto* sideGains = tallied ? tallyGains.getWritePointer (1) : nullptr;
    const auto reachedThreshold =
        sideInput != nullptr
            ? CompressorKernel::process (compressors[0], input, output, compressors[1], sideInput, sideOutput, numSamples, midGains, sideGains)
            : CompressorKernel::process (compressors[0], input, output, numSamples, midGains);

    if (tallied)
    {
        gainTally->add (0, midGains, numSamples);
        if (sideInput != nullptr)
            gainTally->add (1, sideGains, numSamples);
    }

    // 20 * log10 is monotone over the positive floats, so the smallest |y / x| gives the same
    // deepest reduction as a logarithm per sample, at the cost of one. A block that never
    // reached the threshold has every output equal to its input: each ratio is 1 (or the
    // input is zero and counts nowhere), 0 dB or nothing at all, and the meter decays.
    // While bypassed nothing the chain does is heard, and the meter falls back as on silence.
    const auto measured = reachedThreshold && ! bypassed;
    const auto deepestDb = measured ? 20.0f * std::log10 (smallestGainRatio (input, output, numSamples)) : 0.0f;
    if (deepestDb < meterCountingLimitDb)
        gainReductionDb.store (std::isfinite (deepestDb) ? deepestDb : meterFloorDb);
    else
        decayGainReduction();
}

void TavelinAudioProcessor::decayGainReduction()
{
    auto decayed = gainReductionDb.load() * meterDecayFactor;
    if (std::abs (decayed) < meterSnapLimitDb)
        decayed = 0.0f;

    gainReductionDb.store (decayed);
}

CellSettings TavelinAudioProcessor::cellSettings() const noexcept
{
    return { controlValue (controls::threshold),
             controls::stepSetting (controls::ratio, controlValue (controls::ratio)),
             controls::stepSetting (controls::attack, controlValue (controls::attack)),
             controls::stepSetting (controls::release, controlValue (controls::release)) };
}

void TavelinAudioProcessor::updateCompressorSettings()
{
    const auto settings = cellSettings();
    for (auto& cell : compressors)
        cell.setSettings (settings);
}

// A parameter that a host sets to NaN holds it until the guard has put the default in its
// place; a block that reads it meanwhile takes the default too.
float TavelinAudioProcessor::controlValue (size_t controlIndex) const noexcept
{
    const auto* parameterId = controls::table[controlIndex].id;
    const auto value = parameterState.getRawParameterValue (parameterId)->load();
    if (std::isfinite (value))
        return value;

    const auto* parameter = parameterState.getParameter (parameterId);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

float TavelinAudioProcessor::getFilterLatencyInSamples() const noexcept
{
    return oversampler->getLatencyInSamples();
}

//==============================================================================
double TavelinAudioProcessor::getTailLengthSeconds() const
{
    const auto filterRingSamples = std::ceil (filterRingsForDelays * getFilterLatencyInSamples());
    return filterRingSamples / usableSampleRate (getSampleRate()) + envelopeRestSeconds;
}

bool TavelinAudioProcessor::acceptsMidi() const { return false; }
bool TavelinAudioProcessor::producesMidi() const { return false; }
bool TavelinAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TavelinAudioProcessor::createEditor()
{
    return new TavelinAudioProcessorEditor (*this);
}

bool TavelinAudioProcessor::hasEditor() const { return true; }

int TavelinAudioProcessor::getNumPrograms() { return 1; }
int TavelinAudioProcessor::getCurrentProgram() { return 0; }
void TavelinAudioProcessor::setCurrentProgram (int) {}

// VST3 hosts list the one program by name; a nameless program fails conformance checks.
const juce::String TavelinAudioProcessor::getProgramName (int index)
{
    return index == 0 ? "Default" : juce::String();
}

void TavelinAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TavelinAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterState.copyState();
    const auto xml = state.createXml();
    copyXmlToBinary (*xml, destData);
}

void TavelinAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = SavedState::read (data, sizeInBytes, parameterState.state.getType());
    if (! restored.isValid())
        return;

    keepParametersMissingFrom (restored);
    makeSavedValuesLegal (restored);
    parameterState.replaceState (restored);

    // While the audio thread may run it owns the cells and refreshes them from the restored
    // parameters at its next block; only an inactive processor is updated here.
    if (! isActive)
        updateCompressorSettings();
}

// Every element that a parameter binds to (the framework binds by "id", whatever the tag)
// gets the value that the parameter will take, so no text that is not a legal value reaches
// a parameter, and the next save writes what the parameters hold.
void TavelinAudioProcessor::makeSavedValuesLegal (juce::ValueTree& restored) const
{
    for (auto element : restored)
        if (const auto* parameter = parameterState.getParameter (element.getProperty (parameterIdProperty).toString()))
            element.setProperty (parameterValueProperty, legalValue (*parameter, element.getProperty (parameterValueProperty)), nullptr);
}

// A saved state that lacks a parameter leaves it where it is: its element is added behind
// the restored ones with the current value, in the order of the parameter IDs.
void TavelinAudioProcessor::keepParametersMissingFrom (juce::ValueTree& restored) const
{
    juce::StringArray ids;
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->getParameterID());

    ids.sort (false);

    for (const auto& id : ids)
    {
        if (restored.getChildWithProperty (parameterIdProperty, id).isValid())
            continue;

        juce::ValueTree element (parameterElementType);
        element.setProperty (parameterIdProperty, id, nullptr);
        element.setProperty (parameterValueProperty, parameterState.getRawParameterValue (id)->load(), nullptr);
        restored.appendChild (element, nullptr);
    }
}

//==============================================================================
bool TavelinAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    if (input != layouts.getMainOutputChannelSet())
        return false;

    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavelinAudioProcessor();
}
