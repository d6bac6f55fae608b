#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// std::pow (base, exponent) for four floats at once, for the compressor cells' gains.
//
// Each result is within one unit in the last place of what the C library's powf returns,
// and nearly all are the same float: the power is computed in double precision, far more
// finely than a float holds, and rounded to float once, as the library's powf does. It is
// NaN and infinite exactly where std::pow is (the processor's reset of a poisoned cell reads
// the last output). No call, table, allocation or lock.
//
// Written with the compiler's generic vectors of `lanes` doubles: 2 fill an SSE2 register,
// 4 an AVX2 one. Every lane does the same operations in the same order whatever the width,
// so both widths give the same bits.
namespace gainPower
{
using Floats = float __attribute__ ((vector_size (16)));

// Every function here is inlined into its caller, so no wide vector crosses a call (the files
// that include this are built with -Wno-psabi, as GCC would note the vectors' ABI otherwise).
#define TAVELIN_GAIN_POWER_INLINE inline __attribute__ ((always_inline))

namespace detail
{
constexpr auto exponentShift = 52;
constexpr std::uint64_t exponentBias = 1023;
constexpr std::uint64_t mantissaMask = (std::uint64_t { 1 } << exponentShift) - 1;
constexpr std::uint64_t signMask = std::uint64_t { 1 } << 63;
// Mantissas from this float's on count as the next power of two's: sqrt (1/2) rounded.
constexpr std::int32_t halfSqrtTwoBits = 0x3f3504f3; // 0.70710677f
constexpr auto halfSqrtTwo = 0.707106769084930419921875;
constexpr auto ln2 = 0.6931471805599453;
constexpr auto infinity = std::numeric_limits<double>::infinity();

// Adding this to a double below 2^51 in magnitude rounds it to an integer, held in the sum's
// low bits (round to nearest even, the processor's rounding mode).
constexpr auto roundingShift = 6755399441055744.0; // 1.5 * 2^52
// 2^52 + n for a small n >= 0 has n in its low bits: subtracting 2^52 gives n as a double.
constexpr auto twoTo52 = 4503599627370496.0;
// Floats of this magnitude and more are all even integers.
constexpr auto floatIntegersOnly = 16777216.0; // 2^24

// log2 (m) for m in [sqrt (1/2), sqrt (2)) is 2 / ln 2 * atanh (s), s = (m - 1) / (m + 1),
// |s| < 0.172: s times the series 1 + s^2 / 3 + s^4 / 5 ... to s^10 / 11 leaves less than
// 2^-34, a thousandth of a float's last place at most, and far less for most arguments.
constexpr std::size_t logTerms = 6;
constexpr auto logCoefficients = []
{
    std::array<double, logTerms> c {};
    for (std::size_t n = 0; n < c.size(); ++n)
        c[n] = 1.0 / (double) (2 * n + 1);
    return c;
}();

// 2^f = e^(f ln 2) for f in [-1/2, 1/2]: the series (ln 2)^n / n! to the 9th power leaves
// less than 2^-36 of the result.
constexpr std::size_t exp2Terms = 10;
constexpr auto exp2Coefficients = []
{
    std::array<double, exp2Terms> c {};
    c[0] = 1.0;
    for (std::size_t n = 1; n < c.size(); ++n)
        c[n] = c[n - 1] * ln2 / (double) n;
    return c;
}();

using Doubles2 = double __attribute__ ((vector_size (16)));
using Doubles4 = double __attribute__ ((vector_size (32)));
using Bits2 = std::uint64_t __attribute__ ((vector_size (16)));
using Bits4 = std::uint64_t __attribute__ ((vector_size (32)));

// Double-precision arithmetic on `lanes` values at a time.
template <int lanes>
struct Lanes
{
    static_assert (lanes == 2 || lanes == 4);
    using Doubles = std::conditional_t<lanes == 2, Doubles2, Doubles4>;
    using Bits = std::conditional_t<lanes == 2, Bits2, Bits4>;
    using Masks = decltype (Doubles {} < Doubles {}); // all ones where a comparison holds

    static TAVELIN_GAIN_POWER_INLINE Bits bitsOf (Doubles x) noexcept { return (Bits) x; }
    static TAVELIN_GAIN_POWER_INLINE Doubles fromBits (Bits x) noexcept { return (Doubles) x; }
    static TAVELIN_GAIN_POWER_INLINE Doubles splat (double x) noexcept
    {
        if constexpr (lanes == 2)
            return Doubles { x, x };
        else
            return Doubles { x, x, x, x };
    }
    static TAVELIN_GAIN_POWER_INLINE Doubles magnitudeOf (Doubles x) noexcept { return fromBits (bitsOf (x) & ~signMask); }

