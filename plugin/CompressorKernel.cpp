#include "CompressorKernel.h"
#include "GainPower.h"
#include "InstructionSet.h"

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
using Cell = CompressorKernel::Cell;
using Ballistics = juce::dsp::BallisticsFilter<float>;

//==============================================================================
// The framework's cell keeps its computed constants and its envelope private and has no
// accessor for them. An explicit template instantiation may name private members (the
// usual access checks do not apply to the names in it, C++17 [temp.explicit]/12), which
// gives pointers to exactly these members; a renamed or retyped member fails to compile.
template <typename Tag, typename Tag::Type member>
struct MemberAccess
{
    friend typename Tag::Type memberPointer (Tag) { return member; }
};

#define TAVELIN_PRIVATE_MEMBER(TagName, Class, MemberType, name)           \
    struct TagName                                                         \
    {                                                                      \
        using Type = MemberType Class::*;                                  \
        friend Type memberPointer (TagName);                               \
    };                                                                     \
    template struct MemberAccess<TagName, &Class::name>;

TAVELIN_PRIVATE_MEMBER (CellThreshold, Cell, float, threshold)
TAVELIN_PRIVATE_MEMBER (CellThresholdInverse, Cell, float, thresholdInverse)
TAVELIN_PRIVATE_MEMBER (CellRatioInverse, Cell, float, ratioInverse)
TAVELIN_PRIVATE_MEMBER (CellEnvelopeFilter, Cell, Ballistics, envelopeFilter)
TAVELIN_PRIVATE_MEMBER (FilterHistory, Ballistics, std::vector<float>, yold)
TAVELIN_PRIVATE_MEMBER (FilterAttack, Ballistics, float, cteAT)
TAVELIN_PRIVATE_MEMBER (FilterRelease, Ballistics, float, cteRL)
TAVELIN_PRIVATE_MEMBER (FilterLevelType, Ballistics, juce::dsp::BallisticsFilterLevelCalculationType, levelType)

#undef TAVELIN_PRIVATE_MEMBER

// The members above are named and read as the cell of this framework version has them.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "The compressor kernel reads the private members of the framework 7.0.5's compressor cell. "
               "On another version, check that the cell's threshold, thresholdInverse and ratioInverse and its "
               "ballistics filter's yold, cteAT, cteRL and levelType still mean what the kernel assumes, and that "
               "the kernel's and the engine's bit-for-bit tests still pass; then bump the version in this check.");

template <typename Tag, typename Object>
decltype (auto) member (Object& object) noexcept
{
    return object.*memberPointer (Tag {});
}

const Ballistics& envelopeFilterOf (const Cell& cell) noexcept { return member<CellEnvelopeFilter> (cell); }
Ballistics& envelopeFilterOf (Cell& cell) noexcept { return member<CellEnvelopeFilter> (cell); }

// Channel 0's envelope, the one that processSample (0, x) advances.
template <typename CellType>
auto& envelopeOf (CellType& cell) noexcept
{
    auto& history = member<FilterHistory> (envelopeFilterOf (cell));
    jassert (! history.empty()); // the cell was prepared
    return history.front();
}

bool kernelCanRun (const Cell& cell) noexcept
{
    return member<FilterLevelType> (envelopeFilterOf (cell)) == juce::dsp::BallisticsFilterLevelCalculationType::peak;
}

// Where the kernel cannot run, the cells run as the framework runs them.
bool processByFramework (Cell& cell, const float* input, float* output, int numSamples) noexcept
{
    const auto threshold = member<CellThreshold> (cell);
    auto reached = false;
    for (int i = 0; i < numSamples; ++i)
    {
        output[i] = cell.processSample (0, input[i]);
        reached = reached || ! (CompressorKernel::readEnvelope (cell) < threshold);
    }

    return reached;
}

#if TAVELIN_PACKED_ENVELOPES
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
struct CellRun
{
    const float* input;
    float* output;
    float threshold, thresholdInverse, ratioInverse;
    // Whether each of the latest groups holds envelopes that wait for their gains.
    bool pending[ringSize];
    bool reachedThreshold;

