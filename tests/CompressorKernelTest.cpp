// The compressor kernel against the framework's cell, sample by sample: bit for bit, but for
// the gains where the kernel's own power stands in for the C library's powf, which it matches
// to within one unit in the last place; the kernel's gliding form against the cell's own
// sample-by-sample arithmetic; and that power against powf over every argument.

#include "ReferenceChain.h"
#include "Signals.h"

#include <CompressorCell.h>
#include <CompressorKernel.h>
#include <ControlGlides.h>
#include <Controls.h>
#include <GainPower.h>
#include <InstructionSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace
{

// The steps the processor's controls set (its control mapping), and thresholds
// across the control's range.
const float ratios[] = { 1.3f, 3.0f, 9.0f };
const float attacksMs[] = { 0.3f, 3.0f, 30.0f };
const float releasesMs[] = { 3.0f, 30.0f, 300.0f };
const float thresholdsDb[] = { 0.0f, -0.1f, -6.0f, -12.3f, -24.0f };

// Host rates; the cells run at sixteen times these inside the chain.
const double hostRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr double oversamplingFactor = 16.0;

// Every step combination at one threshold.
std::vector<CellSettings> stepCombinations (float thresholdDb)
{
    std::vector<CellSettings> result;
    for (const auto ratio : ratios)
        for (const auto attack : attacksMs)
            for (const auto release : releasesMs)
                result.push_back ({ thresholdDb, ratio, attack, release });

    return result;
}

std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

enum class DenormalMode
{
    kept,
    flushed // as processBlock runs the cells, under juce::ScopedNoDenormals
};

// Bit for bit, with two exceptions that no later operation can tell apart:
// - a NaN's payload: which operand's NaN an addition or a product passes on is the
//   compiler's choice of operand order for commutative operations, which C++ does not fix;
//   any NaN the framework returns must be a NaN here too;
// - with denormals flushed, a denormal and the zero of its sign: every later operation reads
//   the denormal as that zero. Below the threshold the framework's cell returns its input
//   either as it is or multiplied by 1, that is as the zero, depending on whether the
//   compiler folded the product away (the Release build does, the sanitizer build does
//   not); the kernel returns it as it is. Inside processBlock no denormal reaches the cells:
//   every sample they get is the result of arithmetic done with denormals flushed.
bool sameResult (float expected, float actual, DenormalMode denormals)
{
    if (std::isnan (expected))
        return std::isnan (actual);

    auto zeroOrDenormal = [] (std::uint32_t bits) { return (bits & 0x7f800000u) == 0; };
    const auto e = bitsOf (expected), a = bitsOf (actual);
    if (denormals == DenormalMode::flushed && zeroOrDenormal (e) && zeroOrDenormal (a))
        return (e & 0x80000000u) == (a & 0x80000000u);

    return e == a;
}

// How many floats lie between two finite floats of the same sign.
std::int64_t ulpsApart (float a, float b)
{
    return std::abs ((std::int64_t) bitsOf (a) - (std::int64_t) bitsOf (b));
}

// A compressed sample: the framework's gain times the input, where the kernel's gain may lie
// one unit in the last place off (with the kernel's own power), and the product another half.
bool sameCompressedResult (float expected, float actual, DenormalMode denormals)
{
    constexpr std::int64_t productUlps = 2;
    if (sameResult (expected, actual, denormals))
        return true;

    return ! CompressorKernel::gainsAreTheLibraryPowers() && std::isfinite (expected) && std::isfinite (actual) && std::signbit (expected) == std::signbit (actual)
           && ulpsApart (expected, actual) <= productUlps;
}

// A random subnormal number of either sign, built from its bits so that flushing denormals
// while it is made cannot turn it into zero.
float subnormal (juce::Random& random)
{
    const auto bits = (random.nextBool() ? 0x80000000u : 0u) | (std::uint32_t) random.nextInt (1 << 23);
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}

//==============================================================================
// Input material, one generator per kind; index is the sample's position in the whole run.
struct SignalKind
{
    const char* name;
    std::function<float (int index, juce::Random& random)> sample;
};

const SignalKind signalKinds[] = {
    { "noise", [] (int, juce::Random& random) { return 1.5f * (random.nextFloat() * 2.0f - 1.0f); } },
    { "quiet noise", [] (int, juce::Random& random) { return 0.05f * (random.nextFloat() * 2.0f - 1.0f); } },
    { "sine", [] (int i, juce::Random&) { return 0.9f * (float) std::sin (0.0123 * i); } },
    { "loud low sine", [] (int i, juce::Random&) { return 3.0f * (float) std::sin (0.0007 * i); } },
    { "silence", [] (int, juce::Random&) { return 0.0f; } },
    { "steps", [] (int i, juce::Random&) { return (i / 700) % 2 == 0 ? 0.9f : -0.01f; } },
    { "threshold edges", [] (int i, juce::Random&) { return (i / 50) % 2 == 0 ? 1.0f : 0.5f; } },
    { "denormal range", [] (int, juce::Random& random) { return subnormal (random); } },
    { "denormal decay", [] (int i, juce::Random&) { return i % 3000 == 0 ? 1.0e-30f : 0.0f; } },
    { "negative zero", [] (int, juce::Random&) { return -0.0f; } },
};

// Block lengths of one run, cycled: shorter and longer than the kernel's groups and tiles.
const int blockLengths[] = { 1, 7, 8, 9, 255, 256, 257, 1024, 3000, 16 * 64 };

//==============================================================================
// Two cells run by the kernel (as mid and side, or the first alone), two by the framework.
struct CellPairs
{
    CompressorCell kernel[2];
    reference::Cell framework[2];

    void prepare (double cellRate)
    {
        for (auto& cell : kernel)
            cell.prepare (cellRate, (int) oversamplingFactor);
        for (auto& cell : framework)
            cell.prepare (cellRate);
    }

    void apply (const CellSettings& settings)
    {
        for (auto& cell : kernel)
            cell.setSettings (settings);
        for (auto& cell : framework)
            cell.apply (settings);
    }

    void reset()
    {
        for (auto& cell : kernel)
            cell.reset();
        for (auto& cell : framework)
            cell.reset();
    }
};

// Runs one block through the kernel and the framework and compares outputs and envelopes.
void expectSameBlock (CellPairs& cells, int numCells, const std::vector<float> (&input)[2], DenormalMode denormals,
                      const std::string& where)
{
    const auto numSamples = (int) input[0].size();
    std::vector<float> output[2] = { std::vector<float> (input[0].size()), std::vector<float> (input[1].size()) };

    const auto changed =
        numCells == 2 ? CompressorKernel::process (cells.kernel[0], input[0].data(), output[0].data(),
                                                   cells.kernel[1], input[1].data(), output[1].data(), numSamples)
                      : CompressorKernel::process (cells.kernel[0], input[0].data(), output[0].data(), numSamples);

    // Whether the first cell's envelope reached its threshold, as the framework's cell saw it.
    auto frameworkReached = false;

    for (int cell = 0; cell < numCells; ++cell)
    {
        auto& framework = cells.framework[cell];
        for (int i = 0; i < numSamples; ++i)
        {
            const auto expected = framework.processSample (input[cell][(size_t) i]);
            const auto compressed = ! (framework.getEnvelope() < framework.getThreshold());
            if (cell == 0)
                frameworkReached = frameworkReached || compressed;

            ASSERT_TRUE (compressed ? sameCompressedResult (expected, output[cell][(size_t) i], denormals)
                                    : sameResult (expected, output[cell][(size_t) i], denormals))
                << where << ", cell " << cell << ", sample " << i << ": bits of input " << std::hex
                << bitsOf (input[cell][(size_t) i]) << ", framework " << bitsOf (expected) << ", kernel "
                << bitsOf (output[cell][(size_t) i]);
        }

        ASSERT_TRUE (sameResult (framework.getEnvelope(), cells.kernel[cell].getEnvelope(), denormals))
            << where << ", cell " << cell << ": envelope after the block";
    }

    ASSERT_EQ (changed, frameworkReached) << where;
    if (! changed)
    {
        ASSERT_EQ (std::memcmp (input[0].data(), output[0].data(), sizeof (float) * (size_t) numSamples), 0) << where;
    }
}

struct Case
{
    double hostRate;
    int numCells;
    DenormalMode denormals;
};

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return std::to_string ((int) info.param.hostRate) + "Hz_" + std::to_string (info.param.numCells) + "cells_"
           + (info.param.denormals == DenormalMode::flushed ? "flushed" : "kept");
}