    static TAVELIN_GAIN_POWER_INLINE Doubles select (Masks condition, Doubles whenTrue, Doubles whenFalse) noexcept
    {
        return condition ? whenTrue : whenFalse;
    }

    // x, x^2, x^4 and x^8.
    struct Powers
    {
        Doubles of[4];

        explicit TAVELIN_GAIN_POWER_INLINE Powers (Doubles x) noexcept
        {
            of[0] = x;
            for (int i = 1; i < 4; ++i)
                of[i] = of[i - 1] * of[i - 1];
        }
    };

    // c[first] + c[first + 1] x + ... + c[first + count - 1] x^(count - 1) by Estrin's scheme:
    // the lower part plus x^half times the upper part, both halves alike, so that the chain of
    // dependent operations is only as long as the number of halvings.
    template <const auto& c, std::size_t first, std::size_t count>
    static TAVELIN_GAIN_POWER_INLINE Doubles estrin (const Powers& x) noexcept
    {
        if constexpr (count == 1)
        {
            return splat (c[first]);
        }
        else
        {
            constexpr auto level = count > 8 ? 3 : count > 4 ? 2 : count > 2 ? 1 : 0;
            constexpr std::size_t half = std::size_t { 1 } << level;
            return estrin<c, first, half> (x) + x.of[level] * estrin<c, first + half, count - half> (x);
        }
    }

    template <const auto& c>
    static TAVELIN_GAIN_POWER_INLINE Doubles polynomial (Doubles x) noexcept
    {
        static_assert (c.size() <= 16);
        return estrin<c, 0, c.size()> (Powers (x));
    }

    // log2 (2^e m) for m in [sqrt (1/2), sqrt (2)).
    static TAVELIN_GAIN_POWER_INLINE Doubles log2Of (Doubles m, Doubles e) noexcept
    {
        const auto s = (m - splat (1.0)) / (m + splat (1.0));
        return e + s * polynomial<logCoefficients> (s * s) * splat (2.0 / ln2);
    }

    // log2 (x) for positive finite x (of no use for others), split as Power splits a normal
    // float's bits, so that both give the same bits for normal floats.
    static TAVELIN_GAIN_POWER_INLINE Doubles log2Of (Doubles x) noexcept
    {
        const auto bits = bitsOf (x);
        const auto exponent = fromBits ((bits >> exponentShift) | bitsOf (splat (twoTo52))) - splat (twoTo52 + (double) exponentBias);
        const auto mantissa = fromBits ((bits & mantissaMask) | (exponentBias << exponentShift));

        const auto above = mantissa >= splat (2.0 * halfSqrtTwo);
        return log2Of (select (above, mantissa * splat (0.5), mantissa), select (above, exponent + splat (1.0), exponent));
    }

    // 2^t for t in [-exp2Limit, exp2Limit]: 2^k for the nearest integer k, times 2^(t - k).
    static constexpr auto exp2Limit = 200.0; // past it a float overflows or underflows anyway

    static TAVELIN_GAIN_POWER_INLINE Doubles exp2Of (Doubles t) noexcept
    {
        const auto shifted = t + splat (roundingShift);
        const auto f = t - (shifted - splat (roundingShift));
        const auto k = bitsOf (shifted) - bitsOf (splat (roundingShift)); // two's complement
        return polynomial<exp2Coefficients> (f) * fromBits ((k + exponentBias) << exponentShift);
    }

    // Where y is an integer, and where an odd one.
    struct Parity
    {
        Masks integer, odd;
    };

    static TAVELIN_GAIN_POWER_INLINE Parity parityOf (Doubles y) noexcept
    {
        const auto large = magnitudeOf (y) >= splat (floatIntegersOnly);
        const auto shifted = y + splat (roundingShift);
        const auto integer = (shifted - splat (roundingShift) == y) | large;
        const auto lowBit = (Masks) ((bitsOf (shifted) & 1) != 0);
        return { integer, integer & lowBit & ~large };
    }

