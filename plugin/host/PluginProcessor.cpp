#include "PluginProcessor.h"
#include "Controls.h"
#include "ParameterTree.h"
#include "PluginEditor.h"

#include <BlockPieces.h>
#include <GainReduction.h>

#include <cmath>

namespace
{
// What prepareToPlay falls back on when a host announces a block size or rate that cannot be
// right. Longer blocks than the engine takes are processed in pieces.
constexpr auto fallbackBlockSize = 512;
constexpr auto fallbackSampleRate = 44100.0;

// What hosts that stop processing on silence wait for, so that they find the chain at rest
// when the audio resumes instead of replaying its old state: the linear-phase filters ring for
// twice their delay after an impulse, and the envelope falls by 54.6 dB (a factor of e^(2 pi))
// in each release time. Twice the slowest release leaves it 109 dB down, where what it still
// holds changes the resumed output by less than a 16-bit step.
constexpr auto filterRingsForDelays = 2.0f;
constexpr auto envelopeRestSeconds = 2.0 * controls::releaseStepsMs.settings.back() / 1000.0;

double usableSampleRate (double announcedRate) noexcept
{
    return announcedRate > 0.0 && std::isfinite (announcedRate) ? announcedRate : fallbackSampleRate;
}

// The filters' delay is the same number of host samples at every rate. Hosts may ask for it
// before they activate the plug-in: they are told its whole part from the start, and the
// bypassed signal is delayed by exactly that.
int reportedLatency (const CompressionEngine& engine) noexcept
{
    return juce::roundToInt (engine.getLatencyInSamples());
}
} // namespace

TavelinAudioProcessor::TavelinAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Main", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Main", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "Parameters", parameterTree::createLayout()),
      bypass (reportedLatency (engine), fallbackBlockSize)
{
    setLatencySamples (reportedLatency (engine));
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
    const auto samplesPerBlock = announcedBlockSize > 0 ? juce::jmin (announcedBlockSize, CompressionEngine::largestBlockSize)
                                                        : fallbackBlockSize;

    engine.prepare (sampleRate, samplesPerBlock);
    bypass.prepare (sampleRate, samplesPerBlock);
    meter.rest();
    preparedBlockSize = samplesPerBlock;
    isActive = true;
}

void TavelinAudioProcessor::releaseResources()
{
    isActive = false;
    engine.release();
    bypass.release();
    meter.rest();
}

void TavelinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void TavelinAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (preparedBlockSize == 0)
        bypass.delayOnly (buffer);
    else
        process (buffer, true);
}

// The chain runs whether or not the host bypasses it, so that it holds no old state when it
// is heard again; while bypassed nothing it does is heard, and the meter falls back as on
// silence. A host that sends more than it announced gets its block in prepared-size pieces
// instead of overrunning the oversampler.
void TavelinAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = (size_t) buffer.getNumSamples();
    if (numSamples == 0)
        return;

    parameterGuard.announceCorrections();
    engine.takeControls (parameterTree::engineControls (parameterState));
    bypass.follow (bypassedByHost);

    const auto mono = getMainBusNumInputChannels() == 1;
    const auto pieceSize = preparedBlockSize > 0 ? (size_t) preparedBlockSize : numSamples;
    // The meter shows the host block's deepest reduction, once, however many pieces it took.
    std::optional<float> deepest;
    forEachPiece (buffer, pieceSize, [this, mono, &deepest] (juce::dsp::AudioBlock<float> piece)
                  {
                      const auto delayed = bypass.delay (piece);
                      deepest = gainReduction::deeper (deepest, engine.process (piece, mono, ! bypass.isBypassed()));
                      bypass.mix (piece, delayed);
                  });
    meter.show (deepest);
}

void TavelinAudioProcessor::updateCompressorSettings()
{
    engine.setSettings (parameterTree::engineControls (parameterState).cells);
}

float TavelinAudioProcessor::getFilterLatencyInSamples() const noexcept
{
    return engine.getLatencyInSamples();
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
    parameterTree::saveState (parameterState, destData);
}

void TavelinAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! parameterTree::restoreState (parameterState, data, sizeInBytes))
        return;

    // While the audio thread may run it owns the cells and refreshes them from the restored
    // parameters at its next block; only an inactive processor is updated here.
    if (! isActive)
        updateCompressorSettings();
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
