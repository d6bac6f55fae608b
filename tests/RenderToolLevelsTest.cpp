// tavelin-render keeps its level promises, end to end: a true peak that holds to an independent
// reference on bright material, a ceiling that holds as written, loudness targets reached
// downwards as well as upwards, and dither that leaves digital silence silent.

#include "RenderToolFixture.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace toolTests;

using Json = nlohmann::json;

Json readJson (const juce::File& source) { return Json::parse (source.loadFileAsString().toStdString()); }

// Hats and cymbals: many partials between 10 and 18.5 kHz in bursts with a sharp attack, over
// a bass line, the two channels apart. Four-times meters read such material low.
juce::AudioBuffer<float> brightMix (double rate, double seconds, float samplePeak)
{
    const auto numSamples = (int) (rate * seconds);
    juce::AudioBuffer<float> mix (2, numSamples);
    mix.clear();
    std::mt19937 random (7);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = mix.getWritePointer (channel);
        for (int partial = 0; partial < 24; ++partial)
        {
            const auto frequency = 10000.0 + 8500.0 * uniform (random);
            const auto phase = juce::MathConstants<double>::twoPi * uniform (random);
            const auto step = juce::MathConstants<double>::twoPi * frequency / rate;
            for (int i = 0; i < numSamples; ++i)
                samples[i] += (float) (std::sin (phase + step * i) / 24.0);
        }

        // Bursts every 125 ms: a 1 ms rise, then a 40 ms decay.
        const auto burst = (int) (rate * 0.125);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (double) (i % burst) / rate;
            const auto envelope = t < 0.001 ? t / 0.001 : std::exp (-(t - 0.001) / 0.04);
            samples[i] = (float) (samples[i] * envelope + 0.3 * std::sin (juce::MathConstants<double>::twoPi * (55.0 + 5.0 * channel) * i / rate));
        }
    }

    mix.applyGain (samplePeak / mix.getMagnitude (0, numSamples));
    return mix;
}

class LevelsTool : public RenderTool
{
protected:
    // Runs the tool with a JSON report and returns the report.
    Json runWithReport (juce::StringArray arguments, int expectedExit)
    {
        const auto report = file ("report.json");
        report.deleteFile();
        arguments.addArray ({ "--quiet", "--report", report.getFullPathName() });
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, expectedExit) << arguments.joinIntoString (" ") << "\n" << run.output;
        return report.existsAsFile() ? readJson (report) : Json::object();
    }
};

// On bright material at three rates the meter holds to the reference on the input and on what
// is written; --ceiling-first keeps the written peak under the ceiling by the reference, and
// --strict refuses a master that the reference puts over it.
TEST_F (LevelsTool, TheTruePeakHoldsToTheReferenceAndTheCeilingHolds)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto mix = brightMix (rate, 3.0, 0.5f);
        const auto input = writeAs ("bright.wav", mix, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, rate);
        const auto inputPeak = referenceTruePeakDbtp (mix, rate);

        const auto analysed = runWithReport ({ "--analyze", input.getFullPathName() }, 0);
        expectTruePeakAgrees (analysed["files"][0]["input_true_peak_dbtp"].get<double>(), inputPeak);

        // A ceiling kept: the target would put the peak well over it.
        const auto master = file ("master.wav");
        const auto kept = runWithReport ({ input.getFullPathName(), master.getFullPathName(), "--target-lufs", "-6", "--ceiling-first",
                                           "--strict", "--bits", "16" },
                                         0);
        const auto written = read (master);
        const auto writtenPeak = referenceTruePeakDbtp (written.audio, rate);
        EXPECT_LE (writtenPeak, -1.0);
        EXPECT_GT (writtenPeak, -1.2) << "the level stopped further under the ceiling than the grid needs";
        const auto& entry = kept["files"][0];
        expectTruePeakAgrees (entry["output_true_peak_dbtp"].get<double>(), writtenPeak);
        EXPECT_LE (entry["output_true_peak_dbtp"].get<double>(), -1.0);
        EXPECT_GT (entry["target_missed_db"].get<double>(), 0.0);

        // Over the ceiling by less than a four-times meter misses on such material: refused.
        const auto makeup = std::round ((-0.75 - inputPeak) * 10.0) / 10.0;
        const auto over = file ("over.wav");
        const auto refused = runWithReport ({ input.getFullPathName(), over.getFullPathName(), "--makeup", juce::String (makeup, 1),
                                              "--strict", "--bits", "24" },
                                            3);
        EXPECT_EQ (refused["files"][0]["outcome"], "rejected");
        EXPECT_FALSE (over.exists());
        EXPECT_GT (refused["files"][0]["output_true_peak_dbtp"].get<double>(), -1.0);
    }
}

