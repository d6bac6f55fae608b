#include "HalfBandOversampler.h"
#include "InstructionSet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// plugin/CMakeLists.txt defines it for this file from the build option of the same name.
#ifndef TAVELIN_EXACT_FILTERS
 #error "TAVELIN_EXACT_FILTERS must be defined, 0 or 1"
#endif

namespace
{
constexpr bool frameworksOrder = TAVELIN_EXACT_FILTERS != 0;

// Host samples taken through the four stages of one direction at a time: a channel's histories
// and the outputs passed between its stages then take some 12 KiB.
constexpr size_t chunkHostSamples = 64;

// Registers whose outputs' running sums stay in them while the taps go by: half of the sixteen
// that either form has, which leaves room for the inputs and the tap.
constexpr size_t vectorsPerGroup = 8;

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

// Moves the newest `keep` inputs to the front, after `consumed` of them have been used up.
void keepNewest (std::vector<float>& history, size_t keep, size_t consumed) noexcept
{
    std::copy (history.begin() + (std::ptrdiff_t) consumed, history.begin() + (std::ptrdiff_t) (consumed + keep), history.begin());
}

//==============================================================================
// The registers of each form: four floats in SSE2, eight in AVX2. Every operation below works
// lane by lane on outputs that are independent of each other, so the width changes how many
// outputs are computed at once, never how any one of them is summed.
using Floats4 = float __attribute__ ((vector_size (16)));
using Floats8 = float __attribute__ ((vector_size (32)));
using Indices4 = std::int32_t __attribute__ ((vector_size (16)));
using Indices8 = std::int32_t __attribute__ ((vector_size (32)));

// Every function here that takes or gives a wide vector is inlined into its caller, so none
// crosses a call and the calling convention the warning speaks of never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

template <size_t lanes>
struct Lanes;

template <>
struct Lanes<4>
{
    using Floats = Floats4;
    static constexpr Indices4 firstHalves { 0, 4, 1, 5 }, secondHalves { 2, 6, 3, 7 };
    static constexpr Indices4 evens { 0, 2, 4, 6 }, odds { 1, 3, 5, 7 };
};

template <>
struct Lanes<8>
{
    using Floats = Floats8;
    static constexpr Indices8 firstHalves { 0, 8, 1, 9, 2, 10, 3, 11 }, secondHalves { 4, 12, 5, 13, 6, 14, 7, 15 };
    static constexpr Indices8 evens { 0, 2, 4, 6, 8, 10, 12, 14 }, odds { 1, 3, 5, 7, 9, 11, 13, 15 };
};

template <size_t lanes>
using Floats = typename Lanes<lanes>::Floats;

template <size_t lanes>
forcedinline Floats<lanes> load (const float* source) noexcept
{
    Floats<lanes> v;
    std::memcpy (&v, source, sizeof v);
    return v;
}

template <size_t lanes>
forcedinline void store (float* destination, Floats<lanes> v) noexcept
{
    std::memcpy (destination, &v, sizeof v);
}

//==============================================================================
// One filter's view for the loops. Each tap comes repeated across the widest register, so that
// a plain load gives it in every lane: a vector built from a float in a function not compiled
// for AVX2 would be put together lane by lane even where it is inlined into the AVX2 form.
struct Taps
{
    const float* outer; // tap j at outer[j * tapStride]
    size_t numOuter;
    size_t halfLength;
    const float* centre;
};

constexpr size_t tapStride = 8;

// sums[r] lane k = the sum over the mirrored pairs for output r * lanes + k, whose oldest input
// is history[r * lanes + k]: (older + newer) * tap, tap by tap from the outermost. In the
// framework's order each sum starts from zero; otherwise from the first product, which differs
// only where a product is -0 and every later one a zero.
template <size_t lanes, size_t count>
forcedinline void pairSums (const Taps& taps, const float* history, Floats<lanes> (&sums)[count]) noexcept
{
    const auto* newest = history + taps.halfLength;
    size_t j = 0;

    if constexpr (frameworksOrder)
    {
        for (auto& sum : sums)
            sum = Floats<lanes> {};
    }
    else
    {
        const auto tap = load<lanes> (taps.outer);
        for (size_t r = 0; r < count; ++r)
            sums[r] = (load<lanes> (history + r * lanes) + load<lanes> (newest + r * lanes)) * tap;
        j = 1;
    }

    const auto* tap = taps.outer + j * tapStride;
    const auto* older = history + j;
    const auto* newer = newest - j;

   #pragma GCC unroll 4
    for (; j < taps.numOuter; ++j, tap += tapStride, ++older, --newer)
    {
        const auto t = load<lanes> (tap);
        for (size_t r = 0; r < count; ++r)
            sums[r] += (load<lanes> (older + r * lanes) + load<lanes> (newer + r * lanes)) * t;
    }
}

// The same sum for one output, as one lane of pairSums computes it.
forcedinline float pairSum (const Taps& taps, const float* history) noexcept
{
    const auto* newest = history + taps.halfLength;
    size_t j = 0;
    float sum = 0.0f;

    if constexpr (! frameworksOrder)
    {
        sum = (history[0] + newest[0]) * taps.outer[0];
        j = 1;
    }

    for (; j < taps.numOuter; ++j)
        sum += (history[j] + newest[-(std::ptrdiff_t) j]) * taps.outer[j * tapStride];

    return sum;
}

//==============================================================================
// Up: n inputs (history[halfLength] onwards are the new ones) give 2n outputs, the symmetric
// pairs around the newest input for the even sample, the centre tap alone for the odd one.
// Outputs for a next stage are doubled as its filter takes them.
template <size_t lanes, size_t count, bool doubled>
forcedinline void upGroup (const Taps& taps, const float* history, const float* centre, float* output) noexcept
{
    Floats<lanes> sums[count];
    pairSums<lanes, count> (taps, history, sums);
    const auto centreTap = load<lanes> (taps.centre);

    for (size_t r = 0; r < count; ++r)
    {
        auto even = sums[r];
        auto odd = load<lanes> (centre + r * lanes) * centreTap;
        if constexpr (doubled)
        {
            even = 2.0f * even;
            odd = 2.0f * odd;
        }

        store<lanes> (output + 2 * r * lanes, __builtin_shuffle (even, odd, Lanes<lanes>::firstHalves));
        store<lanes> (output + 2 * r * lanes + lanes, __builtin_shuffle (even, odd, Lanes<lanes>::secondHalves));
    }
}

template <size_t lanes, bool doubled>
forcedinline void up (const Taps& taps, const float* history, size_t n, float* output) noexcept
{
    constexpr auto count = vectorsPerGroup;
    const auto* centre = history + (taps.halfLength + 1) / 2;
    size_t i = 0;

    for (; i + count * lanes <= n; i += count * lanes)
        upGroup<lanes, count, doubled> (taps, history + i, centre + i, output + 2 * i);

    for (; i + lanes <= n; i += lanes)
        upGroup<lanes, 1, doubled> (taps, history + i, centre + i, output + 2 * i);

    for (; i < n; ++i)
    {
        const auto even = pairSum (taps, history + i);
        const auto odd = centre[i] * taps.centre[0];
        output[2 * i] = doubled ? 2.0f * even : even;
        output[2 * i + 1] = doubled ? 2.0f * odd : odd;
    }
}

//==============================================================================
// Down: n outputs from the even-phase inputs' symmetric pairs and the odd-phase input oddDelay
// behind through the centre tap, added last.
template <size_t lanes, size_t count>
forcedinline void downGroup (const Taps& taps, const float* even, const float* odd, Floats<lanes> (&outputs)[count]) noexcept
{
    pairSums<lanes, count> (taps, even, outputs);
    const auto centreTap = load<lanes> (taps.centre);

    for (size_t r = 0; r < count; ++r)
        outputs[r] += load<lanes> (odd + r * lanes) * centreTap;
}

forcedinline float downOne (const Taps& taps, const float* even, const float* odd) noexcept
{
    return pairSum (taps, even) + odd[0] * taps.centre[0];
}

// Into the host's block.
template <size_t lanes>
forcedinline void downToHost (const Taps& taps, const float* even, const float* odd, size_t n, float* output) noexcept
{
    constexpr auto count = vectorsPerGroup;
    size_t i = 0;

    for (; i + count * lanes <= n; i += count * lanes)
    {
        Floats<lanes> outputs[count];
        downGroup<lanes, count> (taps, even + i, odd + i, outputs);
        for (size_t r = 0; r < count; ++r)
            store<lanes> (output + i + r * lanes, outputs[r]);
    }

    for (; i + lanes <= n; i += lanes)
    {
        Floats<lanes> outputs[1];
        downGroup<lanes, 1> (taps, even + i, odd + i, outputs);
        store<lanes> (output + i, outputs[0]);
    }

    for (; i < n; ++i)
        output[i] = downOne (taps, even + i, odd + i);
}

// Into the next stage's inputs, split into its even and odd phases (n is even).
template <size_t lanes, size_t count>
forcedinline void downGroupSplit (const Taps& taps, const float* even, const float* odd, float* nextEven, float* nextOdd) noexcept
{
    Floats<lanes> outputs[count];
    downGroup<lanes, count> (taps, even, odd, outputs);
    for (size_t r = 0; r < count; r += 2)
    {
        store<lanes> (nextEven + r / 2 * lanes, __builtin_shuffle (outputs[r], outputs[r + 1], Lanes<lanes>::evens));
        store<lanes> (nextOdd + r / 2 * lanes, __builtin_shuffle (outputs[r], outputs[r + 1], Lanes<lanes>::odds));
    }
}

template <size_t lanes>
forcedinline void downToStage (const Taps& taps, const float* even, const float* odd, size_t n, float* nextEven, float* nextOdd) noexcept
{
    constexpr auto count = vectorsPerGroup;
    size_t i = 0;

    for (; i + count * lanes <= n; i += count * lanes)
        downGroupSplit<lanes, count> (taps, even + i, odd + i, nextEven + i / 2, nextOdd + i / 2);

    for (; i + 2 * lanes <= n; i += 2 * lanes)
        downGroupSplit<lanes, 2> (taps, even + i, odd + i, nextEven + i / 2, nextOdd + i / 2);

    for (; i < n; i += 2)
    {
        nextEven[i / 2] = downOne (taps, even + i, odd + i);
        nextOdd[i / 2] = downOne (taps, even + i + 1, odd + i + 1);
    }
}

// The sixteen-fold block's samples into the last stage's even and odd phases.
template <size_t lanes>
forcedinline void split (const float* input, size_t numPairs, float* even, float* odd) noexcept
{
    size_t i = 0;
    for (; i + lanes <= numPairs; i += lanes)
    {
        const auto first = load<lanes> (input + 2 * i);
        const auto second = load<lanes> (input + 2 * i + lanes);
        store<lanes> (even + i, __builtin_shuffle (first, second, Lanes<lanes>::evens));
        store<lanes> (odd + i, __builtin_shuffle (first, second, Lanes<lanes>::odds));
    }

    for (; i < numPairs; ++i)
    {
        even[i] = input[2 * i];
        odd[i] = input[2 * i + 1];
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

    for (const auto tap : outerTaps)
        repeatedTaps.insert (repeatedTaps.end(), tapStride, tap);
    repeatedTaps.insert (repeatedTaps.end(), tapStride, centreTap);
}

HalfBandOversampler::Stage::Stage (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown)
    : upFilter (halfBandDesign (transitionUp, stopbandUp)),
      downFilter (halfBandDesign (transitionDown, stopbandDown)),
      oddDelay (downFilter.halfLength / 2 + 1)
{
}

namespace
{
template <typename Filter>
Taps tapsOf (const Filter& filter) noexcept
{
    return { filter.repeatedTaps.data(), filter.outerTaps.size(), filter.halfLength, filter.repeatedTaps.data() + filter.outerTaps.size() * tapStride };
}
} // namespace

template <size_t lanes>
forcedinline void HalfBandOversampler::raise (const Stage* stages, Histories& histories, size_t chunkLength,
                                 const float* input, size_t numInput, float* raised) noexcept
{
    for (size_t start = 0; start < numInput; start += chunkLength)
    {
        auto n = std::min (chunkLength, numInput - start);

        auto* first = histories.up[0].data() + stages[0].upFilter.halfLength;
        for (size_t i = 0; i < n; ++i)
            first[i] = 2 * input[start + i];

        for (size_t k = 0; k < numStages; ++k, n *= 2)
        {
            const auto& filter = stages[k].upFilter;
            const auto* history = histories.up[k].data();

            if (k + 1 < numStages)
                up<lanes, true> (tapsOf (filter), history, n, histories.up[k + 1].data() + stages[k + 1].upFilter.halfLength);
            else
                up<lanes, false> (tapsOf (filter), history, n, raised + start * factor);

            keepNewest (histories.up[k], filter.halfLength, n);
        }
    }
}

template <size_t lanes>
forcedinline void HalfBandOversampler::lower (const Stage* stages, Histories& histories, size_t chunkLength,
                                 const float* raised, size_t numOutput, float* output) noexcept
{
    constexpr auto last = numStages - 1;

    for (size_t start = 0; start < numOutput; start += chunkLength)
    {
        auto n = std::min (chunkLength, numOutput - start) * factor / 2;

        split<lanes> (raised + start * factor, n,
                      histories.downEven[last].data() + stages[last].downFilter.halfLength,
                      histories.downOdd[last].data() + stages[last].oddDelay);

        for (auto k = last;; --k, n /= 2)
        {
            const auto& stage = stages[k];
            const auto* even = histories.downEven[k].data();
            const auto* odd = histories.downOdd[k].data();

            if (k > 0)
                downToStage<lanes> (tapsOf (stage.downFilter), even, odd, n,
                                    histories.downEven[k - 1].data() + stages[k - 1].downFilter.halfLength,
                                    histories.downOdd[k - 1].data() + stages[k - 1].oddDelay);
            else
                downToHost<lanes> (tapsOf (stage.downFilter), even, odd, n, output + start);

            keepNewest (histories.downEven[k], stage.downFilter.halfLength, n);
            keepNewest (histories.downOdd[k], stage.oddDelay, n);

            if (k == 0)
                break;
        }
    }
}

//==============================================================================
HalfBandOversampler::HalfBandOversampler (size_t channels)
    : numChannels (channels),
      histories (channels),
      raiseForm (VectorForms<&raise<4>, &raise<8>>::chosen()),
      lowerForm (VectorForms<&lower<4>, &lower<8>>::chosen())
{
    stages.reserve (numStages);
    for (size_t n = 0; n < numStages; ++n)
    {
        const auto design = designForStage (n);
        stages.emplace_back (design.transitionUp, design.stopbandUp, design.transitionDown, design.stopbandDown);
    }
}

void HalfBandOversampler::initProcessing (size_t maxHostBlock)
{
    chunkLength = std::clamp (maxHostBlock, (size_t) 1, chunkHostSamples);
    raisedBlock.setSize ((int) numChannels, (int) (maxHostBlock * factor));

    for (auto& channel : histories)
        for (size_t k = 0; k < numStages; ++k)
        {
            const auto newInputs = chunkLength << k;
            channel.up[k].assign (stages[k].upFilter.halfLength + newInputs, 0.0f);
            channel.downEven[k].assign (stages[k].downFilter.halfLength + newInputs, 0.0f);
            channel.downOdd[k].assign (stages[k].oddDelay + newInputs, 0.0f);
        }

    isReady = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    raisedBlock.clear();

    for (auto& channel : histories)
        for (auto* phase : { &channel.up, &channel.downEven, &channel.downOdd })
            for (auto& history : *phase)
                std::fill (history.begin(), history.end(), 0.0f);
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! isReady)
        return {};

    const auto channels = std::min (input.getNumChannels(), numChannels);
    const auto samples = input.getNumSamples();

    for (size_t channel = 0; channel < channels; ++channel)
        raiseForm (stages.data(), histories[channel], chunkLength, input.getChannelPointer (channel), samples,
                   raisedBlock.getWritePointer ((int) channel));

    return juce::dsp::AudioBlock<float> (raisedBlock).getSubBlock (0, samples * factor);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! isReady)
        return;

    const auto channels = std::min (output.getNumChannels(), numChannels);

    for (size_t channel = 0; channel < channels; ++channel)
        lowerForm (stages.data(), histories[channel], chunkLength, raisedBlock.getReadPointer ((int) channel),
                   output.getNumSamples(), output.getChannelPointer (channel));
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

bool HalfBandOversampler::sumsInFrameworksOrder() noexcept
{
    return frameworksOrder;
}
