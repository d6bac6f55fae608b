#include "HalfBandOversampler.h"
#include "InstructionSet.h"

#include <algorithm>

namespace
{
// Outputs computed per pass over the taps: the running sums stay in the first-level cache.
constexpr size_t tileLength = 256;

// The framework's design for each 2x stage at maximum quality, stage 1 nearest the host rate.
struct StageDesign
{
    float transitionUp, stopbandUp, transitionDown, stopbandDown;
};

StageDesign designForStage (size_t n)
{
    const auto first = n == 0 ? 0.5f : 1.0f;
    return { 0.10f * first, -90.0f + 10.0f * (float) n, 0.12f * first, -75.0f + 10.0f * (float) n };
}

juce::dsp::FIR::Coefficients<float> halfBandDesign (float transitionWidth, float stopbandDb)
{
    return *juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
}

void keepNewest (std::vector<float>& history, size_t keep, size_t consumed) noexcept
{
    std::copy (history.begin() + (std::ptrdiff_t) consumed, history.begin() + (std::ptrdiff_t) (consumed + keep), history.begin());
}

// sums[i] = (h[i] + h[i + 2j']) * tap 0 + ... over the mirrored pairs, added tap by tap from
// zero in the same order as a direct convolution, so that every sum rounds the same way. Wider
// vectors, where the processor has them (InstructionSet.h), only do more outputs at once.
forcedinline void accumulateSymmetric (const std::vector<float>& outerTaps, size_t halfLength, const float* history, float* sums, size_t numOutputs) noexcept
{
    for (size_t start = 0; start < numOutputs; start += tileLength)
    {
        const auto end = std::min (numOutputs, start + tileLength);
        std::fill (sums + start, sums + end, 0.0f);

        for (size_t j = 0; j < outerTaps.size(); ++j)
        {
            const auto tap = outerTaps[j];
            const auto* older = history + j;
            const auto* newer = history + halfLength - j;

            for (size_t i = start; i < end; ++i)
                sums[i] += (older[i] + newer[i]) * tap;
        }
    }
}
} // namespace

//==============================================================================
HalfBandOversampler::HalfBandFilter::HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& design)
    : order (design.getFilterOrder())
{
    const auto* taps = design.getRawCoefficients();
    halfLength = (order + 1) / 2;
    centreTap = taps[halfLength];

    // Every other tap but the centre is zero; the nonzero ones come in mirrored pairs.
    for (size_t k = 0; k < halfLength; k += 2)
        outerTaps.push_back (taps[k]);
}

HalfBandOversampler::Stage::Stage (size_t numChannels, float transitionUp, float stopbandUp, float transitionDown, float stopbandDown)
    : upFilter (halfBandDesign (transitionUp, stopbandUp)),
      downFilter (halfBandDesign (transitionDown, stopbandDown)),
      oddDelay (downFilter.halfLength / 2 + 1),
      upHistory (numChannels),
      downEven (numChannels),
      downOdd (numChannels),
      accumulate (VectorForms<&accumulateSymmetric>::chosen())
{
}

void HalfBandOversampler::Stage::allocate (size_t maxInputSamples)
{
    buffer.setSize ((int) upHistory.size(), (int) (maxInputSamples * 2));

    for (size_t channel = 0; channel < upHistory.size(); ++channel)
    {
        upHistory[channel].assign (upFilter.halfLength + maxInputSamples, 0.0f);
        downEven[channel].assign (downFilter.halfLength + maxInputSamples, 0.0f);
        downOdd[channel].assign (oddDelay + maxInputSamples, 0.0f);
    }

    sums.assign (maxInputSamples, 0.0f);
}

void HalfBandOversampler::Stage::reset() noexcept
{
    buffer.clear();

    for (auto* histories : { &upHistory, &downEven, &downOdd })
        for (auto& history : *histories)
            std::fill (history.begin(), history.end(), 0.0f);
}

// Output i at the higher rate: the symmetric pairs around the newest input for the even
// sample, the centre tap alone for the odd one.
void HalfBandOversampler::Stage::up (size_t channel, const float* input, size_t numInput) noexcept
{
    auto& history = upHistory[channel];
    const auto m = upFilter.halfLength;

    for (size_t i = 0; i < numInput; ++i)
        history[m + i] = 2 * input[i];

    accumulate (upFilter.outerTaps, upFilter.halfLength, history.data(), sums.data(), numInput);

    auto* output = buffer.getWritePointer ((int) channel);
    const auto* centre = history.data() + (m + 1) / 2;
    for (size_t i = 0; i < numInput; ++i)
    {
        output[2 * i] = sums[i];
        output[2 * i + 1] = centre[i] * upFilter.centreTap;
    }

    keepNewest (history, m, numInput);
}

void HalfBandOversampler::Stage::down (size_t channel, float* output, size_t numOutput) noexcept
{
    auto& even = downEven[channel];
    auto& odd = downOdd[channel];
    const auto m = downFilter.halfLength;
    const auto* input = buffer.getReadPointer ((int) channel);

    for (size_t i = 0; i < numOutput; ++i)
    {
        even[m + i] = input[2 * i];
        odd[oddDelay + i] = input[2 * i + 1];
    }

    accumulate (downFilter.outerTaps, downFilter.halfLength, even.data(), sums.data(), numOutput);

    for (size_t i = 0; i < numOutput; ++i)
        output[i] = sums[i] + odd[i] * downFilter.centreTap;

    keepNewest (even, m, numOutput);
    keepNewest (odd, oddDelay, numOutput);
}

//==============================================================================
HalfBandOversampler::HalfBandOversampler (size_t channels) : numChannels (channels)
{
    stages.reserve (numStages);
    for (size_t n = 0; n < numStages; ++n)
    {
        const auto design = designForStage (n);
        stages.emplace_back (numChannels, design.transitionUp, design.stopbandUp, design.transitionDown, design.stopbandDown);
    }
}

void HalfBandOversampler::initProcessing (size_t maxHostBlock)
{
    auto samples = maxHostBlock;
    for (auto& stage : stages)
    {
        stage.allocate (samples);
        samples *= 2;
    }

    isReady = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! isReady)
        return {};

    const auto channels = std::min (input.getNumChannels(), numChannels);
    auto samples = input.getNumSamples();

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* source = input.getChannelPointer (channel);
        auto length = samples;

        for (auto& stage : stages)
        {
            stage.up (channel, source, length);
            source = stage.buffer.getReadPointer ((int) channel);
            length *= 2;
        }
    }

    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, samples * factor);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! isReady)
        return;

    const auto channels = std::min (output.getNumChannels(), numChannels);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        auto length = output.getNumSamples() * factor / 2;

        for (auto n = stages.size() - 1; n > 0; --n)
        {
            stages[n].down (channel, stages[n - 1].buffer.getWritePointer ((int) channel), length);
            length /= 2;
        }

        stages.front().down (channel, output.getChannelPointer (channel), length);
    }
}

float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    auto latency = 0.0f;
    size_t order = 1;

    for (const auto& stage : stages)
    {
        order *= 2;
        latency += (float) (stage.upFilter.order + stage.downFilter.order) * 0.5f / (float) order;
    }

    return latency;
}