    // pow (x, y) for any doubles converted from floats, to be rounded to float.
    static TAVELIN_GAIN_POWER_INLINE Doubles power (Doubles x, Doubles y) noexcept
    {
        const auto magnitude = magnitudeOf (x);

        // |x|^y. The logarithms of zero and infinity are -inf and inf, whose products with y
        // (other than 0) the limits turn into 0 or infinity.
        auto logarithm = log2Of (magnitude);
        logarithm = select (magnitude == splat (0.0), splat (-infinity), logarithm);
        logarithm = select (magnitude == splat (infinity), splat (infinity), logarithm);
        auto t = y * logarithm;
        t = select (t > splat (exp2Limit), splat (exp2Limit), t);
        t = select (t < splat (-exp2Limit), splat (-exp2Limit), t);
        auto result = exp2Of (t);

        // A negative base: the sign of an odd power, or NaN where the power is no integer.
        const auto parity = parityOf (y);
        result = fromBits (bitsOf (result) | (bitsOf (x) & signMask & (Bits) parity.odd));
        const auto finiteNegative = (x < splat (0.0)) & (x > splat (-infinity));
        result = select (finiteNegative & ~parity.integer, splat (std::numeric_limits<double>::quiet_NaN()), result);

        // A NaN passes on; but any power of 1, any base to the power 0, and -1 to an
        // infinite power are 1.
        result = select ((x != x) | (y != y), x + y, result);
        const auto infinite = magnitudeOf (y) == splat (infinity);
        const auto one = (x == splat (1.0)) | (y == splat (0.0)) | (infinite & (magnitude == splat (1.0)));
        return select (one, splat (1.0), result);
    }
};

using Ints = std::int32_t __attribute__ ((vector_size (16)));
using HalfFloats = float __attribute__ ((vector_size (8)));
using HalfInts = std::int32_t __attribute__ ((vector_size (8)));

// The lower (0) or upper (1) two of four, or all four, as doubles.
template <int lanes, typename Four>
TAVELIN_GAIN_POWER_INLINE typename Lanes<lanes>::Doubles toDoubles (Four x, std::size_t half) noexcept
{
    using Doubles = typename Lanes<lanes>::Doubles;
    using Half = std::conditional_t<std::is_same_v<Four, Floats>, HalfFloats, HalfInts>;
    const auto low = __builtin_convertvector ((Half { x[0], x[1] }), Doubles2);
    const auto high = __builtin_convertvector ((Half { x[2], x[3] }), Doubles2);
    if constexpr (lanes == 4)
        return Doubles { low[0], low[1], high[0], high[1] };
    else
        return half == 0 ? low : high;
}

// Whether all four are normal, positive and finite.
TAVELIN_GAIN_POWER_INLINE bool allNormal (Floats x) noexcept
{
    constexpr std::int32_t smallestNormalBits = 0x00800000, infinityBits = 0x7f800000;
    const auto bits = (Ints) x;
    const auto normal = (bits >= smallestNormalBits) & (bits < infinityBits);
   #if defined(__SSE2__)
    return _mm_movemask_ps ((__m128) normal) == 0xf;
   #else
    return normal[0] && normal[1] && normal[2] && normal[3];
   #endif
}
} // namespace detail

// Raises floats to one exponent, four at a time, `lanes` of them at once in double precision.
template <int lanes>
class Power
{
public:
    explicit Power (float exponent) noexcept
        : y (Lanes::splat ((double) exponent)),
          bounded (std::abs (exponent) <= 1.0f)
    {
    }

    // pow (base, exponent) for each of four bases. Normal positive bases, as a compressor's
    // are, and an exponent of at most 1 in magnitude need no special case: the logarithm then
    // starts from the float's own bits, and the special cases are left out.
    TAVELIN_GAIN_POWER_INLINE Floats operator() (Floats bases) const noexcept
    {
        Doubles powers[registers];
        if (bounded && detail::allNormal (bases))
        {
            // base = 2^k m with m in [sqrt (1/2), sqrt (2)).
            constexpr std::int32_t exponentMask = -(1 << 23);
            const auto bits = (detail::Ints) bases;
            const auto offset = bits - detail::halfSqrtTwoBits;
            const auto k = offset >> 23;
            const auto m = (Floats) (bits - (offset & exponentMask));

            for (std::size_t half = 0; half < registers; ++half)
                powers[half] = Lanes::exp2Of (y * Lanes::log2Of (detail::toDoubles<lanes> (m, half), detail::toDoubles<lanes> (k, half)));
        }
        else
        {
            for (std::size_t half = 0; half < registers; ++half)
                powers[half] = Lanes::power (detail::toDoubles<lanes> (bases, half), y);
        }

        return toFloats (powers);
    }

private:
    using Lanes = detail::Lanes<lanes>;
    using Doubles = typename Lanes::Doubles;
    static constexpr std::size_t registers = 4 / lanes;

    // Four results rounded to float.
    static TAVELIN_GAIN_POWER_INLINE Floats toFloats (const Doubles (&powers)[registers]) noexcept
    {
        if constexpr (lanes == 4)
        {
            return __builtin_convertvector (powers[0], Floats);
        }
        else
        {
            const auto low = __builtin_convertvector (powers[0], detail::HalfFloats);
            const auto high = __builtin_convertvector (powers[1], detail::HalfFloats);
            return Floats { low[0], low[1], high[0], high[1] };
        }
    }

    Doubles y;
    bool bounded; // finite and at most 1 in magnitude
};

#undef TAVELIN_GAIN_POWER_INLINE
} // namespace gainPower
