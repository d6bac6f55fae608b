#pragma once

// Which vector instructions the loops that come in two forms run on: the oversampler's
// filters and the compressor kernel.
//
// Each such loop is compiled twice from the same source, for SSE2 (which every x86-64
// processor has) and for AVX2. Both forms do the same IEEE operations in the same order, and
// neither fuses a multiply with an add (AVX2 does not bring FMA, and the build forbids
// contraction), so they give the same bits; the wide one is only faster. The form is chosen
// through a plain function pointer: the compiler's own clones choose at load time through
// ifunc, which Windows DLLs do not have and which runs before ThreadSanitizer can start.
class InstructionSet
{
public:
    enum class Kind
    {
        sse2, // the baseline form, also the only one where the processor is no x86-64
        avx2
    };

    // AVX2 where the processor has it. The first call detects it and may wait for another
    // thread's; later calls only read. The processor's oversampler makes the first call when
    // it is built, so the audio thread never detects.
    static Kind chosen() noexcept;

    // While forced, chosen() answers SSE2 whatever the processor has, so that a test can
    // compare the two forms on one machine.
    static void forceSse2ForTesting (bool forced) noexcept;
};

#if defined(__x86_64__) && defined(__GNUC__)
 #define TAVELIN_HAS_AVX2_FORM 1
 #define TAVELIN_AVX2_FORM __attribute__ ((target ("avx2")))
#else
 #define TAVELIN_HAS_AVX2_FORM 0
 #define TAVELIN_AVX2_FORM
#endif

// The two forms of one function, each with the function's body inlined into it (so declare
// it forcedinline), and the one that the chosen instruction set calls for. A function whose
// vectors are as wide as the registers (a template on their width) names its narrow and its
// wide instance.
template <auto narrow, auto wide = narrow>
struct VectorForms;

template <typename Result, typename... Arguments, Result (*narrow) (Arguments...) noexcept, Result (*wide) (Arguments...) noexcept>
struct VectorForms<narrow, wide>
{
    using Form = Result (*) (Arguments...) noexcept;

    static Result sse2 (Arguments... arguments) noexcept { return narrow (arguments...); }
    TAVELIN_AVX2_FORM static Result avx2 (Arguments... arguments) noexcept { return wide (arguments...); }

    static Form chosen() noexcept
    {
        return InstructionSet::chosen() == InstructionSet::Kind::avx2 ? avx2 : sse2;
    }
};
