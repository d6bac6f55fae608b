/*
 * Builds test signals and buffers, drives a TavelinAudioProcessor or any AudioProcessor through
 * host-sized blocks, and judges output against the same chain built on the framework's objects.
 * The signals helpers are pure functions over vectors and buffers. The fixtures and hosts loops
 * call processBlock on successive slices of one caller-owned buffer, in place, so each call sees
 * the next stretch of samples. frameworkChain chooses exact or tolerant comparison from two
 * queries on CompressorKernel and HalfBandOversampler, and cells compares a cell's derived
 * constants with those of a freshly prepared cell.
 */
#include "Signals.h"

#include <CompressorKernel.h>
#include <HalfBandOversampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace signals
{
// The phase comes from the sample index in double precision rather than a running sum, so it does
// not drift over long signals; sample 0 is always 0.
std::vector<float> sine (double sampleRate, double frequency, float peak, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = peak * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

    return samples;
}

// The same seed always gives the same sequence; nextFloat's [0, 1) maps to [-1, 1), so samples lie
// in [-peak, peak).
std::vector<float> noise (float peak, int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) numSamples);
    for (auto& sample : samples)
        sample = peak * (random.nextFloat() * 2.0f - 1.0f);

    return samples;
}

juce::AudioBuffer<float> buffer (const std::vector<float>& samples, int numChannels)
{
    juce::AudioBuffer<float> result (numChannels, (int) samples.size());
    for (int channel = 0; channel < numChannels; ++channel)
        result.copyFrom (channel, 0, samples.data(), (int) samples.size());

    return result;
}

juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> result (2, (int) left.size());
    result.copyFrom (0, 0, left.data(), (int) left.size());
    result.copyFrom (1, 0, right.data(), (int) right.size());
    return result;
}

// memcmp compares bit patterns, so NaNs with equal bits match while +0 and -0 differ, unlike a
// comparison with ==.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// Only getNumSamples() - delay samples are copied, so the last `delay` input samples are dropped;
// delay must lie in [0, numSamples]. For 10 samples delayed by 3, result[3..9] holds buffer[0..6].
juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& buffer, int delay)
{
    juce::AudioBuffer<float> result (buffer.getNumChannels(), buffer.getNumSamples());
    result.clear();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        result.copyFrom (channel, delay, buffer, channel, 0, buffer.getNumSamples() - delay);

    return result;
}

// Expects 0 <= start <= end <= the buffer's length.
juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    juce::AudioBuffer<float> result (buffer.getNumChannels(), end - start);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        result.copyFrom (channel, 0, buffer, channel, start, end - start);

    return result;
}

// An end below zero means the end of the buffer; getMagnitude gives the largest absolute sample
// over [start, end).
float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    if (end < 0)
        end = buffer.getNumSamples();

    return buffer.getMagnitude (channel, start, end - start);
}
// Steps are taken only within the range, starting at start + 1, so the step into `start` from the
// sample before it is not counted; a range of zero or one sample gives 0.
float largestStep (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    end = end < 0 ? buffer.getNumSamples() : end;
    auto largest = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = start + 1; i < end; ++i)
            largest = juce::jmax (largest, std::abs (buffer.getSample (channel, i) - buffer.getSample (channel, i - 1)));

    return largest;
}
} // namespace signals