std::vector<Case> allCases()
{
    std::vector<Case> result;
    for (const auto rate : hostRates)
        for (const auto numCells : { 1, 2 })
            for (const auto denormals : { DenormalMode::kept, DenormalMode::flushed })
                result.push_back ({ rate, numCells, denormals });

    return result;
}

class KernelAgainstFramework : public testing::TestWithParam<Case>
{
};

// Every step combination at every threshold, on every kind of input, in blocks of many
// lengths; the settings change between blocks and the cells are reset now and then, with
// the envelope carried across both, as the processor does.
TEST_P (KernelAgainstFramework, SameOutputsAndEnvelopes)
{
    const auto param = GetParam();
    std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
    if (param.denormals == DenormalMode::flushed)
        noDenormals = std::make_unique<juce::ScopedNoDenormals>();

    CellPairs cells;
    cells.prepare (param.hostRate * oversamplingFactor);
    juce::Random random (42);
    int position = 0, blockIndex = 0;

    for (const auto thresholdDb : thresholdsDb)
    {
        const auto settings = stepCombinations (thresholdDb);
        for (size_t s = 0; s < settings.size(); ++s)
        {
            cells.apply (settings[s]);
            if (s % 5 == 4)
                cells.reset();

            for (const auto& kind : signalKinds)
            {
                const auto length = blockLengths[(size_t) blockIndex++ % std::size (blockLengths)];
                std::vector<float> input[2];
                for (int i = 0; i < length; ++i, ++position)
                {
                    input[0].push_back (kind.sample (position, random));
                    // Side: the same kind of material, different samples.
                    input[1].push_back (0.5f * kind.sample (position + 977, random));
                }

                const auto where = std::string (kind.name) + ", threshold " + std::to_string (thresholdDb) + " dB, ratio "
                                   + std::to_string (settings[s].ratio) + ", attack " + std::to_string (settings[s].attackMs)
                                   + " ms, release " + std::to_string (settings[s].releaseMs) + " ms, block of "
                                   + std::to_string (length);
                expectSameBlock (cells, param.numCells, input, param.denormals, where);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (StepsThresholdsRates, KernelAgainstFramework, testing::ValuesIn (allCases()), caseName);

//==============================================================================
// A non-finite input poisons the envelope in both; the processor resets the cell on seeing
// a non-finite last output, and kernel and framework carry on together from the reset.
TEST (CompressorKernel, NonFiniteInputPoisonsAndResetRecovers)
{
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() })
    {
        CellPairs cells;
        cells.prepare (48000.0 * oversamplingFactor);
        cells.apply ({ -12.0f, 3.0f, 0.3f, 300.0f });

        std::vector<float> input[2] = { std::vector<float> (600, 0.7f), std::vector<float> (600, -0.2f) };
        input[0][300] = bad;
        input[1][599] = bad;
        expectSameBlock (cells, 2, input, DenormalMode::kept, "poisoned block");
        ASSERT_FALSE (std::isfinite (cells.kernel[0].getEnvelope()));
        ASSERT_FALSE (std::isfinite (cells.kernel[1].getEnvelope()));

        cells.reset();
        EXPECT_EQ (cells.kernel[0].getEnvelope(), 0.0f);
        input[0][300] = 0.9f;
        input[1][599] = 0.9f;
        expectSameBlock (cells, 2, input, DenormalMode::kept, "block after the reset");
    }
}

// The envelope is written back into the cell: the cell's own processSample carries on from
// where the kernel stopped, and the kernel from where processSample stopped, both as the
// framework's cell.
TEST (CompressorKernel, CellAndKernelShareTheEnvelope)
{
    const CellSettings settings { -18.0f, 9.0f, 3.0f, 30.0f };
    const auto cellRate = 48000.0 * oversamplingFactor;
    CompressorCell kernelCell;
    kernelCell.prepare (cellRate, (int) oversamplingFactor);
    kernelCell.setSettings (settings);
    reference::Cell frameworkCell;
    frameworkCell.prepare (cellRate);
    frameworkCell.apply (settings);

    juce::Random random (3);
    for (int round = 0; round < 20; ++round)
    {
        std::vector<float> input (300);
        for (auto& x : input)
            x = random.nextFloat() * 2.0f - 1.0f;

        std::vector<float> output (input.size());
        if (round % 2 == 0)
            CompressorKernel::process (kernelCell, input.data(), output.data(), (int) input.size());
        else
            for (size_t i = 0; i < input.size(); ++i)
                output[i] = kernelCell.processSample (input[i]);

        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto expected = frameworkCell.processSample (input[i]);
            const auto compressed = ! (frameworkCell.getEnvelope() < frameworkCell.getThreshold());
            ASSERT_TRUE (compressed ? sameCompressedResult (expected, output[i], DenormalMode::kept) : bitsOf (expected) == bitsOf (output[i]))
                << round << " " << i << ": framework " << expected << ", kernel " << output[i];
        }

        ASSERT_EQ (bitsOf (frameworkCell.getEnvelope()), bitsOf (kernelCell.getEnvelope())) << round;
    }
}

// The cell's constants are the framework's for the settings: the threshold via Decibels with
// the cell's -200 dB floor, the inverses, and the ballistics coefficients as a framework
// filter at the cell's (oversampled) rate shows them.
TEST (CompressorKernel, ConstantsAreTheFrameworks)
{
    for (const auto hostRate : hostRates)
        for (const auto thresholdDb : thresholdsDb)
            for (const auto& setting : stepCombinations (thresholdDb))
            {
                const auto cellRate = hostRate * oversamplingFactor;
                CompressorCell cell;
                cell.prepare (cellRate, (int) oversamplingFactor);
                cell.setSettings (setting);

                const auto threshold = juce::Decibels::decibelsToGain (setting.thresholdDb, -200.0f);
                const auto& constants = cell.getConstants();

                EXPECT_EQ (bitsOf (constants.threshold), bitsOf (threshold));
                EXPECT_EQ (bitsOf (constants.thresholdInverse), bitsOf (1.0f / threshold));
                EXPECT_EQ (bitsOf (constants.ratioInverse), bitsOf (1.0f / setting.ratio));
                EXPECT_EQ (bitsOf (constants.attackCoefficient), bitsOf (reference::attackCoefficient (cellRate, setting.attackMs)));
                EXPECT_EQ (bitsOf (constants.releaseCoefficient), bitsOf (reference::releaseCoefficient (cellRate, setting.releaseMs)));
            }
}

//==============================================================================
// The gliding form of the kernel against the cell's own arithmetic one sample at a time
// (processSample with the glide's correction for the sample's step): bit for bit, through
// changes of threshold and ratio that start, overlap, end inside a block and leave the cells
// alone, on loud and quiet material, in blocks that cut steps in two and end between groups.
TEST (CompressorKernel, GlidingFormIsTheCellsArithmetic)
{
    constexpr int samplesPerStep = (int) oversamplingFactor;
    constexpr int glideSteps = 40;
    const CellSettings changes[] = {
        { -24.0f, 9.0f, 0.3f, 300.0f }, { -3.0f, 1.3f, 0.3f, 300.0f }, { -12.0f, 3.0f, 3.0f, 30.0f },
        { -12.0f, 3.0f, 30.0f, 3.0f },  { 0.0f, 9.0f, 3.0f, 30.0f },   { -20.0f, 1.3f, 3.0f, 30.0f },
    };
    const int glideBlockLengths[] = { 16 * 7, 5, 16 * 33 + 3, 64, 16 * 90, 1, 16 * 12 };

    for (const auto numCells : { 1, 2 })
    {
        CompressorCell kernel[2], plain[2];
        for (auto* cell : { &kernel[0], &kernel[1], &plain[0], &plain[1] })
            cell->prepare (44100.0 * oversamplingFactor, samplesPerStep);

        juce::Random random (17);
        int position = 0;
        for (int round = 0; round < 60; ++round)
        {
            const auto& change = changes[(size_t) round % std::size (changes)];
            if (round % 3 != 2)
                for (auto* cell : { &kernel[0], &kernel[1], &plain[0], &plain[1] })
                    cell->glideTo (change, glideSteps);

            const auto length = glideBlockLengths[(size_t) round % std::size (glideBlockLengths)];
            const auto level = round % 4 == 3 ? 0.02f : 1.2f;
            std::vector<float> input[2], output[2];
            for (auto& channel : input)
                for (int i = 0; i < length; ++i, ++position)
                    channel.push_back (level * (float) std::sin (0.003 * position) + 0.1f * level * (random.nextFloat() - 0.5f));
            for (auto& channel : output)
                channel.resize ((size_t) length);

            // The plain cells step through the glide by hand, as the kernel does inside a block.
            std::vector<float> expected[2] = { input[0], input[1] };
            for (int c = 0; c < numCells; ++c)
            {
                const auto glide = plain[c].getGlide();
                for (int i = 0; i < length; ++i)
                    expected[c][(size_t) i] = plain[c].processSample (input[c][(size_t) i], glide.correctionAt (glide.elapsed + i / samplesPerStep));
                plain[c].advanceGlide (length);
            }

            if (numCells == 2)
                CompressorKernel::process (kernel[0], input[0].data(), output[0].data(), kernel[1], input[1].data(), output[1].data(), length);
            else
                CompressorKernel::process (kernel[0], input[0].data(), output[0].data(), length);

            for (int c = 0; c < numCells; ++c)
            {
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (bitsOf (expected[c][(size_t) i]), bitsOf (output[c][(size_t) i]))
                        << numCells << " cells, round " << round << ", cell " << c << ", sample " << i << ": " << expected[c][(size_t) i]
                        << " by the cell, " << output[c][(size_t) i] << " by the kernel";

                ASSERT_EQ (bitsOf (plain[c].getEnvelope()), bitsOf (kernel[c].getEnvelope())) << round;
                ASSERT_EQ (plain[c].getGlide().elapsed, kernel[c].getGlide().elapsed) << round;
            }
        }
    }
}

// The gains the kernel hands out are those it applied: every output is its input times its
// gain, bit for bit, 1 where the input passed on untouched, never above 1; and asking for them
// changes no output.
TEST (CompressorKernel, HandsOutTheGainsItApplies)
{
    constexpr int samplesPerStep = (int) oversamplingFactor;
    for (const auto numCells : { 1, 2 })
    {
        CompressorCell withGains[2], without[2];
        for (auto* cell : { &withGains[0], &withGains[1], &without[0], &without[1] })
        {
            cell->prepare (48000.0 * oversamplingFactor, samplesPerStep);
            cell->setSettings ({ -12.0f, 9.0f, 0.3f, 30.0f });
        }

        juce::Random random (23);
        for (int round = 0; round < 12; ++round)
        {
            if (round == 4)
                for (auto* cell : { &withGains[0], &withGains[1], &without[0], &without[1] })
                    cell->glideTo ({ -24.0f, 3.0f, 0.3f, 30.0f }, 30);

            const auto length = 16 * 40 + round;
            const auto level = round % 3 == 0 ? 0.05f : 1.0f;
            std::vector<float> input[2], output[2], plain[2], gains[2];
            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < length; ++i)
                    input[c].push_back (level * (random.nextFloat() * 2.0f - 1.0f));
                output[c].resize ((size_t) length);
                plain[c].resize ((size_t) length);
                gains[c].assign ((size_t) length, -1.0f);
            }

            if (numCells == 2)
            {
                CompressorKernel::process (withGains[0], input[0].data(), output[0].data(), withGains[1], input[1].data(), output[1].data(),
                                           length, gains[0].data(), gains[1].data());
                CompressorKernel::process (without[0], input[0].data(), plain[0].data(), without[1], input[1].data(), plain[1].data(), length);
            }
            else
            {
                CompressorKernel::process (withGains[0], input[0].data(), output[0].data(), length, gains[0].data());
                CompressorKernel::process (without[0], input[0].data(), plain[0].data(), length);
            }

            for (int c = 0; c < numCells; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const auto where = std::to_string (numCells) + " cells, round " + std::to_string (round) + ", cell " + std::to_string (c)
                                       + ", sample " + std::to_string (i);
                    ASSERT_EQ (bitsOf (output[c][(size_t) i]), bitsOf (plain[c][(size_t) i])) << where;
                    ASSERT_EQ (bitsOf (output[c][(size_t) i]), bitsOf (gains[c][(size_t) i] * input[c][(size_t) i])) << where;
                    ASSERT_GT (gains[c][(size_t) i], 0.0f) << where;
                    ASSERT_LE (gains[c][(size_t) i], 1.0f) << where;
                }
        }
    }
}

