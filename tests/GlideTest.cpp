// Controls that change while audio runs glide: makeup, threshold and ratio, switched at block
// starts or moved in host-sized steps, at several block sizes and rates, on both instruction
// sets. A steady tone shows no output step larger than the settings' own; a steady level shows
// the gain moving evenly over the glide's fixed length, the same at every block size; and once
// the last glide and the filters' ring are over, the output is the constant-settings output
// again, bit for bit.

#include "Signals.h"

#include <Controls.h>
#include <InstructionSet.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace
{
// The filters' ring after a change inside the chain: twice their delay, rounded up.
constexpr int filterRingSamples = 133;
// Every block size divides this, so switches at its multiples fall on a block start for all.
constexpr int largestBlock = 4096;
const int blockSizes[] = { 32, 512, largestBlock };
const double sampleRates[] = { 44100.0, 96000.0 };
constexpr float allowedFactor = 1.5f;

struct Row
{
    const char* control;
    float from, to;
    // The other controls: threshold, ratio, attack, release, makeup. The release is slow, so
    // that the tone comes out of the cells clean at either setting.
    std::array<float, controls::count> settings;
};

const Row rows[] = {
    { "makeup", 0.0f, 12.0f, { 0.0f, 1.0f, 1.0f, 3.0f, 0.0f } },
    { "threshold", 0.0f, -24.0f, { 0.0f, 3.0f, 1.0f, 3.0f, 0.0f } },
    { "ratio", 1.0f, 3.0f, { -24.0f, 1.0f, 1.0f, 3.0f, 0.0f } },
};

enum class Motion
{
    switched, // between the two values at block starts, four times, then held at `from`
    moved     // from one value to the other and back in 0.3 s each way, read at every block start
};

int glideSamples (double rate) { return juce::roundToInt (ControlGlides::glideSeconds * rate); }

// Samples between switches: a quarter of a second, rounded up to whole largest blocks.
int switchPeriod (double rate) { return (int) std::ceil (0.25 * rate / largestBlock) * largestBlock; }

// The control's value for a block starting at sample `start`.
float valueAt (const Row& row, Motion motion, double rate, int start)
{
    const auto period = switchPeriod (rate);
    if (motion == Motion::switched)
        return start < 5 * period && (start / period) % 2 == 1 ? row.to : row.from;

    const auto moveSamples = 0.3 * rate;
    const auto t = (start - period) / moveSamples; // 0 to 2: there and back
    if (t <= 0.0 || t >= 2.0)
        return row.from;

    const auto part = (float) (t <= 1.0 ? t : 2.0 - t);
    if (std::string (row.control) == "ratio")
        return std::round (row.from + part * (row.to - row.from));

    return row.from + part * (row.to - row.from);
}

int renderLength (double rate) { return 6 * switchPeriod (rate); }

struct Render
{
    juce::AudioBuffer<float> audio;
    int lastChange = 0; // the start of the last block whose value differed from the one before
};

// The input through a processor in blocks, the control set before each block by `schedule`.
Render render (const Row& row, double rate, int blockSize, const juce::AudioBuffer<float>& input,
               const std::function<float (int start)>& schedule)
{
    auto processor = fixtures::preparedProcessor (rate, blockSize);
    for (size_t i = 0; i < controls::count; ++i)
        fixtures::setParameter (*processor, controls::table[i].id, row.settings[i]);

    Render result { input, 0 };
    auto previous = schedule (0);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto value = schedule (start);
        if (value != previous)
            result.lastChange = start;
        previous = value;
        fixtures::setParameter (*processor, row.control, value);

        juce::AudioBuffer<float> block (result.audio.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, input.getNumSamples() - start));
        processor->processBlock (block, midi);
    }

    return result;
}

Render constantRender (const Row& row, double rate, int blockSize, const juce::AudioBuffer<float>& input, float value)
{
    return render (row, rate, blockSize, input, [value] (int) { return value; });
}

std::string where (const Row& row, double rate, int blockSize, Motion motion)
{
    return std::string (row.control) + (motion == Motion::switched ? " switched" : " moved") + " at " + std::to_string ((int) rate)
           + " Hz in blocks of " + std::to_string (blockSize);
}

struct Case
{
    const Row* row;
    bool sse2;
};

class Glides : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override { InstructionSet::forceSse2ForTesting (GetParam().sse2); }
    void TearDown() override { InstructionSet::forceSse2ForTesting (false); }
};

