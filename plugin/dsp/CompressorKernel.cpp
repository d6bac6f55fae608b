#include "CompressorKernel.h"
#include "GainPower.h"
#include "InstructionSet.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
 #define TAVELIN_PACKED_ENVELOPES 1
#else
 #define TAVELIN_PACKED_ENVELOPES 0
#endif

namespace
{
using Cell = CompressorCell;

// The glide's correction for each sample of a block: 1 once it is over.
float correctionFor (const Cell::Glide& glide, int sample) noexcept
{
    return glide.correctionAt (glide.elapsed + sample / glide.samplesPerStep);
}

#if ! TAVELIN_PACKED_ENVELOPES
// Without SSE2 the cells run one sample at a time.
bool processByCell (Cell& cell, const float* input, float* output, int numSamples, float* gains) noexcept
{
    auto changed = cell.getGlide().isRunning();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto correction = correctionFor (cell.getGlide(), i);
        output[i] = cell.processSample (input[i], correction);
        changed = changed || ! (cell.getEnvelope() < cell.getConstants().threshold);
        if (gains != nullptr)
            gains[i] = cell.appliedGain (correction);
    }

    cell.advanceGlide (numSamples);
    return changed;
}
#else
//==============================================================================
// The envelopes are computed, and compared with the threshold, four samples at a time.
constexpr int groupLength = 4;
// A group's gains are computed this many groups after its envelopes, in the same loop: the
// recursion, which waits on its own latency, and the power functions, which are independent
// of each other and of it, then run side by side.
constexpr int gainLag = 8;
// Groups whose pending state is remembered: a power of two above the lag.
constexpr int ringSize = 16;
static_assert (ringSize > gainLag && (ringSize & (ringSize - 1)) == 0);

// How many doubles the power function works on at once: what an SSE2 register holds in the
// narrow form, an AVX2 register in the wide one.
constexpr int narrowLanes = 2;
constexpr int wideLanes = 4;

// Both cells' envelopes in one register, first cell in lanes 0 and 2, second in 1 and 3:
// one step of the recursion advances both. Each lane computes what the framework's
// BallisticsFilter<float>::processSample computes for channel 0 at the peak level type:
// level = |x|; coefficient = level > envelope ? attack : release;
// envelope = level + coefficient * (envelope - level).
struct PackedEnvelopes
{
    __m128 attack, release, value;

    static __m128 pair (float first, float second) noexcept { return _mm_setr_ps (first, second, first, second); }

    // level: (|x| of the first cell, of the second, the first, the second).
    __m128 next (__m128 level) noexcept
    {
        // Chosen lane by lane; a comparison with a NaN is false, as for scalar floats.
        const auto coefficient = level > value ? attack : release;
        value = _mm_add_ps (level, _mm_mul_ps (coefficient, _mm_sub_ps (value, level)));
        return value;
    }
};

__m128 absolute (__m128 x) noexcept
{
    return _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
}

// The gains' powers: pow (base, exponent) for each of four bases.
#if TAVELIN_STD_POW
// The C library's, as the framework's cell calls it.
template <int>
class GainPower
{
public:
    explicit GainPower (float e) noexcept : exponent (e) {}

    __m128 operator() (__m128 bases) const noexcept
    {
        alignas (16) float powers[groupLength];
        _mm_store_ps (powers, bases);
        for (auto& x : powers)
            x = std::pow (x, exponent);
        return _mm_load_ps (powers);
    }

private:
    float exponent;
};
#else
// The kernel's own, within one unit in the last place of the C library's.
template <int lanes>
class GainPower
{
public:
    explicit GainPower (float exponent) noexcept : power (exponent) {}

    __m128 operator() (__m128 bases) const noexcept { return (__m128) power ((gainPower::Floats) bases); }

private:
    gainPower::Power<lanes> power;
};
#endif

// One cell's samples and what the gain stage needs of it.
template <bool gliding>
struct CellRun
{
    const float* input;
    float* output;
    float* gains; // where the applied gains go, if anywhere
    float threshold, thresholdInverse, gainExponent;
    Cell::Glide glide;
    // Whether each of the latest groups holds envelopes that wait for their gains.
    bool pending[ringSize];
    bool changed;

    CellRun (const Cell& cell, const float* in, float* out, float* appliedGains) noexcept
        : input (in), output (out), gains (appliedGains),
          threshold (cell.getConstants().threshold),
          thresholdInverse (cell.getConstants().thresholdInverse),
          gainExponent (cell.getConstants().gainExponent()),
          glide (cell.getGlide()),
          pending {}, changed (gliding && glide.isRunning())
    {
    }

