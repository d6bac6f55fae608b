#include "GainReductionTally.h"

#include "GainReduction.h"

#include <cmath>

void GainReductionTally::add (int cell, const float* gains, int numSamples) noexcept
{
    auto& sum = sumsDb[(size_t) cell];
    for (int i = 0; i < numSamples; ++i)
    {
        // A gain of 1 is no reduction; a poisoned cell's NaN is no gain at all.
        if (! (gains[i] < 1.0f))
            continue;

        // A gain of zero (a reduction to silence) counts as the meter reads it.
        const auto db = gains[i] > 0.0f ? std::fmax (20.0f * std::log10 (gains[i]), gainReduction::floorDb) : gainReduction::floorDb;
        deepest = std::fmin (deepest, db);
        sum += db;
    }

    counts[(size_t) cell] += numSamples;
}

float GainReductionTally::averageDb() const noexcept
{
    const auto samples = counts[0] + counts[1];
    return samples > 0 ? (float) ((sumsDb[0] + sumsDb[1]) / (double) samples) : 0.0f;
}
