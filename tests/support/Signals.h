#pragma once

#include <PluginProcessor.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace signals
{
// One channel of a sine at the given frequency and peak level.
std::vector<float> sine (double sampleRate, double frequency, float peak, int numSamples);

// Reproducible white noise with the given peak level.
std::vector<float> noise (float peak, int numSamples, juce::int64 seed = 1);

// A buffer whose every channel holds the given samples.
juce::AudioBuffer<float> buffer (const std::vector<float>& samples, int numChannels);

// A stereo buffer from two channels.
juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right);

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// The buffer's samples later by `delay` samples, silence before them, at the same length.
juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& buffer, int delay);

// Samples [start, end) of every channel, as a buffer of their own.
juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int start, int end);

float peak (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int end = -1);

// The largest change from one sample to the next in any channel, over [start, end).
float largestStep (const juce::AudioBuffer<float>& buffer, int start = 0, int end = -1);
} // namespace signals

namespace fixtures
{
// A processor prepared as a host would prepare it, in stereo or mono.
std::unique_ptr<TavelinAudioProcessor> preparedProcessor (double sampleRate, int blockSize, bool mono = false);

void setParameter (TavelinAudioProcessor& processor, const char* id, float value);

// Runs the whole buffer through the processor in host blocks of the given lengths, cycling
// through them; the meter value after each block goes to onBlock when given.
void processInBlocks (TavelinAudioProcessor& processor,
                      juce::AudioBuffer<float>& audio,
                      const std::vector<int>& blockLengths,
                      const std::function<void (float gainReductionDb)>& onBlock = {});

juce::MemoryBlock savedState (TavelinAudioProcessor& processor);
} // namespace fixtures

namespace hosts
{
// Runs the whole buffer through a prepared plug-in, hosted or not, in blocks of `blockSize`;
// beforeBlock, when given, is called with each block's index before it is processed.
void processInBlocks (juce::AudioProcessor& processor,
                      juce::AudioBuffer<float>& audio,
                      int blockSize,
                      const std::function<void (int block)>& beforeBlock = {});

// How many samples after an impulse at the start the plug-in's output is loudest.
int impulseDelay (juce::AudioProcessor& processor, int blockSize);
} // namespace hosts

namespace frameworkChain
{
// The processor's output against the same chain on the framework's objects. Bit for bit
// where the cells' gains are the C library's powf (CompressorKernel::gainsAreTheLibraryPowers) and
// the filters sum in the framework's order (HalfBandOversampler::sumsInFrameworksOrder);
// otherwise (the kernel's own power, within one unit in the last place of powf, or the
// filters' own order) every sample lies within 2^-20 of full scale, times the makeup gain, of
// the framework's.
::testing::AssertionResult audioMatches (const juce::AudioBuffer<float>& actual,
                                         const juce::AudioBuffer<float>& expected,
                                         float makeupGain);

// The meter likewise: bit for bit, or within 0.001 dB.
::testing::AssertionResult meterMatches (float actualDb, float expectedDb);
} // namespace frameworkChain

namespace cells
{
// Whether the cell holds the constants that a cell given these settings and prepared at this
// rate holds, bit for bit.
::testing::AssertionResult haveSameConstants (const CompressorCell& cell, const CellSettings& settings, double sampleRate);
} // namespace cells
