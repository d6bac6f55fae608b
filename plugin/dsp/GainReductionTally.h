#pragma once

#include <array>
#include <cstdint>

// The compressor cells' gain reduction over a whole run, per sample of the cells' own gains
// (mid and side, or the mono cell): the deepest, and the average over every sample. Each cell
// keeps a sum of its own, added to in sample order, so the figures do not depend on how the
// run was cut into blocks.
class GainReductionTally
{
public:
    // The gains one cell applied to a block, in order.
    void add (int cell, const float* gains, int numSamples) noexcept;

    float deepestDb() const noexcept { return deepest; }
    float averageDb() const noexcept;

private:
    float deepest = 0.0f;
    std::array<double, 2> sumsDb {};
    std::array<std::int64_t, 2> counts {};
};