    static __m128 select (__m128 mask, __m128 ifSet, __m128 otherwise) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, ifSet), _mm_andnot_ps (mask, otherwise));
    }

    // Four outputs, and the gains that they are their inputs times.
    struct Finished
    {
        __m128 outputs, gains;
    };

    // The rest of Compressor<float>::processSample once the envelopes are known. Below the
    // threshold the framework's cell, as the Release build compiles it, returns the input
    // itself: the compiler folds the gain of 1 times the input into the input. The kernel
    // does the same. A real product would differ only for a denormal input while
    // denormals are flushed (1 * x is then the zero of x's sign, which every later operation
    // reads x as anyway); inside processBlock no denormal reaches the cells.
    //
    // While gliding, the gain (1 below the threshold) is multiplied by its correction and held
    // at or below 1; a NaN gain stays NaN (MINPS passes on its second operand). Samples whose
    // correction is 1 come out as without a glide.
    Finished finish (__m128 envelopes, __m128 x, __m128 gainsAbove, [[maybe_unused]] __m128 corrections) const noexcept
    {
        const auto one = _mm_set1_ps (1.0f);
        const auto below = _mm_cmplt_ps (envelopes, _mm_set1_ps (threshold));
        const Finished plain { select (below, x, _mm_mul_ps (gainsAbove, x)), select (below, one, gainsAbove) };
        if constexpr (! gliding)
            return plain;

        const auto settled = _mm_cmpeq_ps (corrections, one);
        const auto corrected = _mm_min_ps (one, _mm_mul_ps (plain.gains, corrections));
        return { select (settled, plain.outputs, _mm_mul_ps (corrected, x)), select (settled, plain.gains, corrected) };
    }

    // The corrections of the four samples from i on; none without a glide.
    __m128 correctionsAt (int i) const noexcept
    {
        if constexpr (gliding)
            return _mm_setr_ps (correctionFor (glide, i), correctionFor (glide, i + 1), correctionFor (glide, i + 2), correctionFor (glide, i + 3));
        else
            return _mm_set1_ps (1.0f);
    }

    // The powers' bases: envelope * thresholdInverse.
    __m128 basesFor (__m128 envelopes) const noexcept { return _mm_mul_ps (envelopes, _mm_set1_ps (thresholdInverse)); }

    // The four envelopes of a group: a group wholly below the threshold (and, while gliding,
    // with no correction below 1) is its input; any other keeps its envelopes in the output
    // until finishGroup.
    void takeGroup (int group, __m128 envelopes) noexcept
    {
        const auto i = group * groupLength;
        auto untouched = _mm_movemask_ps (_mm_cmplt_ps (envelopes, _mm_set1_ps (threshold))) == 0xf;
        if constexpr (gliding)
            untouched = untouched && _mm_movemask_ps (_mm_cmplt_ps (correctionsAt (i), _mm_set1_ps (1.0f))) == 0;

        _mm_storeu_ps (output + i, untouched ? _mm_loadu_ps (input + i) : envelopes);
        pending[group & (ringSize - 1)] = ! untouched;
        if (untouched && gains != nullptr)
            _mm_storeu_ps (gains + i, _mm_set1_ps (1.0f));
    }

    template <typename Power>
    void finishGroup (int group, const Power& power) noexcept
    {
        if (! pending[group & (ringSize - 1)])
            return;

        changed = true;
        const auto i = group * groupLength;
        const auto envelopes = _mm_loadu_ps (output + i);
        const auto x = _mm_loadu_ps (input + i);
        const auto finished = finish (envelopes, x, power (basesFor (envelopes)), correctionsAt (i));
        _mm_storeu_ps (output + i, finished.outputs);
        if (gains != nullptr)
            _mm_storeu_ps (gains + i, finished.gains);
    }

    // A sample past the last whole group.
    template <typename Power>
    void takeSingle (int i, float envelope, const Power& power) noexcept
    {
        changed = changed || ! (envelope < threshold);
        const auto envelopes = _mm_set1_ps (envelope);
        const auto x = _mm_set1_ps (input[i]);
        const auto finished = finish (envelopes, x, power (basesFor (envelopes)), _mm_set1_ps (correctionFor (glide, i)));
        output[i] = _mm_cvtss_f32 (finished.outputs);
        if (gains != nullptr)
            gains[i] = _mm_cvtss_f32 (finished.gains);
    }
};