//==============================================================================
// The whole stereo chain of the processor against the reference chain on the framework's
// oversampler and cells: the audio bit for bit and the meter, on material that stays below the
// thresholds, reaches them, and is reduced by more than 100 dB, finitely or to silence. (With
// the kernel's own power, within the tolerance frameworkChain allows.) The settings change
// between blocks: the processor glides to them and the reference takes them at once, so each
// block is compared once the glide and the filters' ring after the last change are over.
struct ChainSetting
{
    float thresholdDb, ratioStep, attackStep, releaseStep, makeupDb; // the controls
    CellSettings cells;                                              // what they map to
};

struct ChainCase
{
    const char* name;
    std::vector<float> left, right;
    std::vector<ChainSetting> settings; // each held for blocksPerSetting blocks, in turn
    int measuredBlocks, decayedBlocks;  // at least this many of each among the blocks compared
    float deepestBelowDb;               // some finite reading lies below this
    bool readsSilence;                  // some reading is the one for a reduction to silence
};

constexpr double chainRate = 44100.0;
constexpr int chainBlockSize = 256;
constexpr int chainBlocks = 64;
constexpr int blocksPerSetting = 8;
// How long after a change the processor's output differs from the reference's: the glide,
// and the ring of the filters after it (twice their delay, rounded up).
const int unsettledSamples = juce::roundToInt (ControlGlides::glideSeconds * chainRate) + 133;
constexpr int chainSamples = chainBlocks * chainBlockSize;
constexpr float silenceReadingDb = -100.0f;

