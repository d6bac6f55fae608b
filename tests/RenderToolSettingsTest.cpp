// tavelin-render end to end: the settings, the saved state, the loudness target and the report.

#include "RenderToolFixture.h"
#include "Signals.h"

#include <AudioFormats.h>
#include <Loudness.h>
#include <SavedState.h>

#include <FLAC/stream_encoder.h>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace toolTests;

// Drives the render tool end to end as a separate process and checks what it leaves behind: the
// level of the written audio, the pixels of its plot, the bytes of its saved state, the lines of
// its report, and its exit codes. Each test writes its own input into the fixture's folder, runs
// the tool with `runTool`, then reads the results back through `read`, JUCE's image loader, the
// project's `Loudness` class or libebur128 called directly. Cases that share one output name
// overwrite it in turn, so every check reads the file straight after the run that wrote it.
// `columnsWith`, `integratedLufs` and `meteredMonoLufs` are the shared measuring helpers.
TEST_F (RenderTool, SettingsChangeTheLevel)
{
    write ("in.wav", programme (2, 44100), 24);

    // The RMS ratio is taken over 40000 samples starting at sample 1000, so the opening samples
    // stay out of the comparison; +6 dB is an amplitude ratio of about 1.995.
    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("raised.wav").getFullPathName(), "--makeup", "6", "--quiet" }).exitCode, 0);
    const auto original = read (file ("in.wav"));
    const auto raised = read (file ("raised.wav"));
    const auto gainDb = juce::Decibels::gainToDecibels (raised.audio.getRMSLevel (0, 1000, 40000) / original.audio.getRMSLevel (0, 1000, 40000));
    EXPECT_NEAR (gainDb, 6.0f, 0.05f);

    // Heavy settings: threshold -24 dB, ratio position 3, attack position 1 and release position
    // 3. The same run also asks for a plot, so the PNG check below rides on it.
    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("squeezed.wav").getFullPathName(), "--threshold", "-24",
                          "--ratio", "3", "--attack", "1", "--release", "3", "--plot", file ("plot.png").getFullPathName() })
                   .exitCode, 0);
    const auto squeezed = read (file ("squeezed.wav"));
    // The peak over samples 2000 to 42000 must fall below half the input's, so it must be more
    // than 6 dB down.
    EXPECT_LT (squeezed.audio.getMagnitude (0, 2000, 40000), 0.5f * original.audio.getMagnitude (0, 2000, 40000));

    const auto plot = juce::ImageFileFormat::loadFrom (file ("plot.png"));
    EXPECT_TRUE (plot.isValid());
}

// The columns of the image in which at least `least` pixels pass `wanted`, left to right.
std::vector<int> columnsWith (const juce::Image& image, int least, const std::function<bool (juce::Colour)>& wanted)
{
    // Calls `wanted` once per pixel, width times height in all. A `least` of 0 keeps every column,
    // and an image where no column reaches `least` gives an empty vector.
    std::vector<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        auto count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            count += wanted (image.getPixelAt (x, y)) ? 1 : 0;
        // Columns are pushed in increasing x, so front() is the leftmost match and back() the
        // rightmost.
        if (count >= least)
            columns.push_back (x);
    }

    return columns;
}

