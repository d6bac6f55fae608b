#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// The host's bypass, matched to the latency the host is told: the bypassed signal is the
// input delayed by exactly that, and the output fades to and from it. The input runs through
// the delay whether or not the host bypasses, so that the delay holds no old audio when it is
// heard.
class LatencyBypass
{
public:
    // Ready to delay blocks of up to `blockSize` samples at once, before any prepare().
    LatencyBypass (int latencySamples, int blockSize);

    void prepare (double sampleRate, int maxBlockSize);
    // The delay forgets what it holds.
    void release() noexcept;

    // Before the first prepare() nothing but the delay is ready: the host hears the input as
    // late as it was told, in blocks of any length.
    void delayOnly (juce::AudioBuffer<float>& buffer) noexcept;

    // Whether the host bypasses the block to come; the first block after prepare() starts in
    // the host's state, later changes fade.
    void follow (bool bypassedByHost) noexcept;
    bool isBypassed() const noexcept { return bypassed; }

    // The block's input delayed by the latency, in the scratch buffer; an empty block when the
    // block is longer than the scratch.
    juce::dsp::AudioBlock<float> delay (juce::dsp::AudioBlock<float> hostBlock) noexcept;
    // Leaves the chain's output alone unless the host bypasses it or a fade is under way; once
    // a fade into bypass is over the output is the delayed input, sample for sample.
    void mix (juce::dsp::AudioBlock<float> output, juce::dsp::AudioBlock<float> delayed) noexcept;

private:
    // The latest input samples, as many as the latency, wait here for the next block.
    juce::AudioBuffer<float> inputHistory;
    juce::AudioBuffer<float> delayedInput;
    // 0: the chain's output, 1: the delayed input.
    juce::SmoothedValue<float> bypassMix;
    bool bypassed = false;
    bool followed = false;
};