// A huge spike drives the envelope up; once the filters have rung out, the tiny samples
// after it are reduced so far that they flush to zero, block after block.
std::vector<float> spikesOverTinySamples()
{
    std::vector<float> samples (chainSamples, 0.0f);
    for (int i = 0; i < chainSamples; ++i)
        if (i % 2048 == 0)
            samples[(size_t) i] = 1.0e30f;
        else if (i % 2048 >= 300)
            samples[(size_t) i] = 1.0e-30f;

    return samples;
}

const ChainSetting heavySetting { -24.0f, 3.0f, 1.0f, 3.0f, 0.0f, { -24.0f, 9.0f, 0.3f, 300.0f } };

std::vector<ChainCase> chainCases()
{
    const auto plus92Dbfs = juce::Decibels::decibelsToGain (92.0f);
    return {
        { "NoiseAndSine",
          signals::noise (1.2f, chainSamples, 21),
          signals::sine (chainRate, 220.0, 0.9f, chainSamples),
          { { 0.0f, 1.0f, 2.0f, 2.0f, 0.0f, { 0.0f, 1.3f, 3.0f, 30.0f } },
            { -24.0f, 2.0f, 1.0f, 3.0f, 0.0f, { -24.0f, 3.0f, 0.3f, 300.0f } },
            { -9.5f, 3.0f, 3.0f, 1.0f, 6.5f, { -9.5f, 9.0f, 30.0f, 3.0f } },
            { -3.0f, 1.0f, 1.0f, 1.0f, 0.0f, { -3.0f, 1.3f, 0.3f, 3.0f } } },
          6, 6, -0.1f, false },
        { "SineAtPlus92Dbfs",
          signals::sine (chainRate, 1000.0, plus92Dbfs, chainSamples),
          signals::sine (chainRate, 1000.0, 0.9f * plus92Dbfs, chainSamples),
          { heavySetting },
          5, 0, -100.5f, false },
        { "SpikesOverTinySamples", spikesOverTinySamples(), spikesOverTinySamples(), { heavySetting }, 1, 0, -100.5f, true },
    };
}