// The plot's seconds are where the audio's are, whatever the rate and however the blocks fall
// against its windows: a 10 s file's grid has a line every second from the panel's left edge
// to its right, and a step in level at 5 s rises on the fifth line.
TEST_F (RenderTool, ThePlotsSecondsAreWhereTheAudiosAre)
{
    constexpr double seconds = 10.0, stepSeconds = 5.0;
    // The plot's colours: its frame, its grid, and the output's trace (orange, anti-aliased).
    const auto frameColour = juce::Colour (0xffd0d0c8), gridColour = juce::Colour (0xff3a3b34);
    // The thresholds accept a range of orange shades rather than one exact colour, so anti-aliased
    // edge pixels of the trace still count.
    const auto isOutputTrace = [] (juce::Colour c) { return c.getRed() > 180 && c.getGreen() > 100 && c.getBlue() < 40; };

    // Three rates with 512-frame blocks, plus 44.1 kHz with 64-frame blocks, so block edges fall
    // differently against the plot's windows.
    const struct
    {
        double rate;
        const char* block;
    } cases[] { { 44100.0, "512" }, { 48000.0, "512" }, { 96000.0, "512" }, { 44100.0, "64" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + c.block);
        // For example, 10 s at 44100 Hz gives 441000 samples.
        const auto numSamples = (int) (seconds * c.rate);
        auto audio = signals::buffer (signals::sine (c.rate, 441.0, 0.5f, numSamples), 1);
        // Scales the first five seconds of the single channel by 0.01 (-40 dB), so the level steps
        // up at 5 s.
        audio.applyGain (0, (int) (stepSeconds * c.rate), 0.01f);
        const auto input = writeAs ("step.wav", audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, c.rate);
        const auto run = runTool ({ input.getFullPathName(), file ("out.wav").getFullPathName(), "--block", c.block, "--quiet",
                                    "--plot", file ("plot.png").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto plot = juce::ImageFileFormat::loadFrom (file ("plot.png"));
        ASSERT_TRUE (plot.isValid());

        // Lines that run down both panels: the frame's sides, and the grid's seconds.
        const auto frame = columnsWith (plot, 300, [&] (juce::Colour p) { return p == frameColour; });
        // A column counts as a line only with at least 300 exactly matching pixels, which excludes
        // the frame and grid colours scattered elsewhere.
        const auto grid = columnsWith (plot, 300, [&] (juce::Colour p) { return p == gridColour; });
        // Exactly two frame columns are expected: the panel's left and right edges.
        ASSERT_EQ (frame.size(), 2u);
        ASSERT_GE (grid.size(), 5u);
        // Pixels per second. For example, a frame at x = 60 and x = 960 gives 90 px per second.
        const auto second = (double) (frame[1] - frame[0]) / seconds;
        // Line i is expected at frame[0] + (i + 1) * second, within 1.5 px. With the numbers
        // above, the 1 s line sits at 150 and the 5 s line at 510.
        for (size_t i = 0; i < grid.size(); ++i)
            EXPECT_NEAR (grid[i], frame[0] + (double) (i + 1) * second, 1.5) << "the line of " << i + 1 << " s";

        // The rise is the stretch of trace that runs up the panel.
        const auto rise = columnsWith (plot, 20, isOutputTrace);
        // Columns with at least 20 trace pixels are where the trace runs steeply up the panel.
        ASSERT_FALSE (rise.empty());
        // The midpoint of the first and last such column; with the numbers above it must land
        // within 4 px of 510.
        const auto riseAt = (rise.front() + rise.back()) / 2.0;
        EXPECT_NEAR (riseAt, frame[0] + stepSeconds * second, 4.0);
    }
}

TEST_F (RenderTool, ReadsAndWritesThePluginsSavedState)
{
    const auto saved = presetState();
    ASSERT_TRUE (file ("preset.state").replaceWithData (saved.getData(), saved.getSize()));
    write ("in.wav", programme (1, 4410), 16);

    // Every run reads preset.state and writes again.state, so the second call overwrites what the
    // first one saved.
    auto render = [this] (juce::StringArray extra)
    {
        juce::StringArray arguments { file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--quiet",
                                      "--state", file ("preset.state").getFullPathName(),
                                      "--save-state", file ("again.state").getFullPathName() };
        arguments.addArray (extra);
        return runTool (arguments);
    };

    // With no explicit option, the saved block must equal the block read, byte for byte.
    ASSERT_EQ (render ({}).exitCode, 0);
    juce::MemoryBlock again;
    ASSERT_TRUE (file ("again.state").loadFileAsData (again));
    EXPECT_EQ (again, saved);

    // Explicit options win over the state file.
    ASSERT_EQ (render ({ "--makeup", "0" }).exitCode, 0);
    juce::MemoryBlock overridden;
    ASSERT_TRUE (file ("again.state").loadFileAsData (overridden));
    // The overridden block is restored into a processor and its parameters are compared, because
    // its bytes differ from the preset's.
    TavelinAudioProcessor restored;
    restored.setStateInformation (overridden.getData(), (int) overridden.getSize());
    // Makeup comes from the command line, while the threshold of -9.5 still comes from the state
    // file.
    EXPECT_EQ (restored.parameterState.getRawParameterValue ("makeup")->load(), 0.0f);
    EXPECT_EQ (restored.parameterState.getRawParameterValue ("threshold")->load(), -9.5f);
}

// The saved state is written after the render and holds the makeup a loudness target chose:
// rendering again from it gives the same master, byte for byte.
TEST_F (RenderTool, TheSavedStateMakesTheSameMasterAgain)
{
    // Two seconds of stereo at a tenth of the programme's level, quiet enough that the -16 LUFS
    // target needs makeup.
    auto quiet = programme (2, 2 * (int) sampleRate);
    quiet.applyGain (0.1f);
    const auto input = write ("in.wav", quiet, 24).getFullPathName();

    const auto targeted = runTool ({ input, file ("first.wav").getFullPathName(), "--target-lufs", "-16", "--threshold", "-20",
                                     "--save-state", file ("used.state").getFullPathName(), "--quiet" });
    ASSERT_EQ (targeted.exitCode, 0) << targeted.output;

    // This run has no target and no other settings: the makeup can only come from used.state.
    const auto again = runTool ({ input, file ("second.wav").getFullPathName(), "--state", file ("used.state").getFullPathName(), "--quiet" });
    ASSERT_EQ (again.exitCode, 0) << again.output;

    juce::MemoryBlock first, second;
    ASSERT_TRUE (file ("first.wav").loadFileAsData (first));
    ASSERT_TRUE (file ("second.wav").loadFileAsData (second));
    // The comparison is over whole files, header and metadata included, not only the samples.
    EXPECT_TRUE (first == second);
}

TEST_F (RenderTool, ClippingIsCountedAndTheSafeMakeupNamed)
{
    // A 0.9 sine raised by 12 dB would peak near 3.6 before any limiting, so clipping is certain.
    const auto input = write ("loud.wav", signals::buffer (signals::sine (sampleRate, 441.0, 0.9f, 44100), 2), 24);
    const auto output = file ("out.wav").getFullPathName();

    // No --quiet here, so the report and the warning reach the captured output.
    const auto clipped = runTool ({ input.getFullPathName(), output, "--makeup", "12" });
    EXPECT_EQ (clipped.exitCode, 0) << clipped.output;
    EXPECT_TRUE (clipped.output.contains ("warning: ")) << clipped.output;

    // The text between "a makeup of " and " dB"; it is empty when the phrase is missing.
    const auto suggestion = clipped.output.fromFirstOccurrenceOf ("a makeup of ", false, false).upToFirstOccurrenceOf (" dB", false, false);
    ASSERT_TRUE (suggestion.isNotEmpty()) << clipped.output;
    // getLargeIntValue reads the leading digits, so the warning must open with a count greater
    // than zero.
    EXPECT_GT (clipped.output.fromFirstOccurrenceOf ("warning: ", false, false).getLargeIntValue(), 0) << clipped.output;

    // The report measures the limited samples that the file holds: no peak above full scale.
    const auto written = read (file ("out.wav"));
    // getMagnitude scans every channel, so no written sample on any channel may exceed full scale.
    EXPECT_LE (written.audio.getMagnitude (0, written.audio.getNumSamples()), 1.0f);
    // The figure after "->" on the True peak line is the output's, which must stay under 3.0.
    const auto truePeak = clipped.output.fromFirstOccurrenceOf ("True peak", false, false)
                              .fromFirstOccurrenceOf ("->", false, false).trim().getFloatValue();
    EXPECT_LT (truePeak, 3.0f) << clipped.output;

    // The suggestion is passed back verbatim as the makeup value, and the rerun must report no
    // clipping.
    const auto safe = runTool ({ input.getFullPathName(), output, "--makeup", suggestion });
    EXPECT_EQ (safe.exitCode, 0) << safe.output;
    EXPECT_FALSE (safe.output.contains ("clipped")) << safe.output;
}

double integratedLufs (const juce::AudioBuffer<float>& audio)
{
    // Measures the whole buffer in one call at the fixture's sampleRate, so it only fits audio
    // written at that rate.
    Loudness loudness (audio.getNumChannels(), sampleRate);
    loudness.add (audio, audio.getNumSamples());
    return loudness.integratedLufs();
}

TEST_F (RenderTool, LandsOnTheLoudnessTarget)
{
    // About -35 LUFS: both targets lie within the makeup's reach.
    auto quiet = programme (2, 3 * (int) sampleRate);
    quiet.applyGain (0.1f);
    const auto input = write ("in.wav", quiet, 24).getFullPathName();
    const juce::StringArray settings { "--threshold", "-24", "--ratio", "2", "--quiet" };

    // Both targets write out.wav; each is measured straight after its own run.
    for (const auto* target : { "-14", "-23" })
    {
        juce::StringArray arguments { input, file ("out.wav").getFullPathName(), "--target-lufs", target };
        arguments.addArray (settings);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << target << ": " << run.output;
        // The output is measured independently and must land within 0.1 LU of the target.
        EXPECT_NEAR (integratedLufs (read (file ("out.wav")).audio), juce::String (target).getDoubleValue(), 0.1) << target;
    }

    // Beyond the makeup's 24 dB: refused with the shortfall, nothing written, unless forced.
    juce::StringArray unreachable { input, file ("far.wav").getFullPathName(), "--target-lufs", "-1" };
    // The same settings with a -1 LUFS target: from about -35 LUFS this needs roughly 34 dB, past
    // the 24 dB makeup.
    unreachable.addArray (settings);
    const auto refused = runTool (unreachable);
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.output.contains ("cannot reach -1.0 LUFS")) << refused.output;
    // After trimming the end, the output holds no newline, so the refusal is exactly one line.
    EXPECT_EQ (refused.output.trimEnd().indexOfChar ('\n'), -1) << refused.output;
    EXPECT_FALSE (file ("far.wav").exists());

    // The same refused arguments plus --force must render, with a warning, and write far.wav.
    unreachable.add ("--force");
    const auto forced = runTool (unreachable);
    EXPECT_EQ (forced.exitCode, 0) << forced.output;
    EXPECT_TRUE (forced.output.contains ("warning: ")) << forced.output;
    EXPECT_TRUE (file ("far.wav").existsAsFile());
}

// One file's report names the settings as the engine took them and tells the file as it is:
// a mono file's reduction is its one channel's, a range without a 3 s window is a dash, a file
// too short to time has no speed, and a target the ceiling kept the makeup from says by how
// much it was missed.
TEST_F (RenderTool, TheReportTellsTheFileAsItIs)
{
    auto loud = programme (2, 4 * (int) sampleRate);
    // Gain 2.4 is about +7.6 dB, loud enough that the ceiling keeps the makeup from reaching -8
    // LUFS.
    loud.applyGain (2.4f);
    // Each case gives its input, the options passed, texts that must appear, texts that must not,
    // and whether the loudness range line should hold numbers.
    const struct
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        juce::StringArray options, shown, notShown;
        bool rangeMeasured;
    } cases[] {
        { "half a second of mono", programme (1, (int) sampleRate / 2), {}, { "(per sample, mono)", "0.5 s of audio, too short to time" },
          { "mid and side", "realtime" }, false },
        { "stereo off the grids", programme (2, 4 * (int) sampleRate), { "--threshold", "-15.63", "--ratio", "9:1", "--makeup", "2.04" },
          { "Settings            threshold -15.6 dB, ratio 9:1 (position 3), attack 3.0 ms (position 2), release 30.0 ms (position 2), "
            "ceiling -1.0 dBTP, blocks of 512 frames",
            "Makeup              2.0 dB\n", "(per sample, mid and side)", "times realtime" },
          { "mono", "too short" }, true },
        { "a target reached", programme (2, 4 * (int) sampleRate), { "--target-lufs", "-10" }, { "chosen for -10.0 LUFS" }, { "missed" }, true },
        { "a target the ceiling kept from", loud, { "--threshold", "-20", "--ratio", "3:1", "--target-lufs", "-8", "--ceiling-first" },
          { ", missed -8.0 LUFS by " },
          { "chosen for" }, true },
    };

    // Every case reuses in.wav and out.wav.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = write ("in.wav", c.audio, 24);
        auto arguments = juce::StringArray { input.getFullPathName(), file ("out.wav").getFullPathName() };
        arguments.addArray (c.options);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        for (const auto& text : c.shown)
            EXPECT_TRUE (run.output.contains (text)) << text << " in:\n" << run.output;
        for (const auto& text : c.notShown)
            EXPECT_FALSE (run.output.contains (text)) << text << " in:\n" << run.output;

        // If "Loudness range" is absent this is empty, which never equals "- -> - LU", so a
        // missing line is treated as measured.
        const auto range = run.output.fromFirstOccurrenceOf ("Loudness range", false, false).upToFirstOccurrenceOf ("\n", false, false);
        auto words = juce::StringArray::fromTokens (range, " ", "");
        // Removing empty tokens collapses runs of spaces, so column padding does not matter.
        words.removeEmptyStrings();
        EXPECT_EQ (words.joinIntoString (" ") == "- -> - LU", ! c.rangeMeasured) << range;
    }
}