namespace fixtures
{
// The layout is set before the rate and prepareToPlay so that preparation sees the mono channel
// count; otherwise the processor keeps its default layout.
std::unique_ptr<TavelinAudioProcessor> preparedProcessor (double sampleRate, int blockSize, bool mono)
{
    auto processor = std::make_unique<TavelinAudioProcessor>();
    if (mono)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        processor->setBusesLayout (layout);
    }

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

// `value` is in the parameter's own units and is converted to the normalised 0..1 range before
// being sent on.
void setParameter (TavelinAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void processInBlocks (TavelinAudioProcessor& processor,
                      juce::AudioBuffer<float>& audio,
                      const std::vector<int>& blockLengths,
                      const std::function<void (float)>& onBlock)
{
    juce::MidiBuffer midi;
    size_t next = 0;

    // Every length must be positive, or start never advances. Lengths {3, 5} over 10 samples give
    // blocks of 3, 5 and then 2.
    for (int start = 0; start < audio.getNumSamples();)
    {
        // The last block is clipped to what remains, and the cycle index advances regardless.
        const auto length = juce::jmin (blockLengths[next], audio.getNumSamples() - start);
        next = (next + 1) % blockLengths.size();

        // This buffer refers to audio's own channel pointers offset by start, so processing writes
        // the result back into `audio` in place.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processor.processBlock (block, midi);
        start += length;

        // The meter is read after each block, so onBlock sees the gain reduction left by that
        // block.
        if (onBlock)
            onBlock (processor.gainReductionDb.load());
    }
}

juce::MemoryBlock savedState (TavelinAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}
} // namespace fixtures

namespace hosts
{
void processInBlocks (juce::AudioProcessor& processor,
                      juce::AudioBuffer<float>& audio,
                      int blockSize,
                      const std::function<void (int)>& beforeBlock)
{
    juce::MidiBuffer midi;
    // index counts blocks from 0; the final block is shortened to the remaining samples.
    for (int start = 0, index = 0; start < audio.getNumSamples(); start += blockSize, ++index)
    {
        if (beforeBlock)
            beforeBlock (index);

        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        juce::jmin (blockSize, audio.getNumSamples() - start));
        processor.processBlock (block, midi);
    }
}

// A 0.5 impulse at sample 0 on both channels, followed by silence, runs through four blocks; the
// result is the index in channel 0 of the largest magnitude. max_element returns the first of
// equal maxima, and a delay of 4 * blockSize or more cannot be seen.
int impulseDelay (juce::AudioProcessor& processor, int blockSize)
{
    juce::AudioBuffer<float> audio (2, blockSize * 4);
    audio.clear();
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        audio.setSample (channel, 0, 0.5f);

    processInBlocks (processor, audio, blockSize);

    const auto* samples = audio.getReadPointer (0);
    const auto loudest = std::max_element (samples, samples + audio.getNumSamples(),
                                           [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return (int) (loudest - samples);
}
} // namespace hosts

namespace frameworkChain
{
namespace
{
// 2^-20 is about 9.5e-7 of full scale.
constexpr auto audioTolerance = 1.0f / (1 << 20); // of full scale
constexpr auto meterToleranceDb = 0.001f;

// Bit for bit where both the cells' gains and the filters' sums are the framework's.
bool chainIsTheFrameworks()
{
    return CompressorKernel::gainsAreTheLibraryPowers() && HalfBandOversampler::sumsInFrameworksOrder();
}
} // namespace

::testing::AssertionResult audioMatches (const juce::AudioBuffer<float>& actual,
                                         const juce::AudioBuffer<float>& expected,
                                         float makeupGain)
{
    if (signals::bitIdentical (actual, expected))
        return ::testing::AssertionSuccess();

    // When the chain is meant to be the framework's own, any difference at all counts as a
    // failure.
    if (chainIsTheFrameworks())
        return ::testing::AssertionFailure() << "not bit for bit the framework chain's output";

    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure() << "the buffers differ in size";

    // Makeup gain scales any difference in the gain stage, so the tolerance scales with it: a
    // makeup of 2 allows 2^-19.
    const auto tolerance = audioTolerance * makeupGain;
    for (int channel = 0; channel < actual.getNumChannels(); ++channel)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto a = actual.getSample (channel, i), e = expected.getSample (channel, i);
            // An expected NaN needs a NaN, an expected infinity needs exact equality because the
            // difference of two infinities is NaN, and a finite value needs to lie within the
            // tolerance.
            const auto alike = std::isnan (e) ? std::isnan (a) : std::isfinite (e) ? std::abs (a - e) <= tolerance : a == e;
            if (! alike)
                return ::testing::AssertionFailure() << "channel " << channel << ", sample " << i << ": " << a
                                                     << " where the framework chain gives " << e;
        }

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult meterMatches (float actualDb, float expectedDb)
{
    const auto tolerance = chainIsTheFrameworks() ? 0.0f : meterToleranceDb;
    // The equality test comes first so that equal infinities pass, since their difference would be
    // NaN.
    if (actualDb == expectedDb || std::abs (actualDb - expectedDb) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "meter " << actualDb << " dB where the framework chain gives " << expectedDb << " dB";
}
} // namespace frameworkChain

namespace cells
{
::testing::AssertionResult haveSameConstants (const CompressorCell& cell, const CellSettings& settings, double sampleRate)
{
    CompressorCell expected;
    expected.prepare (sampleRate, 16);
    expected.setSettings (settings);

    const auto& a = cell.getConstants();
    const auto& b = expected.getConstants();
    const float actual[] = { a.threshold, a.thresholdInverse, a.ratioInverse, a.attackCoefficient, a.releaseCoefficient };
    const float wanted[] = { b.threshold, b.thresholdInverse, b.ratioInverse, b.attackCoefficient, b.releaseCoefficient };
    // memcmp over the float arrays compares bits, so -0 against +0, or NaNs with different
    // payloads, fail even where == might say otherwise.
    if (std::memcmp (actual, wanted, sizeof actual) != 0)
        return ::testing::AssertionFailure() << "the cell's constants are not those of threshold " << settings.thresholdDb << " dB, ratio "
                                             << settings.ratio << ", attack " << settings.attackMs << " ms, release "
                                             << settings.releaseMs << " ms at " << sampleRate << " Hz";

    return ::testing::AssertionSuccess();
}
} // namespace cells