class ChainAgainstReference : public testing::TestWithParam<ChainCase>
{
};

TEST_P (ChainAgainstReference, SameAudioAndMeter)
{
    const auto& c = GetParam();
    auto processor = fixtures::preparedProcessor (chainRate, chainBlockSize);
    ReferenceChain reference;
    reference.prepare (chainRate, chainBlockSize);

    auto blocksMeasured = 0, blocksDecayed = 0;
    auto deepestFinite = 0.0f;
    auto readSilence = false;
    auto previous = 0.0f;
    auto previousAgreed = false;
    auto samplesSinceChange = unsettledSamples; // the first block takes its settings at once
    const ChainSetting* held = nullptr;
    juce::MidiBuffer midi;

    for (int block = 0; block < chainBlocks; ++block)
    {
        const auto& setting = c.settings[(size_t) (block / blocksPerSetting) % c.settings.size()];
        if (held != nullptr && held != &setting)
            samplesSinceChange = 0;
        held = &setting;

        fixtures::setParameter (*processor, "threshold", setting.thresholdDb);
        fixtures::setParameter (*processor, "ratio", setting.ratioStep);
        fixtures::setParameter (*processor, "attack", setting.attackStep);
        fixtures::setParameter (*processor, "release", setting.releaseStep);
        fixtures::setParameter (*processor, "makeup", setting.makeupDb);

        const auto length = block % 4 == 3 ? 37 : chainBlockSize;
        juce::AudioBuffer<float> audio (2, length);
        audio.copyFrom (0, 0, c.left.data() + block * chainBlockSize, length);
        audio.copyFrom (1, 0, c.right.data() + block * chainBlockSize, length);
        auto expected = audio;

        reference.process (expected, { setting.cells, setting.makeupDb });
        processor->processBlock (audio, midi);

        const auto settled = samplesSinceChange >= unsettledSamples;
        samplesSinceChange += length;
        const auto meter = reference.getGainReductionDb();
        // A reading that is the last one times the decay factor, or 0, decayed; any other was measured.
        const auto decayed = meter == 0.0f || meter == previous * 0.7f;
        previous = meter;
        // A decayed reading carries the last one on, which may still be the glide's.
        const auto comparable = settled && (previousAgreed || ! decayed);
        previousAgreed = frameworkChain::meterMatches (processor->gainReductionDb.load(), meter);
        if (! settled)
            continue;

        ASSERT_TRUE (frameworkChain::audioMatches (audio, expected, juce::Decibels::decibelsToGain (setting.makeupDb)))
            << c.name << ", block " << block;
        if (! comparable)
            continue;

        ASSERT_TRUE (frameworkChain::meterMatches (processor->gainReductionDb.load(), meter)) << c.name << ", block " << block;
        ++(decayed ? blocksDecayed : blocksMeasured);
        if (meter == silenceReadingDb)
            readSilence = true;
        else
            deepestFinite = std::min (deepestFinite, meter);
    }

    EXPECT_GE (blocksMeasured, c.measuredBlocks) << c.name;
    EXPECT_GE (blocksDecayed, c.decayedBlocks) << c.name;
    EXPECT_LT (deepestFinite, c.deepestBelowDb) << c.name;
    EXPECT_EQ (readSilence, c.readsSilence) << c.name;
}

