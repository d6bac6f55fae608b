#pragma once

#include <algorithm>
#include <optional>

// What the meter and the tool's tally share about reading gain reduction.
namespace gainReduction
{
// A reduction to silence (a gain of zero, minus infinity in dB) reads as this: a finite figure
// that a meter can decay from.
inline constexpr float floorDb = -100.0f;

// The deeper of two blocks' reductions, where either has one: what a host block that went
// through in pieces shows, once.
inline std::optional<float> deeper (std::optional<float> a, std::optional<float> b) noexcept
{
    if (! a || ! b)
        return a ? a : b;
    return std::min (*a, *b);
}
} // namespace gainReduction
