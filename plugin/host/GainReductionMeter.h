#pragma once

#include <atomic>
#include <optional>

// What the editor's meter shows, published by the audio thread: a block's deepest gain
// reduction as it comes, and where a block has none (nothing reached the threshold, the host
// bypasses the chain, nothing is prepared) a fall back towards 0 dB by a factor per block.
class GainReductionMeter
{
public:
    explicit GainReductionMeter (std::atomic<float>& publishedDb) noexcept : published (publishedDb) {}

    void show (std::optional<float> deepestDb) noexcept;
    // Nothing is compressed until the chain plays again.
    void rest() noexcept { published.store (0.0f); }

private:
    void decay() noexcept;

    std::atomic<float>& published;
};
