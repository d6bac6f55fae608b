// The audio thread never allocates: every allocation in this binary is counted while a
// processing call is in progress.

#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<int> allocationsWhileCounting { 0 };

void* allocate (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }

namespace
{
struct ScopedAllocationCount
{
    ScopedAllocationCount() { allocationsWhileCounting = 0; countingAllocations = true; }
    ~ScopedAllocationCount() { countingAllocations = false; }
    int count() const { return allocationsWhileCounting.load(); }
};

TEST (RealtimeSafety, ProcessingNeverAllocates)
{
    struct Case
    {
        const char* name;
        bool mono;
        std::vector<int> blockLengths;
    };

    const Case cases[] = {
        { "stereo, full blocks", false, { 512 } },
        { "stereo, short blocks", false, { 1, 3, 64 } },
        { "stereo, varying blocks", false, { 511, 7, 512, 128, 1, 300 } },
        { "mono, full blocks", true, { 512 } },
        { "mono, varying blocks", true, { 1, 512, 33, 256 } },
    };

    for (const auto& c : cases)
    {
        auto processor = fixtures::preparedProcessor (48000.0, 512, c.mono);
        fixtures::setParameter (*processor, "threshold", -24.0f);
        fixtures::setParameter (*processor, "ratio", 3.0f);
        fixtures::setParameter (*processor, "makeup", 6.0f);

        auto audio = signals::buffer (signals::noise (1.0f, 48000, 3), c.mono ? 1 : 2);
        juce::MidiBuffer midi;
        int next = 0;

        for (int start = 0; start < audio.getNumSamples();)
        {
            const auto length = juce::jmin (c.blockLengths[(size_t) next], audio.getNumSamples() - start);
            next = (next + 1) % (int) c.blockLengths.size();
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);

            const ScopedAllocationCount allocations;
            processor->processBlock (block, midi);
            ASSERT_EQ (allocations.count(), 0) << c.name << ", block at " << start << " of " << length;
            start += length;
        }
    }
}

TEST (RealtimeSafety, NonFiniteRecoveryDoesNotAllocate)
{
    auto processor = fixtures::preparedProcessor (48000.0, 256);
    auto audio = signals::buffer (signals::noise (1.0f, 256, 4), 2);
    audio.setSample (1, 10, std::numeric_limits<float>::quiet_NaN());
    juce::MidiBuffer midi;

    const ScopedAllocationCount allocations;
    processor->processBlock (audio, midi);
    EXPECT_EQ (allocations.count(), 0);
}
} // namespace