// A 100 Hz tone at -6 dBFS: no step between neighbouring output samples exceeds the largest
// step of the constant-settings output at the louder setting by more than half, and after the
// last change, its glide and the filters' ring, the output is the constant one, bit for bit.
TEST_P (Glides, ToneHasNoClickAndSettlesExactly)
{
    const auto& row = *GetParam().row;
    for (const auto rate : sampleRates)
    {
        const auto length = renderLength (rate);
        const auto tone = signals::buffer (signals::sine (rate, 100.0, 0.5f, length), 2);
        const auto settle = (int) (0.1 * rate); // the filters' start and the first envelope

        for (const auto blockSize : blockSizes)
        {
            const auto atFrom = constantRender (row, rate, blockSize, tone, row.from);
            const auto atTo = constantRender (row, rate, blockSize, tone, row.to);
            const auto ownStep = juce::jmax (signals::largestStep (atFrom.audio, settle), signals::largestStep (atTo.audio, settle));

            for (const auto motion : { Motion::switched, Motion::moved })
            {
                const auto gliding = render (row, rate, blockSize, tone, [&] (int start) { return valueAt (row, motion, rate, start); });
                EXPECT_LE (signals::largestStep (gliding.audio, settle), allowedFactor * ownStep) << where (row, rate, blockSize, motion);

                const auto exactFrom = gliding.lastChange + glideSamples (rate) + filterRingSamples;
                ASSERT_LT (exactFrom, length) << where (row, rate, blockSize, motion);
                EXPECT_TRUE (signals::bitIdentical (signals::slice (gliding.audio, exactFrom, length), signals::slice (atFrom.audio, exactFrom, length)))
                    << where (row, rate, blockSize, motion) << ": not the constant output from sample " << exactFrom;
            }
        }
    }
}

// A steady level: the gain (output over input) moves by at most half as much again per host
// sample as the whole change spread evenly over the glide, and a single switch gives the same
// output at every block size, so the glide lasts as long at every one.
TEST_P (Glides, GainMovesEvenlyOverTheSameLengthAtEveryBlockSize)
{
    const auto& row = *GetParam().row;
    constexpr auto level = 0.5f;

    for (const auto rate : sampleRates)
    {
        const auto length = renderLength (rate);
        const auto steady = signals::buffer (std::vector<float> ((size_t) length, level), 2);
        const auto period = switchPeriod (rate);
        const auto glide = glideSamples (rate);
        auto gainAt = [level] (const Render& r, int i) { return r.audio.getSample (0, i) / level; };

        const auto gainFrom = gainAt (constantRender (row, rate, largestBlock, steady, row.from), length - 1);
        const auto gainTo = gainAt (constantRender (row, rate, largestBlock, steady, row.to), length - 1);
        const auto evenStep = std::abs (gainTo - gainFrom) / (float) glide;
        ASSERT_GT (evenStep, 0.0f) << row.control;

        std::optional<Render> firstSwitched;
        for (const auto blockSize : blockSizes)
            for (const auto motion : { Motion::switched, Motion::moved })
            {
                const auto gliding = render (row, rate, blockSize, steady, [&] (int start) { return valueAt (row, motion, rate, start); });

                auto largest = 0.0f;
                for (int i = period; i < length; ++i)
                    largest = juce::jmax (largest, std::abs (gainAt (gliding, i) - gainAt (gliding, i - 1)));
                EXPECT_LE (largest, allowedFactor * evenStep) << where (row, rate, blockSize, motion);

                if (motion != Motion::switched)
                    continue;

                // The first switch: the gain leaves its old value a filter delay after the
                // block start and reaches the new one a glide later, with the filters' ring.
                auto moving = 0;
                for (int i = period; i < 2 * period; ++i)
                    moving += std::abs (gainAt (gliding, i) - gainTo) > 1.0e-4f * std::abs (gainTo - gainFrom)
                              && std::abs (gainAt (gliding, i) - gainFrom) > 1.0e-4f * std::abs (gainTo - gainFrom);
                EXPECT_GE (moving, glide - filterRingSamples) << where (row, rate, blockSize, motion);
                EXPECT_LE (moving, glide + filterRingSamples) << where (row, rate, blockSize, motion);

                if (! firstSwitched)
                    firstSwitched = gliding;
                else
                    EXPECT_TRUE (signals::bitIdentical (gliding.audio, firstSwitched->audio)) << where (row, rate, blockSize, motion);
            }
    }
}

