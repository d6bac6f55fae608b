#include "LatencyBypass.h"

#include <BlockPieces.h>

#include <algorithm>
#include <utility>

namespace
{
// Mono or stereo, whatever layout the processor was prepared in.
constexpr auto scratchChannels = 2;

// The fade lasts 10 ms, as consoles and hosts fade their own bypass. The two signals lie
// within 0.125 sample of each other, so an equal-gain fade neither combs nor dips, and in
// 10 ms even the largest level difference between them (24 dB of makeup, not compressed)
// moves the output by less per sample than a tone of 20 Hz or more moves itself: no click.
constexpr auto crossfadeSeconds = 0.01;
constexpr auto chainOutput = 0.0f;
constexpr auto delayedInputOnly = 1.0f;
} // namespace

LatencyBypass::LatencyBypass (int latencySamples, int blockSize)
{
    inputHistory.setSize (scratchChannels, latencySamples);
    inputHistory.clear();
    delayedInput.setSize (scratchChannels, blockSize);
}

void LatencyBypass::prepare (double sampleRate, int maxBlockSize)
{
    inputHistory.clear();
    delayedInput.setSize (scratchChannels, maxBlockSize);
    bypassMix.reset (sampleRate, crossfadeSeconds);
    followed = false;
}

void LatencyBypass::release() noexcept
{
    inputHistory.clear();
}

void LatencyBypass::delayOnly (juce::AudioBuffer<float>& buffer) noexcept
{
    forEachPiece (buffer, (size_t) delayedInput.getNumSamples(), [this] (juce::dsp::AudioBlock<float> piece)
                  { piece.copyFrom (delay (piece)); });
}

void LatencyBypass::follow (bool bypassedByHost) noexcept
{
    bypassed = bypassedByHost;
    const auto target = bypassed ? delayedInputOnly : chainOutput;

    if (std::exchange (followed, true))
        bypassMix.setTargetValue (target);
    else
        bypassMix.setCurrentAndTargetValue (target);
}

juce::dsp::AudioBlock<float> LatencyBypass::delay (juce::dsp::AudioBlock<float> hostBlock) noexcept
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

void LatencyBypass::mix (juce::dsp::AudioBlock<float> output, juce::dsp::AudioBlock<float> delayed) noexcept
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
        const auto mixed = bypassMix.getNextValue();
        for (size_t channel = 0; channel < delayed.getNumChannels(); ++channel)
        {
            auto* samples = output.getChannelPointer (channel);
            samples[i] = samples[i] * (1.0f - mixed) + delayed.getSample ((int) channel, (int) i) * mixed;
        }
    }
}
