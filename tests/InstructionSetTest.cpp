// The SSE2 and AVX2 forms of the vectorised loops against each other, bit for bit, on one
// machine: the oversampler, the compressor kernel and the whole processor.

#include "Signals.h"

#include <CompressorKernel.h>
#include <HalfBandOversampler.h>
#include <InstructionSet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace
{
// The SSE2 form for as long as it lives.
struct ForcedSse2
{
    // Forcing lasts for the guard's lifetime only, and the destructor switches it off, so the SSE2
    // form is not left chosen for later tests. Objects built inside the guard and used after it,
    // as at the oversampler and render calls below, are compared on the premise that they keep the
    // form chosen at construction.
    ForcedSse2() { InstructionSet::forceSse2ForTesting (true); }
    ~ForcedSse2() { InstructionSet::forceSse2ForTesting (false); }
};

// Needs both the build-time AVX2 form and a CPU that reports AVX2 at run time. Without the
// compiled form it returns false even on an AVX2 machine, and the tests that depend on it skip.
bool processorHasAvx2()
{
   #if TAVELIN_HAS_AVX2_FORM
    return __builtin_cpu_supports ("avx2");
   #else
    return false;
   #endif
}

// Compares bytes rather than using ==, so +0 and -0 count as different. Two NaNs count as equal
// only when their bit patterns match.
bool sameBits (const float* a, const float* b, size_t numSamples)
{
    return std::memcmp (a, b, numSamples * sizeof (float)) == 0;
}

// The comparisons below mean something only where the default form is the AVX2 one.
class BothVectorForms : public ::testing::Test
{
protected:
    // A skip in SetUp prevents the test body from running, so every test in this fixture passes
    // trivially on machines without AVX2.
    void SetUp() override
    {
        if (! processorHasAvx2())
            GTEST_SKIP() << "this processor has no AVX2: both forms would be the SSE2 one";
    }
};

// These inputs are built once, before any test runs, and are shared by the oversampler, kernel and
// processor comparisons: 5000 samples each, with noise seed 7.
const std::vector<float> noise = signals::noise (1.0f, 5000, 7);
const std::vector<float> sine = signals::sine (48000.0, 440.0, 0.8f, 5000);
} // namespace