// The independent meter: libebur128 called here directly, with its own channel setting.
double meteredMonoLufs (const juce::AudioBuffer<float>& mono, int channelSetting)
{
    auto* state = ebur128_init (1, (unsigned long) sampleRate, EBUR128_MODE_I);
    ebur128_set_channel (state, 0, channelSetting);
    ebur128_add_frames_float (state, mono.getReadPointer (0), (size_t) mono.getNumSamples());
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

// A mono file is measured as its one channel unless --mono-as dual says it is heard on two
// loudspeakers: the report and the loudness target agree with the meter's setting for each,
// and the two masters lie 3 dB apart.
TEST_F (RenderTool, MeasuresAMonoFileAsSingleOrDualAsAsked)
{
    auto quiet = programme (1, 3 * (int) sampleRate);
    quiet.applyGain (0.1f);
    const auto input = write ("mono.wav", quiet, 24);
    const auto inputAudio = read (input).audio;

    struct Case
    {
        const char* output;
        juce::StringArray extra;
        int channelSetting;
    };

    // With no option, the default must meter exactly as --mono-as single does.
    const Case cases[] = {
        { "default.wav", {}, EBUR128_CENTER },
        { "single.wav", { "--mono-as", "single" }, EBUR128_CENTER },
        { "dual.wav", { "--mono-as", "dual" }, EBUR128_DUAL_MONO },
    };

    constexpr double target = -20.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        juce::StringArray arguments { input.getFullPathName(), file (c.output).getFullPathName(), "--target-lufs", "-20" };
        arguments.addArray (c.extra);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // getDoubleValue reads the first number after the label, the input's loudness, and the
        // text after "->" gives the output's.
        const auto reported = run.output.fromFirstOccurrenceOf ("Integrated loudness", false, false);
        // A tolerance of 0.051 covers the report's rounding to one decimal, plus a margin.
        EXPECT_NEAR (reported.trim().getDoubleValue(), meteredMonoLufs (inputAudio, c.channelSetting), 0.051) << run.output;
        EXPECT_NEAR (reported.fromFirstOccurrenceOf ("->", false, false).trim().getDoubleValue(), target, 0.1) << run.output;
        EXPECT_NEAR (meteredMonoLufs (read (file (c.output)).audio, c.channelSetting), target, 0.1);
    }

    // Both masters aim at -20 LUFS, but dual metering reads 3.01 dB higher, so the dual master
    // gets 3.01 dB less gain: single over dual RMS is about +3.01 dB.
    const auto single = read (file ("single.wav")).audio, dual = read (file ("dual.wav")).audio;
    EXPECT_NEAR (juce::Decibels::gainToDecibels (single.getRMSLevel (0, 0, single.getNumSamples()) / dual.getRMSLevel (0, 0, dual.getNumSamples())),
                 3.01f, 0.1f);
}