void PrintTo (const ChainCase& c, std::ostream* os) { *os << c.name; }

std::string chainCaseName (const testing::TestParamInfo<ChainCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P (Materials, ChainAgainstReference, testing::ValuesIn (chainCases()), chainCaseName);

//==============================================================================
// The kernel's own power (GainPower.h) against the C library's powf, in both forms.
template <int lanes>
forcedinline void raiseAll (const float* bases, const float* exponents, float* powers, int numValues) noexcept
{
    for (int i = 0; i < numValues; i += 4)
    {
        gainPower::Floats four;
        std::memcpy (&four, bases + i, sizeof four);
        four = gainPower::Power<lanes> (exponents[i]) (four);
        std::memcpy (powers + i, &four, sizeof four);
    }
}

using RaiseForms = VectorForms<&raiseAll<2>, &raiseAll<4>>;

// Arguments in fours that share their exponent, as the kernel's calls do.
struct PowerArguments
{
    std::vector<float> bases, exponents;

    void addFour (float exponent, std::array<float, 4> four)
    {
        bases.insert (bases.end(), four.begin(), four.end());
        exponents.insert (exponents.end(), 4, exponent);
    }

    // One argument beside three ordinary bases: it decides alone how the four are computed.
    void addAlone (float base, float exponent) { addFour (exponent, { base, 1.5f, 1.5f, 1.5f }); }
};

// What the cells raise: envelope * thresholdInverse to the power ratioInverse - 1, with the
// envelope at or above the threshold. The exponents of every ratio the control allows and
// of a dense sweep between and past them; bases from just below 1 (the product rounds) up
// to the largest that a finite input allows at the lowest threshold (it overflows to
// infinity); random arguments of every kind; and the special values.
PowerArguments powerArguments()
{
    std::vector<float> exponents;
    for (const auto ratio : controls::ratioSteps.settings)
        exponents.push_back (1.0f / ratio - 1.0f);
    const auto controlExponents = exponents.size();
    for (auto ratio = 1.0f; ratio <= 20.0f; ratio += 0.2f)
        exponents.push_back (1.0f / ratio - 1.0f);

    const auto lowestThresholdInverse = 1.0f / juce::Decibels::decibelsToGain (controls::table[controls::threshold].start);
    const auto largestBase = std::numeric_limits<float>::max() * lowestThresholdInverse;

    PowerArguments arguments;
    for (size_t e = 0; e < exponents.size(); ++e)
    {
        const auto step = e < controlExponents ? 1.0f + 1.0f / 16384.0f : 1.0f + 1.0f / 256.0f;
        auto next = [step, largestBase] (float base) { return std::nextafter (base * step, largestBase); };
        for (auto base = 0.999f; base < largestBase; base = next (next (next (next (base)))))
            arguments.addFour (exponents[e], { base, next (base), next (next (base)), next (next (next (base))) });
        arguments.addAlone (largestBase, exponents[e]);
    }

    juce::Random random (5);
    auto anyFloat = [&random]
    {
        const auto bits = (std::uint32_t) random.nextInt();
        float x;
        std::memcpy (&x, &bits, sizeof x);
        return x;
    };
    for (int i = 0; i < 1 << 18; ++i)
    {
        arguments.addAlone (anyFloat(), anyFloat());
        arguments.addFour (-random.nextFloat(), { std::abs (anyFloat()), std::abs (anyFloat()), std::abs (anyFloat()), std::abs (anyFloat()) });
    }

    const auto nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
    const float specials[] = { nan, -nan, infinity, -infinity, 0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -3.0f,
                               std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), 16777216.0f,
                               -16777217.0f, 1.0f / 1.3f - 1.0f, 1.0f / 9.0f - 1.0f };
    for (const auto base : specials)
        for (const auto exponent : specials)
            arguments.addAlone (base, exponent);

    return arguments;
}