// chosen() must follow the force flag both ways: AVX2 before the guard, SSE2 inside it, and AVX2
// again once the guard is destroyed.
TEST (InstructionSet, AProcessorWithAvx2TakesTheAvx2FormUnlessForced)
{
    if (! processorHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";

    EXPECT_EQ (InstructionSet::chosen(), InstructionSet::Kind::avx2);
    {
        const ForcedSse2 forced;
        EXPECT_EQ (InstructionSet::chosen(), InstructionSet::Kind::sse2);
    }
    EXPECT_EQ (InstructionSet::chosen(), InstructionSet::Kind::avx2);
}

TEST_F (BothVectorForms, OversamplerFormsGiveTheSameBits)
{
    // Denormal flushing is set for the whole test, so both forms run under the same floating-point
    // mode.
    const juce::ScopedNoDenormals noDenormals;
    constexpr int preparedBlock = 512;
    // The lengths cycle, and odd ones exercise tails that are not a whole vector. The cycle sums
    // to 884, so 5000 samples take five cycles (4420), then 512, then 1, and the last block is
    // clipped from 300 to the 67 that remain.
    const std::vector<int> blockLengths { 512, 1, 300, 7, 64 };

    auto wideSide = signals::stereo (noise, sine);
    auto narrowSide = wideSide;
    HalfBandOversampler wide (2);
    // The SSE2 oversampler is constructed inside a lambda, so the guard ends before any processing
    // happens.
    auto narrow = [] { const ForcedSse2 forced; return std::make_unique<HalfBandOversampler> (2); }();
    wide.initProcessing (preparedBlock);
    narrow->initProcessing (preparedBlock);

    size_t next = 0;
    for (int start = 0; start < wideSide.getNumSamples();)
    {
        const auto length = juce::jmin (blockLengths[next], wideSide.getNumSamples() - start);
        next = (next + 1) % blockLengths.size();

        // Sub-blocks are views into the two buffers, so processSamplesDown writes its result
        // straight back into wideSide and narrowSide.
        auto wideBlock = juce::dsp::AudioBlock<float> (wideSide).getSubBlock ((size_t) start, (size_t) length);
        auto narrowBlock = juce::dsp::AudioBlock<float> (narrowSide).getSubBlock ((size_t) start, (size_t) length);
        auto wideUp = wide.processSamplesUp (wideBlock);
        auto narrowUp = narrow->processSamplesUp (narrowBlock);
        for (size_t channel = 0; channel < 2; ++channel)
        {
            // An ASSERT stops the test at the first differing block instead of reporting every
            // later block as well.
            ASSERT_TRUE (sameBits (wideUp.getChannelPointer (channel), narrowUp.getChannelPointer (channel), wideUp.getNumSamples()))
                << "up, channel " << channel << ", block at " << start;
            // Something else than the up filters made for the down filters to see.
            juce::FloatVectorOperations::multiply (wideUp.getChannelPointer (channel), 0.6f, (int) wideUp.getNumSamples());
            juce::FloatVectorOperations::multiply (narrowUp.getChannelPointer (channel), 0.6f, (int) narrowUp.getNumSamples());
        }

        // The down filters read the scaled upsampled data held by each oversampler and write it
        // back into the block views.
        wide.processSamplesDown (wideBlock);
        narrow->processSamplesDown (narrowBlock);
        start += length;
    }

    // This compares the whole round trip, down filters included, after every block has been
    // processed.
    EXPECT_TRUE (signals::bitIdentical (wideSide, narrowSide));
}

// Both forms of the kernel's loop: with constant settings, and while a glide runs (it starts
// a third of the way in, once the envelopes have risen, and ends within the run).
TEST_F (BothVectorForms, KernelFormsGiveTheSameBits)
{
    const juce::ScopedNoDenormals noDenormals;

    struct Setting
    {
        const char* name;
        CellSettings cells;
        std::optional<CellSettings> glidesTo;
    };

    const Setting settings[] = {
        { "below the threshold", { 0.0f, 3.0f, 3.0f, 30.0f }, std::nullopt },
        { "heavy", { -24.0f, 9.0f, 0.3f, 3.0f }, std::nullopt },
        { "moderate", { -12.3f, 1.3f, 30.0f, 300.0f }, std::nullopt },
        { "gliding to heavier", { -6.0f, 1.3f, 0.3f, 30.0f }, CellSettings { -24.0f, 9.0f, 0.3f, 30.0f } },
        { "gliding to lighter", { -24.0f, 9.0f, 3.0f, 300.0f }, CellSettings { -3.0f, 3.0f, 3.0f, 300.0f } },
    };

    // Cells run at the oversampled rate and are prepared for one step of samplesPerStep samples.
    constexpr int samplesPerStep = (int) HalfBandOversampler::factor;
    constexpr int glideSteps = 50;

    // One form's run of both kernel calls, each on cells of its own.
    struct Run
    {
        std::vector<float> one, first, second;
        bool oneChanged, bothChanged;
        float oneEnvelope, firstEnvelope, secondEnvelope;
    };

    for (const auto& setting : settings)
    {
        const auto run = [&setting]
        {
            CompressorCell cells[3];
            for (auto& cell : cells)
            {
                cell.prepare (48000.0 * HalfBandOversampler::factor, samplesPerStep);
                cell.setSettings (setting.cells);
            }

            // The glide start is set from 4997 samples: a third of that is 1665, rounded down to a
            // multiple of samplesPerStep so the glide begins on a step boundary. The last three
            // output samples stay zero in both runs.
            const auto numSamples = (int) noise.size() - 3; // a few samples past the last whole group
            const auto glideStart = numSamples / 3 / samplesPerStep * samplesPerStep;
            Run result { std::vector<float> (noise.size()), std::vector<float> (noise.size()), std::vector<float> (noise.size()), false, false, 0.0f, 0.0f, 0.0f };
            // The run is split into two calls, and each cell's state carries across the split.
            for (const auto& [start, end] : { std::make_pair (0, glideStart), std::make_pair (glideStart, numSamples) })
            {
                // A glide is started only before the second segment, once the envelopes have
                // risen.
                if (start > 0 && setting.glidesTo)
                    for (auto& cell : cells)
                        cell.glideTo (*setting.glidesTo, glideSteps);

                // The second segment overwrites these flags, so only its changed results are
                // compared.
                result.oneChanged = CompressorKernel::process (cells[0], noise.data() + start, result.one.data() + start, end - start);
                result.bothChanged = CompressorKernel::process (cells[1], sine.data() + start, result.first.data() + start,
                                                                cells[2], noise.data() + start, result.second.data() + start, end - start);
            }

            result.oneEnvelope = cells[0].getEnvelope();
            result.firstEnvelope = cells[1].getEnvelope();
            result.secondEnvelope = cells[2].getEnvelope();
            return result;
        };

        const auto wide = run();
        // The same lambda is run inside the guard, so every cell it builds and runs uses the SSE2
        // form.
        const auto narrow = [&run] { const ForcedSse2 forced; return run(); }();

        EXPECT_TRUE (sameBits (wide.one.data(), narrow.one.data(), noise.size())) << setting.name << ": one cell";
        EXPECT_TRUE (sameBits (wide.first.data(), narrow.first.data(), noise.size())) << setting.name << ": first of two";
        EXPECT_TRUE (sameBits (wide.second.data(), narrow.second.data(), noise.size())) << setting.name << ": second of two";
        EXPECT_EQ (wide.oneChanged, narrow.oneChanged) << setting.name;
        EXPECT_EQ (wide.bothChanged, narrow.bothChanged) << setting.name;
        // Final envelopes are compared as raw bits too, since matching audio could still hide
        // differing internal state.
        EXPECT_TRUE (sameBits (&wide.oneEnvelope, &narrow.oneEnvelope, 1)) << setting.name;
        EXPECT_TRUE (sameBits (&wide.firstEnvelope, &narrow.firstEnvelope, 1)) << setting.name;
        EXPECT_TRUE (sameBits (&wide.secondEnvelope, &narrow.secondEnvelope, 1)) << setting.name;
    }
}

TEST_F (BothVectorForms, ProcessorFormsGiveTheSameBits)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        float thresholdDb, makeupDb;
    };

    const Case cases[] = {
        { "quiet sine, default settings", signals::stereo (signals::sine (48000.0, 997.0, 0.1f, 5000), sine), -3.0f, 0.0f },
        { "loud noise, heavy compression", signals::stereo (noise, signals::noise (0.5f, 5000, 8)), -24.0f, 6.0f },
        { "the same on both channels", signals::buffer (noise, 2), -12.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto render = [&c]
        {
            auto processor = fixtures::preparedProcessor (48000.0, 256);
            fixtures::setParameter (*processor, "threshold", c.thresholdDb);
            fixtures::setParameter (*processor, "makeup", c.makeupDb);
            auto audio = c.audio;
            std::vector<float> meter;
            // Uneven block lengths exercise partial vectors through the whole processor. Each
            // gain-reduction reading reported by the callback is collected, so the meters can be
            // compared as well as the audio.
            fixtures::processInBlocks (*processor, audio, { 256, 100, 17 }, [&meter] (float gainReductionDb) { meter.push_back (gainReductionDb); });
            return std::make_pair (audio, meter);
        };

        const auto wide = render();
        const auto narrow = [&render] { const ForcedSse2 forced; return render(); }();

        EXPECT_TRUE (signals::bitIdentical (wide.first, narrow.first)) << c.name;
        // The sizes are asserted first, so sameBits never reads past the end of the shorter meter.
        ASSERT_EQ (wide.second.size(), narrow.second.size()) << c.name;
        EXPECT_TRUE (sameBits (wide.second.data(), narrow.second.data(), wide.second.size())) << c.name << ": meter";
    }
}