// A stepped control takes its position, as ever, or the value it stands for spelled with its
// unit; each accepted spelling masters exactly as its position does, and anything else is
// refused up front with the values allowed.
TEST_F (RenderTool, TakesControlValuesAsPositionsOrSpelledWithTheirUnits)
{
    const auto in = write ("in.wav", programme (2, 8000), 24).getFullPathName();
    // Returns the written file's bytes; the same two names are rewritten for every row.
    const auto master = [&] (const juce::String& option, const juce::String& value, const juce::String& name)
    {
        const auto run = runTool ({ in, file (name).getFullPathName(), "--threshold", "-20", option, value, "--quiet" });
        EXPECT_EQ (run.exitCode, 0) << option << " " << value << ": " << run.output;
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        return bytes;
    };

    struct Accepted
    {
        const char* option;
        const char* position;
        std::vector<const char*> spellings;
    };

    // Each row pairs a position with spellings that must master identically: extra spaces,
    // trailing zeros and unit case are accepted.
    const Accepted accepted[] = {
        { "--ratio", "1", { "1.3:1", " 1.30:1 " } },
        { "--ratio", "3", { "9:1", "9.0 :1" } },
        { "--attack", "1", { "0.3ms", "0.3 ms", "0.0003s", "0.3MS" } },
        { "--attack", "3", { "30ms", "0.03 s" } },
        { "--release", "2", { "30ms", "0.03s" } },
        { "--release", "3", { "300 ms", "0.3s", "0.300s" } },
    };

    for (const auto& row : accepted)
    {
        // The position is rendered once per row, then each spelling is compared with it byte for
        // byte.
        const auto byPosition = master (row.option, row.position, "position.wav");
        for (const auto* spelling : row.spellings)
            EXPECT_EQ (master (row.option, spelling, "spelled.wav"), byPosition) << row.option << " " << spelling;
    }

    // Refused values: ratios and times that are not on a control's list, bare numbers other than 1
    // to 3, and malformed or unknown units.
    const std::vector<std::pair<const char*, const char*>> refused = {
        { "--ratio", "4:1" }, { "--ratio", "9" },      { "--ratio", "3:2" },    { "--ratio", "1.5" },
        { "--attack", "30" }, { "--attack", "20ms" },  { "--attack", "30 m" },  { "--attack", "3:1" },
        { "--release", "0.3" }, { "--release", "ms" }, { "--release", "300 msec" },
    };
    for (const auto& [option, value] : refused)
    {
        const auto run = runTool ({ in, file ("refused.wav").getFullPathName(), option, value });
        // Exit 2, a message naming the allowed values, and no output file.
        EXPECT_EQ (run.exitCode, 2) << option << " " << value;
        EXPECT_TRUE (run.output.contains ("must be 1, 2 or 3, or ")) << option << " " << value << ": " << run.output;
        EXPECT_FALSE (file ("refused.wav").exists()) << option << " " << value;
    }
}