// A state restored while audio runs, as a host changes presets during playback, glides like
// any other change, and ends at exactly what the restored settings give.
TEST (RestoredState, GlidesWhilePlaying)
{
    constexpr auto rate = 48000.0;
    constexpr auto blockSize = 256;
    const auto length = (int) rate;
    const auto restoreAt = length / 2 / blockSize * blockSize;
    const auto tone = signals::buffer (signals::sine (rate, 100.0, 0.5f, length), 2);

    const auto playing = [&] (const std::array<float, controls::count>& settings)
    {
        auto processor = fixtures::preparedProcessor (rate, blockSize);
        for (size_t i = 0; i < controls::count; ++i)
            fixtures::setParameter (*processor, controls::table[i].id, settings[i]);
        return processor;
    };

    const std::array<float, controls::count> light { 0.0f, 1.0f, 1.0f, 3.0f, 0.0f }, heavy { -24.0f, 3.0f, 1.0f, 3.0f, 12.0f };
    const auto restored = fixtures::savedState (*playing (heavy));

    auto processor = playing (light);
    auto output = tone;
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        if (start == restoreAt)
            processor->setStateInformation (restored.getData(), (int) restored.getSize());

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, length - start));
        processor->processBlock (block, midi);
    }

    const auto constant = [&] (const std::array<float, controls::count>& settings)
    {
        auto audio = tone;
        fixtures::processInBlocks (*playing (settings), audio, { blockSize });
        return audio;
    };
    const auto atLight = constant (light), atHeavy = constant (heavy);

    const auto settle = (int) (0.1 * rate);
    const auto ownStep = juce::jmax (signals::largestStep (atLight, settle), signals::largestStep (atHeavy, settle));
    EXPECT_LE (signals::largestStep (output, settle), allowedFactor * ownStep);

    const auto exactFrom = restoreAt + glideSamples (rate) + filterRingSamples;
    EXPECT_TRUE (signals::bitIdentical (signals::slice (output, exactFrom, length), signals::slice (atHeavy, exactFrom, length)));
}

// Attack and release change how fast the envelope moves from where it stands, not where it
// stands, so they are taken at once: switched on a tone that the cells compress hard, they
// leave no step beyond the larger of the two settings' own.
TEST (TimeConstants, SwitchWithoutAClick)
{
    const Row timeRows[] = {
        { "attack", 1.0f, 3.0f, { -24.0f, 3.0f, 1.0f, 3.0f, 0.0f } },
        { "release", 1.0f, 3.0f, { -24.0f, 3.0f, 1.0f, 1.0f, 0.0f } },
        { "release", 2.0f, 3.0f, { -24.0f, 3.0f, 2.0f, 2.0f, 0.0f } },
    };

    for (const auto& row : timeRows)
        for (const auto rate : sampleRates)
        {
            const auto length = renderLength (rate);
            const auto settle = (int) (0.1 * rate);
            for (const auto frequency : { 100.0, 1000.0 })
            {
                const auto tone = signals::buffer (signals::sine (rate, frequency, 0.5f, length), 2);
                for (const auto blockSize : { 64, 512 })
                {
                    const auto ownStep = juce::jmax (signals::largestStep (constantRender (row, rate, blockSize, tone, row.from).audio, settle),
                                                     signals::largestStep (constantRender (row, rate, blockSize, tone, row.to).audio, settle));
                    const auto switched = render (row, rate, blockSize, tone, [&] (int start) { return valueAt (row, Motion::switched, rate, start); });
                    const auto ratio = signals::largestStep (switched.audio, settle) / ownStep;
                    EXPECT_LE (ratio, allowedFactor) << where (row, rate, blockSize, Motion::switched) << ", " << frequency << " Hz";
                }
            }
        }
}

std::vector<Case> cases()
{
    std::vector<Case> result;
    for (const auto& row : rows)
        for (const auto sse2 : { false, true })
            result.push_back ({ &row, sse2 });

    return result;
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.row->control) + (info.param.sse2 ? "_sse2" : "_default");
}

INSTANTIATE_TEST_SUITE_P (Controls, Glides, ::testing::ValuesIn (cases()), caseName);
} // namespace
