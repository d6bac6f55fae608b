/*
 * Chooses the vector form for the two-form loops: AVX2 where the build has that form and the
 * processor has it, otherwise SSE2, and SSE2 while a test forces it.
 */
#include "InstructionSet.h"

#include <atomic>

namespace
{
std::atomic<bool> sse2Forced { false };

// The static detects only on the first call; later calls just read the stored answer.
InstructionSet::Kind detected() noexcept
{
   #if TAVELIN_HAS_AVX2_FORM
    // Also asks whether the operating system saves the wide registers.
    static const auto kind = __builtin_cpu_supports ("avx2") ? InstructionSet::Kind::avx2 : InstructionSet::Kind::sse2;
    return kind;
   #else
    return InstructionSet::Kind::sse2;
   #endif
}
} // namespace

InstructionSet::Kind InstructionSet::chosen() noexcept
{
    return sse2Forced.load (std::memory_order_relaxed) ? Kind::sse2 : detected();
}

void InstructionSet::forceSse2ForTesting (bool forced) noexcept
{
    sse2Forced.store (forced, std::memory_order_relaxed);
}