// The kernel proper, for one cell (its lanes then doubled) or two.
template <bool twoCells, int lanes, bool gliding>
forcedinline bool processPacked (Cell& firstCell, const float* firstInput, float* firstOutput, float* firstGains,
                                 Cell& secondCell, const float* secondInput, float* secondOutput, float* secondGains,
                                 int numSamples) noexcept
{
    CellRun<gliding> first (firstCell, firstInput, firstOutput, firstGains);
    CellRun<gliding> second (secondCell, secondInput, secondOutput, secondGains);
    const auto& a = firstCell.getConstants();
    const auto& b = secondCell.getConstants();
    PackedEnvelopes envelopes { PackedEnvelopes::pair (a.attackCoefficient, b.attackCoefficient),
                                PackedEnvelopes::pair (a.releaseCoefficient, b.releaseCoefficient),
                                PackedEnvelopes::pair (firstCell.getEnvelope(), secondCell.getEnvelope()) };
    const GainPower<lanes> firstPower (first.gainExponent), secondPower (second.gainExponent);

    const auto numGroups = numSamples / groupLength;
    for (int group = 0; group < numGroups; ++group)
    {
        const auto i = group * groupLength;
        const auto x = absolute (_mm_loadu_ps (first.input + i));
        const auto y = twoCells ? absolute (_mm_loadu_ps (second.input + i)) : x;
        const auto low = _mm_unpacklo_ps (x, y);  // x0 y0 x1 y1
        const auto high = _mm_unpackhi_ps (x, y); // x2 y2 x3 y3

        const auto e0 = envelopes.next (_mm_movelh_ps (low, low));
        const auto e1 = envelopes.next (_mm_movehl_ps (low, low));
        const auto e2 = envelopes.next (_mm_movelh_ps (high, high));
        const auto e3 = envelopes.next (_mm_movehl_ps (high, high));

        const auto e01 = _mm_movelh_ps (e0, e1); // x0 y0 x1 y1
        const auto e23 = _mm_movelh_ps (e2, e3); // x2 y2 x3 y3
        first.takeGroup (group, _mm_shuffle_ps (e01, e23, _MM_SHUFFLE (2, 0, 2, 0)));
        if (twoCells)
            second.takeGroup (group, _mm_shuffle_ps (e01, e23, _MM_SHUFFLE (3, 1, 3, 1)));

        if (group >= gainLag)
        {
            first.finishGroup (group - gainLag, firstPower);
            if (twoCells)
                second.finishGroup (group - gainLag, secondPower);
        }
    }

    for (auto group = std::max (0, numGroups - gainLag); group < numGroups; ++group)
    {
        first.finishGroup (group, firstPower);
        if (twoCells)
            second.finishGroup (group, secondPower);
    }

    for (auto i = numGroups * groupLength; i < numSamples; ++i)
    {
        const auto x = std::abs (first.input[i]);
        const auto y = twoCells ? std::abs (second.input[i]) : x;
        const auto e = envelopes.next (PackedEnvelopes::pair (x, y));
        first.takeSingle (i, _mm_cvtss_f32 (e), firstPower);
        if (twoCells)
            second.takeSingle (i, _mm_cvtss_f32 (_mm_shuffle_ps (e, e, _MM_SHUFFLE (1, 1, 1, 1))), secondPower);
    }

    firstCell.setEnvelope (_mm_cvtss_f32 (envelopes.value));
    firstCell.advanceGlide (numSamples);
    if (twoCells)
    {
        secondCell.setEnvelope (_mm_cvtss_f32 (_mm_shuffle_ps (envelopes.value, envelopes.value, _MM_SHUFFLE (1, 1, 1, 1))));
        secondCell.advanceGlide (numSamples);
    }

    return first.changed;
}

// Where the processor has AVX2 the kernel runs in a form compiled for it (InstructionSet.h),
// whose choice of coefficient is one blend instruction instead of three logical ones and
// whose power function fills registers twice as wide.
template <bool twoCells, bool gliding>
using PackedForms = VectorForms<&processPacked<twoCells, narrowLanes, gliding>, &processPacked<twoCells, wideLanes, gliding>>;

template <bool twoCells>
bool processPackedForm (Cell& firstCell, const float* firstInput, float* firstOutput, float* firstGains,
                        Cell& secondCell, const float* secondInput, float* secondOutput, float* secondGains,
                        int numSamples) noexcept
{
    const auto gliding = firstCell.getGlide().isRunning() || (twoCells && secondCell.getGlide().isRunning());
    const auto form = gliding ? PackedForms<twoCells, true>::chosen() : PackedForms<twoCells, false>::chosen();
    return form (firstCell, firstInput, firstOutput, firstGains, secondCell, secondInput, secondOutput, secondGains, numSamples);
}
#endif
} // namespace

//==============================================================================
bool CompressorKernel::gainsAreTheLibraryPowers() noexcept
{
   #if TAVELIN_STD_POW || ! TAVELIN_PACKED_ENVELOPES
    return true;
   #else
    return false;
   #endif
}

bool CompressorKernel::process (Cell& cell, const float* input, float* output, int numSamples, float* gains) noexcept
{
    jassert (input + numSamples <= output || output + numSamples <= input);

   #if TAVELIN_PACKED_ENVELOPES
    return processPackedForm<false> (cell, input, output, gains, cell, input, output, nullptr, numSamples);
   #else
    return processByCell (cell, input, output, numSamples, gains);
   #endif
}

bool CompressorKernel::process (Cell& first, const float* firstInput, float* firstOutput,
                                Cell& second, const float* secondInput, float* secondOutput,
                                int numSamples, float* firstGains, float* secondGains) noexcept
{
    jassert (&first != &second);
    jassert (firstInput + numSamples <= firstOutput || firstOutput + numSamples <= firstInput);
    jassert (secondInput + numSamples <= secondOutput || secondOutput + numSamples <= secondInput);

   #if TAVELIN_PACKED_ENVELOPES
    return processPackedForm<true> (first, firstInput, firstOutput, firstGains, second, secondInput, secondOutput, secondGains, numSamples);
   #else
    const auto changed = processByCell (first, firstInput, firstOutput, numSamples, firstGains);
    processByCell (second, secondInput, secondOutput, numSamples, secondGains);
    return changed;
   #endif
}