    CellRun (const Cell& cell, const float* in, float* out) noexcept
        : input (in), output (out),
          threshold (member<CellThreshold> (cell)),
          thresholdInverse (member<CellThresholdInverse> (cell)),
          ratioInverse (member<CellRatioInverse> (cell)),
          pending {}, reachedThreshold (false)
    {
    }

    float gainExponent() const noexcept { return ratioInverse - 1.0f; }

    // The rest of Compressor<float>::processSample once the envelopes are known. Below the
    // threshold the framework's cell, as the Release build compiles it, returns the input
    // itself: the compiler folds the gain of 1 times the input into the input. The kernel
    // does the same. A real product would differ only for a denormal input while
    // denormals are flushed (1 * x is then the zero of x's sign, which every later operation
    // reads x as anyway); inside processBlock no denormal reaches the cells.
    __m128 outputsFor (__m128 envelopes, __m128 x, __m128 gains) const noexcept
    {
        const auto below = _mm_cmplt_ps (envelopes, _mm_set1_ps (threshold));
        const auto compressed = _mm_mul_ps (gains, x);
        return _mm_or_ps (_mm_and_ps (below, x), _mm_andnot_ps (below, compressed));
    }

    // The powers' bases: envelope * thresholdInverse.
    __m128 basesFor (__m128 envelopes) const noexcept { return _mm_mul_ps (envelopes, _mm_set1_ps (thresholdInverse)); }

    // The four envelopes of a group: a group wholly below the threshold is its input; any
    // other keeps its envelopes in the output until finishGroup.
    void takeGroup (int group, __m128 envelopes) noexcept
    {
        const auto i = group * groupLength;
        const auto allBelow = _mm_movemask_ps (_mm_cmplt_ps (envelopes, _mm_set1_ps (threshold))) == 0xf;
        _mm_storeu_ps (output + i, allBelow ? _mm_loadu_ps (input + i) : envelopes);
        pending[group & (ringSize - 1)] = ! allBelow;
    }

    template <typename Power>
    void finishGroup (int group, const Power& power) noexcept
    {
        if (! pending[group & (ringSize - 1)])
            return;

        reachedThreshold = true;
        const auto i = group * groupLength;
        const auto envelopes = _mm_loadu_ps (output + i);
        _mm_storeu_ps (output + i, outputsFor (envelopes, _mm_loadu_ps (input + i), power (basesFor (envelopes))));
    }

    // A sample past the last whole group.
    template <typename Power>
    void takeSingle (int i, float envelope, const Power& power) noexcept
    {
        reachedThreshold = reachedThreshold || ! (envelope < threshold);
        const auto envelopes = _mm_set1_ps (envelope);
        output[i] = _mm_cvtss_f32 (outputsFor (envelopes, _mm_set1_ps (input[i]), power (basesFor (envelopes))));
    }
};

// The kernel proper, for one cell (its lanes then doubled) or two.
template <bool twoCells, int lanes>
forcedinline bool processPacked (Cell& firstCell, CellRun& first, Cell& secondCell, CellRun& second, int numSamples) noexcept
{
    const auto& firstFilter = envelopeFilterOf (firstCell);
    const auto& secondFilter = envelopeFilterOf (secondCell);
    PackedEnvelopes envelopes { PackedEnvelopes::pair (member<FilterAttack> (firstFilter), member<FilterAttack> (secondFilter)),
                                PackedEnvelopes::pair (member<FilterRelease> (firstFilter), member<FilterRelease> (secondFilter)),
                                PackedEnvelopes::pair (envelopeOf (firstCell), envelopeOf (secondCell)) };
    const GainPower<lanes> firstPower (first.gainExponent()), secondPower (second.gainExponent());

    const auto numGroups = numSamples / groupLength;
    for (int group = 0; group < numGroups; ++group)
    {
        const auto i = group * groupLength;
        const auto a = absolute (_mm_loadu_ps (first.input + i));
        const auto b = twoCells ? absolute (_mm_loadu_ps (second.input + i)) : a;
        const auto low = _mm_unpacklo_ps (a, b);  // a0 b0 a1 b1
        const auto high = _mm_unpackhi_ps (a, b); // a2 b2 a3 b3

        const auto e0 = envelopes.next (_mm_movelh_ps (low, low));
        const auto e1 = envelopes.next (_mm_movehl_ps (low, low));
        const auto e2 = envelopes.next (_mm_movelh_ps (high, high));
        const auto e3 = envelopes.next (_mm_movehl_ps (high, high));

        const auto e01 = _mm_movelh_ps (e0, e1); // a0 b0 a1 b1
        const auto e23 = _mm_movelh_ps (e2, e3); // a2 b2 a3 b3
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
        const auto a = std::abs (first.input[i]);
        const auto b = twoCells ? std::abs (second.input[i]) : a;
        const auto e = envelopes.next (PackedEnvelopes::pair (a, b));
        first.takeSingle (i, _mm_cvtss_f32 (e), firstPower);
        if (twoCells)
            second.takeSingle (i, _mm_cvtss_f32 (_mm_shuffle_ps (e, e, _MM_SHUFFLE (1, 1, 1, 1))), secondPower);
    }

    envelopeOf (firstCell) = _mm_cvtss_f32 (envelopes.value);
    if (twoCells)
        envelopeOf (secondCell) = _mm_cvtss_f32 (_mm_shuffle_ps (envelopes.value, envelopes.value, _MM_SHUFFLE (1, 1, 1, 1)));

    return first.reachedThreshold;
}