std::vector<float> raisedByKernel (const PowerArguments& arguments)
{
    std::vector<float> powers (arguments.bases.size());
    RaiseForms::chosen() (arguments.bases.data(), arguments.exponents.data(), powers.data(), (int) powers.size());
    return powers;
}

TEST (GainPower, WithinOneUlpOfTheLibrarysPowfAndNonFiniteAlike)
{
    const auto arguments = powerArguments();
    std::vector<float> forms[2];
    for (const auto sse2 : { false, true })
    {
        InstructionSet::forceSse2ForTesting (sse2);
        forms[sse2] = raisedByKernel (arguments);
        InstructionSet::forceSse2ForTesting (false);
    }

    size_t exact = 0;
    const auto count = arguments.bases.size();
    for (size_t i = 0; i < count; ++i)
    {
        const auto base = arguments.bases[i], exponent = arguments.exponents[i];
        const auto expected = std::pow (base, exponent);
        const auto actual = forms[0][i];
        const auto where = "pow (" + juce::String (base, 9).toStdString() + ", " + juce::String (exponent, 9).toStdString() + ")";

        ASSERT_EQ (bitsOf (actual), bitsOf (forms[1][i])) << where << ": the SSE2 and AVX2 forms differ";
        if (std::isnan (expected) || std::isnan (actual))
        {
            ASSERT_TRUE (std::isnan (expected) && std::isnan (actual)) << where << ": " << expected << ", kernel " << actual;
        }
        else if (! std::isfinite (expected) || ! std::isfinite (actual))
        {
            ASSERT_EQ (expected, actual) << where;
        }
        else
        {
            ASSERT_EQ (std::signbit (expected), std::signbit (actual)) << where;
            ASSERT_LE (ulpsApart (expected, actual), 1) << where << ": " << expected << ", kernel " << actual;
        }

        if (sameResult (expected, actual, DenormalMode::kept))
            ++exact;
    }

    RecordProperty ("arguments", (int) count);
    RecordProperty ("exact", (int) exact);
    std::cout << "Kernel power against powf: " << exact << " of " << count << " arguments give the same float, "
              << count - exact << " lie one unit in the last place apart\n";
}
} // namespace