// The report's gain reduction comes from the cells' own gains, sample by sample: the same
// figures at every block size, deeper with heavier settings, none where nothing is compressed.
TEST_F (RenderTool, ReportsTheGainReductionPerSampleWhateverTheBlock)
{
    const auto in = write ("in.wav", programme (2, 30000), 24).getFullPathName();
    // Parses the numbers after "deepest" and "average" on the Gain reduction line; a missing word
    // reads as 0.
    const auto reduction = [&] (const juce::StringArray& settings, const char* block)
    {
        auto arguments = juce::StringArray { in, file ("out.wav").getFullPathName(), "--block", block };
        arguments.addArray (settings);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto line = run.output.fromFirstOccurrenceOf ("Gain reduction", false, false).upToFirstOccurrenceOf ("\n", false, false);
        return std::make_pair (line.fromFirstOccurrenceOf ("deepest", false, false).trim().getFloatValue(),
                               line.fromFirstOccurrenceOf ("average", false, false).trim().getFloatValue());
    };

    // Light is ratio position 1 at -18 dB; heavy is ratio position 3 at -24 dB.
    const juce::StringArray light { "--threshold", "-18", "--ratio", "1" }, heavy { "--threshold", "-24", "--ratio", "3" };
    const auto lightAt512 = reduction (light, "512"), heavyAt512 = reduction (heavy, "512");
    // Block sizes of 37, 4096 and 1 must print the same figures as 512, compared at the report's
    // printed precision.
    EXPECT_EQ (reduction (light, "37"), lightAt512);
    EXPECT_EQ (reduction (heavy, "4096"), heavyAt512);
    EXPECT_EQ (reduction (heavy, "1"), heavyAt512);

    // Reductions are negative dB, so heavier settings give lower figures, and the deepest is never
    // above the average.
    EXPECT_LT (heavyAt512.first, lightAt512.first);
    EXPECT_LT (heavyAt512.second, lightAt512.second);
    EXPECT_LE (heavyAt512.first, heavyAt512.second);
    EXPECT_LT (lightAt512.second, 0.0f);
    // A threshold of 0 dB must report exactly zero for both figures.
    EXPECT_EQ (reduction ({ "--threshold", "0" }, "512"), std::make_pair (0.0f, 0.0f));
}

TEST_F (RenderTool, HelpListsEveryOptionWithItsRange)
{
    const auto help = runTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);

    // Each entry is a substring of the help text, so option names and their ranges are checked
    // separately.
    const juce::StringArray expected { "--threshold DB", "from -24 to 0 dB", "--ratio 1|2|3|N:1", "1 or 1.3:1, 2 or 3:1, 3 or 9:1",
                                       "--attack 1|2|3|TIME", "1 or 0.3ms, 2 or 3ms, 3 or 30ms", "1 or 3ms, 2 or 30ms, 3 or 300ms",
                                       "--attack", "--release", "--makeup DB", "from 0 to 24 dB", "--target-lufs", "--force",
                                       "--max-true-peak", "--state", "--save-state", "--plot", "--block", "--jobs",
                                       "--output-dir", "--quiet", "--version", "--bits 16|24|32|float", "--rate HZ",
                                       "--dither none|tpdf", "--mono-as single|dual" };
    for (const auto& text : expected)
        EXPECT_TRUE (help.output.contains (text)) << text;

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The expected text is "Tavelin " joined to the plugin's version string macro at compile time.
    EXPECT_EQ (version.output.trim(), "Tavelin " JucePlugin_VersionString);
}
} // namespace