// Where the processor has AVX2 the kernel runs in a form compiled for it (InstructionSet.h),
// whose choice of coefficient is one blend instruction instead of three logical ones and
// whose power function fills registers twice as wide.
bool processOne (Cell& cell, CellRun& run, int numSamples) noexcept
{
    return VectorForms<&processPacked<false, narrowLanes>, &processPacked<false, wideLanes>>::chosen() (cell, run, cell, run, numSamples);
}

bool processTwo (Cell& firstCell, CellRun& first, Cell& secondCell, CellRun& second, int numSamples) noexcept
{
    return VectorForms<&processPacked<true, narrowLanes>, &processPacked<true, wideLanes>>::chosen() (firstCell, first, secondCell, second, numSamples);
}
#endif
} // namespace

//==============================================================================
CompressorKernel::Constants CompressorKernel::readConstants (const Cell& cell) noexcept
{
    const auto& filter = envelopeFilterOf (cell);
    return { member<CellThreshold> (cell),
             member<CellThresholdInverse> (cell),
             member<CellRatioInverse> (cell),
             member<FilterAttack> (filter),
             member<FilterRelease> (filter),
             kernelCanRun (cell) };
}

bool CompressorKernel::gainsAreTheLibrarys() noexcept
{
   #if TAVELIN_STD_POW || ! TAVELIN_PACKED_ENVELOPES
    return true;
   #else
    return false;
   #endif
}

float CompressorKernel::readEnvelope (const Cell& cell) noexcept
{
    return envelopeOf (cell);
}

bool CompressorKernel::process (Cell& cell, const float* input, float* output, int numSamples) noexcept
{
    jassert (input + numSamples <= output || output + numSamples <= input);

   #if TAVELIN_PACKED_ENVELOPES
    if (kernelCanRun (cell))
    {
        CellRun run (cell, input, output);
        return processOne (cell, run, numSamples);
    }
   #endif

    return processByFramework (cell, input, output, numSamples);
}

bool CompressorKernel::process (Cell& first, const float* firstInput, float* firstOutput,
                                Cell& second, const float* secondInput, float* secondOutput,
                                int numSamples) noexcept
{
    jassert (&first != &second);
    jassert (firstInput + numSamples <= firstOutput || firstOutput + numSamples <= firstInput);
    jassert (secondInput + numSamples <= secondOutput || secondOutput + numSamples <= secondInput);

   #if TAVELIN_PACKED_ENVELOPES
    if (kernelCanRun (first) && kernelCanRun (second))
    {
        CellRun firstRun (first, firstInput, firstOutput);
        CellRun secondRun (second, secondInput, secondOutput);
        return processTwo (first, firstRun, second, secondRun, numSamples);
    }
   #endif

    const auto reached = processByFramework (first, firstInput, firstOutput, numSamples);
    processByFramework (second, secondInput, secondOutput, numSamples);
    return reached;
}
