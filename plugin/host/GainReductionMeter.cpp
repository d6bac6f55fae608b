#include "GainReductionMeter.h"

#include <GainReduction.h>

#include <cmath>

namespace
{
constexpr auto countingLimitDb = -0.1f;
constexpr auto decayFactor = 0.7f;
constexpr auto snapLimitDb = 0.1f;
} // namespace

void GainReductionMeter::show (std::optional<float> deepestDb) noexcept
{
    if (deepestDb && *deepestDb < countingLimitDb)
        // Minus infinity, which an output that flushed to zero gives, would never decay;
        // finite readings, however deep, are published as they are.
        published.store (std::isfinite (*deepestDb) ? *deepestDb : gainReduction::floorDb);
    else
        decay();
}

void GainReductionMeter::decay() noexcept
{
    auto decayed = published.load() * decayFactor;
    if (std::abs (decayed) < snapLimitDb)
        decayed = 0.0f;

    published.store (decayed);
}