// A warning over the ceiling shows figures that differ as the decision did, however little.
TEST_F (LevelsTool, AWarningOverTheCeilingAgreesWithTheDecision)
{
    const auto input = writeAs ("bright.wav", brightMix (sampleRate, 2.0, 0.5f), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto master = file ("master.wav");
    const auto measured = runWithReport ({ input.getFullPathName(), master.getFullPathName() }, 0);
    const auto peak = measured["files"][0]["output_true_peak_dbtp"].get<double>();

    const struct
    {
        double overBy;
        const char* shown;
    } cases[] { { 0.004, "by less than 0.01 dB" }, { 0.3, "by 0.30 dB" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.overBy);
        const auto ceiling = peak - c.overBy;
        const auto report = runWithReport ({ input.getFullPathName(), master.getFullPathName(), "--strict", "--max-true-peak",
                                             juce::String (ceiling, 4) },
                                           3);
        const auto& warnings = report["files"][0]["warnings"];
        ASSERT_EQ (warnings.size(), 1u);
        const juce::String warning (warnings[0].get<std::string>());
        EXPECT_TRUE (warning.contains (c.shown)) << warning;
        EXPECT_TRUE (warning.contains ("the " + juce::String (ceiling, 2) + " dBTP ceiling")) << warning;
    }
}

// A target below the input's loudness is reached with a gain below 0 dB after the engine, as
// one above is with the makeup, for one file and for an album; --ceiling-first takes the gain
// below 0 dB where the material is over the ceiling without makeup; and a target out of reach
// says by how much it was missed.
TEST_F (LevelsTool, TargetsAreReachedBothWays)
{
    const auto hot = programme (2, 4 * (int) sampleRate);
    auto quieter = hot;
    quieter.applyGain (0.5f);
    auto overTheCeiling = brightMix (sampleRate, 4.0, 1.0f);
    auto faint = hot;
    faint.applyGain (0.003f);
    writeAs ("hot.wav", hot, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAs ("quieter.wav", quieter, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAs ("over.wav", overTheCeiling, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAs ("faint.wav", faint, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    file ("out").createDirectory();

    const struct
    {
        const char* name;
        juce::StringArray inputs;
        juce::StringArray options;
        double targetLufs;
        bool gainBelowZero;
        std::optional<double> missedDb; // none: the target is met within 0.05 LU
    } cases[] {
        { "down", { "hot.wav" }, { "--target-lufs", "-23" }, -23.0, true, {} },
        { "down, 16-bit", { "hot.wav" }, { "--target-lufs", "-30", "--bits", "16" }, -30.0, true, {} },
        { "down, an album", { "hot.wav", "quieter.wav" }, { "--target-lufs", "-23", "--album" }, -23.0, true, {} },
        { "up", { "quieter.wav" }, { "--target-lufs", "-12" }, -12.0, false, {} },
        { "the ceiling first, below 0 dB", { "over.wav" }, { "--target-lufs", "-6", "--ceiling-first" }, -6.0, true, 1.0 },
        { "out of reach, forced", { "faint.wav" }, { "--target-lufs", "-14", "--force" }, -14.0, false, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments;
        for (const auto& name : c.inputs)
            arguments.add (file (name).getFullPathName());
        arguments.addArray ({ "-o", file ("out").getFullPathName() });
        arguments.addArray (c.options);
        const auto report = runWithReport (arguments, 0);

        std::vector<juce::File> written;
        for (const auto& name : c.inputs)
            written.push_back (file ("out").getChildFile (name));
        const auto metered = meter (written);
        const auto lufs = metered.integratedLufs;

        for (const auto& entry : report["files"])
        {
            EXPECT_EQ (entry["outcome"], "written");
            EXPECT_GE (entry["makeup_db"].get<double>(), 0.0);
            EXPECT_EQ (entry["output_gain_db"].get<double>() < 0.0, c.gainBelowZero);
            if (c.gainBelowZero)
            {
                EXPECT_EQ (entry["makeup_db"].get<double>(), 0.0);
            }
        }

        if (! c.missedDb)
        {
            EXPECT_NEAR (lufs, c.targetLufs, 0.05);
            EXPECT_TRUE (report["files"][0]["target_missed_db"].is_null());
            continue;
        }

        // Missed: by what the report says, which the output shows.
        const auto missed = report["files"][0]["target_missed_db"].get<double>();
        EXPECT_GE (missed, *c.missedDb);
        EXPECT_NEAR (lufs, c.targetLufs - missed, 0.05);
        if (c.options.contains ("--ceiling-first"))
        {
            EXPECT_LE (metered.truePeakDbtp, -1.0);
        }
        if (c.options.contains ("--force"))
        {
            EXPECT_TRUE (juce::String (report["files"][0]["warnings"][0].get<std::string>()).contains ("missing the target by"));
        }
    }

    // A saved state holds what the plug-in can: the gain below its makeup is said to be missing.
    const auto saved = runTool ({ file ("hot.wav").getFullPathName(), file ("down.wav").getFullPathName(), "--target-lufs", "-23",
                                  "--save-state", file ("down.state").getFullPathName(), "--quiet" });
    EXPECT_EQ (saved.exitCode, 0);
    EXPECT_TRUE (saved.output.contains ("the state alone does not reproduce the master")) << saved.output;
    EXPECT_TRUE (file ("down.state").existsAsFile());
}

// Over a run of exact zeros (a pre-gap, a pause, the end of a fade) a dithered output holds
// exact zeros, while the music around it is dithered as before.
TEST_F (LevelsTool, DitherLeavesDigitalSilenceSilent)
{
    const auto second = (int) sampleRate;
    const auto music = programme (2, second);
    juce::AudioBuffer<float> input (2, 4 * second);
    input.clear();
    for (const auto at : { second / 2, 2 * second })
        for (int channel = 0; channel < 2; ++channel)
            input.copyFrom (channel, at, music, channel, 0, second);
    // A fade to zero, then silence to the end.
    for (int channel = 0; channel < 2; ++channel)
        input.applyGainRamp (channel, 2 * second, second, 1.0f, 0.0f);

    writeAs ("pauses.wav", input, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto output = file ("pauses-16.wav");
    ASSERT_EQ (runTool ({ file ("pauses.wav").getFullPathName(), output.getFullPathName(), "--bits", "16", "--quiet" }).exitCode, 0);
    const auto written = read (output).audio;
    ASSERT_EQ (written.getNumSamples(), input.getNumSamples());

    // The filters ring a little either side of the music: a margin of 10 ms.
    const auto margin = second / 100;
    const struct
    {
        const char* name;
        int start, end;
    } silences[] { { "pre-gap", 0, second / 2 - margin }, { "pause", 3 * second / 2 + margin, 2 * second - margin },
                   { "after the fade", 3 * second + margin, 4 * second } };
    for (const auto& silence : silences)
    {
        SCOPED_TRACE (silence.name);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (signals::peak (written, channel, silence.start, silence.end), 0.0f);
    }

    // The music is dithered as before: against the same master in float, the error of TPDF
    // dither and rounding together, half a step RMS (-96.3 dBFS at 16 bits).
    const auto unrounded = file ("pauses-float.wav");
    ASSERT_EQ (runTool ({ file ("pauses.wav").getFullPathName(), unrounded.getFullPathName(), "--bits", "float", "--quiet" }).exitCode, 0);
    auto error = read (unrounded).audio;
    for (int channel = 0; channel < 2; ++channel)
        error.addFrom (channel, 0, written, channel, 0, written.getNumSamples(), -1.0f);
    for (const auto start : { second / 2 + margin, 2 * second + margin })
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (juce::Decibels::gainToDecibels (error.getRMSLevel (channel, start, second - 2 * margin)), -96.3, 0.3);
}
} // namespace
