// The audio thread never allocates: every allocation in this binary is counted while a
// processing call is in progress.

#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The framework's buffers take memory with malloc, not only through operator new, so every
// heap function is counted. The link wraps them (-Wl,--wrap) for this binary's code, the
// framework's included, and operator new is routed through the wrapped malloc.
namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<int> allocationsWhileCounting { 0 };

void countHeapCall() noexcept
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}
} // namespace

extern "C"
{
void* __real_malloc (size_t);
void* __real_calloc (size_t, size_t);
void* __real_realloc (void*, size_t);
void __real_free (void*);
int __real_posix_memalign (void**, size_t, size_t);
void* __real_aligned_alloc (size_t, size_t);

void* __wrap_malloc (size_t size) { countHeapCall(); return __real_malloc (size); }
void* __wrap_calloc (size_t count, size_t size) { countHeapCall(); return __real_calloc (count, size); }
void* __wrap_realloc (void* memory, size_t size) { countHeapCall(); return __real_realloc (memory, size); }
void __wrap_free (void* memory) { if (memory != nullptr) countHeapCall(); __real_free (memory); }
int __wrap_posix_memalign (void** memory, size_t alignment, size_t size) { countHeapCall(); return __real_posix_memalign (memory, alignment, size); }
void* __wrap_aligned_alloc (size_t alignment, size_t size) { countHeapCall(); return __real_aligned_alloc (alignment, size); }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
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

// Every control somewhere else at every block, as automation moves them: glides start, overlap
// and restart while the audio runs.
void moveEveryControl (TavelinAudioProcessor& processor, int block)
{
    fixtures::setParameter (processor, "threshold", -24.0f + 3.0f * (float) (block % 9));
    fixtures::setParameter (processor, "ratio", 1.0f + (float) (block % 3));
    fixtures::setParameter (processor, "attack", 1.0f + (float) (block / 2 % 3));
    fixtures::setParameter (processor, "release", 1.0f + (float) (block / 3 % 3));
    fixtures::setParameter (processor, "makeup", 1.5f * (float) (block % 5));
}

TEST (RealtimeSafety, ProcessingNeverAllocates)
{
    struct Case
    {
        const char* name;
        bool mono;
        std::vector<int> blockLengths;
        int announcedBlockSize = 512;
        bool stereoAfterMonoPrepare = false;
        // The host's bypass for each block in turn, cycling; none: never bypassed.
        std::vector<bool> bypassed = {};
    };

    const Case cases[] = {
        { "stereo, full blocks", false, { 512 } },
        { "stereo, short blocks", false, { 1, 3, 64 } },
        { "stereo, varying blocks", false, { 511, 7, 512, 128, 1, 300 } },
        { "mono, full blocks", true, { 512 } },
        { "mono, varying blocks", true, { 1, 512, 33, 256 } },
        { "announced block size 0", false, { 512, 1000 }, 0 },
        { "announced block size -1", true, { 512 }, -1 },
        { "blocks far beyond the announced size", false, { 5000 }, 64 },
        { "stereo blocks after a mono prepare", true, { 512, 77 }, 512, true },
        { "stereo, bypass toggled", false, { 512, 64, 7, 300 }, 512, false, { false, true, true, false, true } },
        { "mono, bypass toggled within fades", true, { 64 }, 512, false, { true, false } },
    };

    for (const auto& c : cases)
    {
        auto processor = fixtures::preparedProcessor (48000.0, c.announcedBlockSize, c.mono);
        if (c.stereoAfterMonoPrepare)
            processor->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } });

        auto audio = signals::buffer (signals::noise (1.0f, 48000, 3), c.mono && ! c.stereoAfterMonoPrepare ? 1 : 2);
        juce::MidiBuffer midi;
        int next = 0;

        for (int start = 0, index = 0; start < audio.getNumSamples(); ++index)
        {
            const auto length = juce::jmin (c.blockLengths[(size_t) next], audio.getNumSamples() - start);
            next = (next + 1) % (int) c.blockLengths.size();
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
            const auto bypassed = ! c.bypassed.empty() && c.bypassed[(size_t) index % c.bypassed.size()];
            moveEveryControl (*processor, index);

            const ScopedAllocationCount allocations;
            if (bypassed)
                processor->processBlockBypassed (block, midi);
            else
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
    // A host's NaN arrives on the audio thread; the block after it reports the default.
    processor->parameterState.getParameter ("makeup")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    processor->processBlock (audio, midi);
    EXPECT_EQ (allocations.count(), 0);
}
} // namespace

namespace
{
// The counter itself: memory that the framework's compiled code takes with malloc is seen.
TEST (RealtimeSafety, CounterSeesTheFrameworksOwnHeapCalls)
{
    const ScopedAllocationCount allocations;
    const juce::MemoryBlock block (1000);
    EXPECT_GT (allocations.count(), 0);
}
} // namespace
