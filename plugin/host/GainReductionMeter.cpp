#include "GainReductionMeter.h"

#include <cmath>

namespace
{
constexpr auto countingLimitDb = -0.1f;
constexpr auto decayFactor = 0.7f;
constexpr auto snapLimitDb = 0.1f;
// Published instead of minus infinity, which an output that flushed to zero would give and
// which never decays; finite readings, however deep, are published as they are.
constexpr auto floorDb = -100.0f;
} // namespace

void GainReductionMeter::show (std::optional<float> deepestDb) noexcept
{
    if (deepestDb && *deepestDb < countingLimitDb)
        published.store (std::isfinite (*deepestDb) ? *deepestDb : floorDb);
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
