// tavelin-render end to end: no file read or written is ever harmed, whatever fails or stops the run.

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

// A --state file is refused by its size before it is read: a slip that names an audio file, or
// a sparse terabyte that no memory holds, costs nothing. Just over the limit is refused alike.
TEST_F (RenderTool, RefusesAStateFileByItsSizeBeforeReadingIt)
{
    write ("in.wav", programme (2, 4410), 16);
    write ("mix.wav", programme (2, 20 * (int) sampleRate), 24);
    const std::pair<const char*, std::uintmax_t> sizes[] = { { "huge.state", std::uintmax_t (1) << 40 },
                                                             { "just-over.state", SavedState::maxBlockBytes + 1 } };
    for (const auto& [name, size] : sizes)
    {
        ASSERT_TRUE (file (name).create());
        std::filesystem::resize_file (file (name).getFullPathName().toStdString(), size);
    }

    // No snapshot: it would read the terabyte.
    const auto before = directory.findChildFiles (juce::File::findFiles, true).size();
    for (const auto* state : { "mix.wav", "huge.state", "just-over.state" })
    {
        const auto run = runTool ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--state", file (state).getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << state << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("bytes, more than any saved state")) << state << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << state << ": " << run.output;
    }

    EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, true).size(), before);
    EXPECT_FALSE (file ("out.wav").exists());
}

TEST_F (RenderTool, BadInputFailsCleanlyWithOneLine)
{
    write ("good.wav", programme (2, 4410), 16);
    write ("good.flac", programme (2, 44100), 16);
    write ("three.wav", signals::buffer (signals::noise (0.1f, 1000), 3), 16);
    write ("empty.wav", juce::AudioBuffer<float> (2, 0), 16);
    file ("notaudio.wav").replaceWithText ("this is not audio");
    file ("notes.txt").replaceWithText ("neither is this");
    file ("bad.state").replaceWithText ("VC2! garbage");

    const auto good = file ("good.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();

    const std::vector<juce::StringArray> cases = {
        { file ("missing.wav").getFullPathName(), out },
        { file ("notaudio.wav").getFullPathName(), out },
        { file ("notes.txt").getFullPathName(), out },
        { file ("three.wav").getFullPathName(), out },
        { file ("empty.wav").getFullPathName(), out },
        { good, "/nonexistent-directory/out.wav" },
        { good, good },
        { good, out, "--threshold", "5" },
        { good, out, "--makeup", "-1" },
        { good, out, "--makeup", "loud" },
        { good, out, "--ratio", "1.5" },
        { good, out, "--attack", "4" },
        { good, out, "--block", "0" },
        { good, out, "--release" },
        { good, out, "--knee", "2" },
        { good, out, "--target-lufs", "5" },
        { good, out, "--target-lufs", "-14", "--makeup", "3" },
        { good, out, "--max-true-peak", "nan" },
        { good, out, "--jobs", "0" },
        { good, "-o", file ("missing-folder").getFullPathName() },
        { good, "-o" },
        { good, file ("good.flac").getFullPathName(), out },
        { good, good, "-o", directory.getFullPathName() },
        { good, "-o", directory.getFullPathName() },
        { good, "-o", file ("sub").getFullPathName(), "--plot", file ("plot.png").getFullPathName() },
        { good, out, "--state", file ("bad.state").getFullPathName() },
        { good, out, "--state", file ("missing.state").getFullPathName() },
        { good },
        { cutShort ("good.wav", "cut.wav"), out },
        { cutShort ("good.flac", "cut.flac"), file ("out.flac").getFullPathName() },
        { withDataSize ("good.wav", "huge-data.wav", 0x7ffffff0), out },
        { withField ("good.wav", "huge-chunk.wav", "fmt ", 4, 0xfffffff0), out },
        { withSampleRate ("good.wav", "8hz.wav", 8), out },
        { withSampleRate ("good.wav", "4mhz.wav", 4000000), out },
    };

    ASSERT_TRUE (file ("sub").createDirectory());
    const auto before = directory.findChildFiles (juce::File::findFiles, true).size();
    for (const auto& arguments : cases)
    {
        const auto run = runTool (arguments);
        const auto described = arguments.joinIntoString (" ");
        EXPECT_NE (run.exitCode, 0) << described;
        EXPECT_TRUE (run.output.startsWith ("tavelin-render: ")) << described << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
        EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, true).size(), before) << described;
    }

    EXPECT_TRUE (file ("good.wav").existsAsFile());
}

// Runs that would write over a file they read, or write two files into one, are refused before
// anything is written: every file in the folder keeps its bytes and nothing is added.
TEST_F (RenderTool, NeverWritesOverItsInputsOrTwiceIntoOneFile)
{
    write ("mix.wav", programme (2, 4410), 24);
    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("sub/old.wav").replaceWithText ("an earlier master"));
    const auto preset = fixtures::savedState (*fixtures::preparedProcessor (sampleRate, 512));
    ASSERT_TRUE (file ("preset.state").replaceWithData (preset.getData(), preset.getSize()));
    ASSERT_EQ (symlink (directory.getFullPathName().toRawUTF8(), file ("linked").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (file ("mix.wav").getFullPathName().toRawUTF8(), file ("sub/hard.wav").getFullPathName().toRawUTF8()), 0);

    const auto mix = file ("mix.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();
    auto path = [this] (const char* name) { return directory.getFullPathName() + "/" + name; };

    const std::vector<juce::StringArray> cases = {
        { mix, out, "--save-state", mix },
        { mix, out, "--plot", out },
        { mix, out, "--plot", mix },
        { mix, out, "--save-state", out },
        { mix, out, "--state", path ("preset.state"), "--save-state", path ("preset.state") },
        { mix, path ("linked/mix.wav") },
        { mix, path ("sub/hard.wav") },
        { mix, path ("sub/../mix.wav") },
        { mix, path ("./mix.wav") },
        { mix, path ("sub") },
        { mix, out, "--plot", path ("sub/Level.png"), "--save-state", path ("sub/level.png") },
        { mix, "-o", directory.getFullPathName() },
        { mix, "-o", path ("linked") },
        { path ("sub/hard.wav"), "-o", path ("sub") },
        { mix, path ("sub/a.wav"), "-o", path ("sub"), "--target-lufs", "-14", "--save-state", path ("batch.state") },
    };

    const auto before = snapshot (directory);
    for (const auto& arguments : cases)
    {
        const auto described = arguments.joinIntoString (" ");
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 2) << described << ": " << run.output;
        EXPECT_TRUE (run.output.startsWith ("tavelin-render: ")) << described << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
        EXPECT_EQ (snapshot (directory), before) << described;
    }
}

// Outputs are written as `cp` and a shell's redirection write them: through a symbolic link to
// the file it leads to (the link stays), keeping that file's mode. A file that may not be
// replaced is refused before any input is read (a cut-short input shows it: read, it would
// fail with exit 1), even for root, whom a missing write bit does not stop.
TEST_F (RenderTool, WritesThroughLinksAndKeepsTheModeAsCpDoes)
{
    write ("mix.wav", programme (2, 4410), 24);
    const auto mix = file ("mix.wav").getFullPathName();
    const auto cut = cutShort ("mix.wav", "cut.wav");
    ASSERT_EQ (runTool ({ mix, file ("reference.wav").getFullPathName(), "--quiet" }).exitCode, 0);
    juce::MemoryBlock reference;
    ASSERT_TRUE (file ("reference.wav").loadFileAsData (reference));

    const auto place = [this] (const char* name, const char* text, mode_t mode)
    {
        ASSERT_TRUE (file (name).getParentDirectory().createDirectory());
        ASSERT_TRUE (file (name).replaceWithText (text));
        ASSERT_EQ (chmod (file (name).getFullPathName().toRawUTF8(), mode), 0);
    };
    const auto linkTo = [this] (const juce::String& target, const char* name)
    {
        ASSERT_EQ (symlink (target.toRawUTF8(), file (name).getFullPathName().toRawUTF8()), 0) << name;
    };

    place ("v3.wav", "an earlier master", 0640);
    linkTo ("v3.wav", "latest.wav");
    linkTo ("latest.wav", "chain.wav");
    place ("old/v2.wav", "an earlier master", 0604);
    linkTo ("old/v2.wav", "relative-into-folder.wav");
    linkTo (file ("old/v2.wav").getFullPathName(), "absolute.wav");
    linkTo ("fresh.wav", "dangling.wav");
    linkTo ("fresh2.wav", "dangling2.wav");
    linkTo ("mix.wav", "to-input.wav");
    linkTo ("loop-b.wav", "loop-a.wav");
    linkTo ("loop-a.wav", "loop-b.wav");
    place ("readonly.wav", "an earlier master", 0444);
    linkTo ("readonly.wav", "readonly-link.wav");
    place ("hard-a.wav", "an earlier master", 0644);
    ASSERT_EQ (link (file ("hard-a.wav").getFullPathName().toRawUTF8(), file ("hard-b.wav").getFullPathName().toRawUTF8()), 0);
    place ("v4.wav", "an earlier master", 0600);
    ASSERT_TRUE (file ("batch").createDirectory());
    linkTo ("../v4.wav", "batch/mix.wav");
    place ("readonly-batch/cut.wav", "an earlier master", 0400);

    struct Case
    {
        juce::StringArray arguments;
        const char* written; // the file that receives the master; none: refused, exit 2
        mode_t mode;         // the written file's mode, kept; 0: a new file's
        const char* said;    // in the refusal
    };

    auto path = [this] (const char* name) { return file (name).getFullPathName(); };
    const Case cases[] = {
        { { mix, path ("latest.wav") }, "v3.wav", 0640, nullptr },
        { { mix, path ("chain.wav") }, "v3.wav", 0640, nullptr },
        { { mix, path ("relative-into-folder.wav") }, "old/v2.wav", 0604, nullptr },
        { { mix, path ("absolute.wav") }, "old/v2.wav", 0604, nullptr },
        { { mix, path ("dangling.wav") }, "fresh.wav", 0, nullptr },
        { { mix, "-o", path ("batch") }, "v4.wav", 0600, nullptr },
        { { mix, path ("to-input.wav") }, nullptr, 0, "which is read" },
        { { mix, path ("dangling2.wav"), "--save-state", path ("fresh2.wav") }, nullptr, 0, "would be one file" },
        { { mix, path ("loop-a.wav") }, nullptr, 0, "round in a circle" },
        { { cut, path ("readonly.wav") }, nullptr, 0, "read-only" },
        { { cut, path ("readonly-link.wav") }, nullptr, 0, "read-only" },
        { { cut, path ("out.wav"), "--plot", path ("readonly.wav") }, nullptr, 0, "read-only" },
        { { cut, "-o", path ("readonly-batch") }, nullptr, 0, "read-only" },
        { { cut, path ("hard-b.wav") }, nullptr, 0, "hard link" },
    };

    for (const auto& c : cases)
    {
        const auto described = c.arguments.joinIntoString (" ");
        auto expected = snapshot (directory);
        auto arguments = c.arguments;
        arguments.add ("--quiet");
        const auto run = runTool (arguments);
        if (c.written == nullptr)
        {
            EXPECT_EQ (run.exitCode, 2) << described << ": " << run.output;
            EXPECT_TRUE (run.output.contains (c.said)) << described << ": " << run.output;
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
            EXPECT_EQ (snapshot (directory), expected) << described;
            continue;
        }

        // Every link stays as it was, and the file behind them holds the master.
        EXPECT_EQ (run.exitCode, 0) << described << ": " << run.output;
        expected[c.written] = std::string (static_cast<const char*> (reference.getData()), reference.getSize());
        EXPECT_EQ (snapshot (directory), expected) << described;
        struct stat status {};
        ASSERT_EQ (lstat (path (c.written).toRawUTF8(), &status), 0) << described;
        EXPECT_TRUE (S_ISREG (status.st_mode)) << described;
        if (c.mode != 0)
        {
            EXPECT_EQ (status.st_mode & 07777, c.mode) << described;
        }
    }
}

// Runs that fail halfway (a full disk, a damaged file) leave no file of their own behind and an
// existing output exactly as it was.
TEST_F (RenderTool, AFailedRunLeavesNothingAndTheOldOutputAsItWas)
{
    write ("mix.wav", programme (2, 44100), 24);
    writeAs ("mix.flac", programme (2, 44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ASSERT_TRUE (file ("out.wav").replaceWithText ("an earlier master"));
    ASSERT_TRUE (file ("out.flac").replaceWithText ("an earlier master"));

    // libFLAC puts the stream's MD5 after "fLaC" and the STREAMINFO header, 26 bytes in; a
    // frame's CRC guards its bytes.
    const auto flipped = withByte ("mix.flac", "bad-frame.flac", "fLaC", 20000, [] (char b) { return (char) (b ^ 0x10); });
    const auto wrongSum = withByte ("mix.flac", "bad-sum.flac", "fLaC", 26, [] (char b) { return (char) (b ^ 0x01); });
    const auto taggedWrongSum = withId3Tag (wrongSum, "tagged-bad-sum.flac");

    // Float samples that are no numbers; a container libsndfile reads but the tool does not.
    auto notANumber = programme (2, 44100);
    notANumber.setSample (1, 30000, std::numeric_limits<float>::quiet_NaN());
    write ("nan.wav", notANumber, 32);
    auto infinite = programme (2, 44100);
    infinite.setSample (0, 100, -std::numeric_limits<float>::infinity());
    write ("infinite.wav", infinite, 32);
    writeAs ("mix.au", programme (2, 44100), SF_FORMAT_AU | SF_FORMAT_PCM_16);
    // Finite (peaks near 3e38), but so far beyond full scale that mid and side overflow.
    auto huge = programme (2, 44100);
    huge.applyGain (8.5e19f);
    huge.applyGain (1.0e19f);
    write ("huge.wav", huge, 32);

    // A disk that takes no more than 64 kB of this run's files: writes fail as on a full one.
    const auto smallDisk = []
    {
        const rlimit limit { 64 * 1024, 64 * 1024 };
        setrlimit (RLIMIT_FSIZE, &limit);
        std::signal (SIGXFSZ, SIG_IGN);
    };

    struct Case
    {
        juce::StringArray arguments;
        std::function<void()> inChild;
        const char* said;
    };

    const Case cases[] = {
        { { file ("mix.wav").getFullPathName(), file ("out.wav").getFullPathName() }, smallDisk, "cannot write" },
        { { file ("mix.wav").getFullPathName(), "-o", file ("sub").getFullPathName() }, smallDisk, "cannot write" },
        { { flipped, file ("out.flac").getFullPathName() }, {}, "damaged" },
        { { wrongSum, file ("out.flac").getFullPathName() }, {}, "MD5" },
        { { taggedWrongSum, file ("out.flac").getFullPathName() }, {}, "MD5" },
        { { file ("nan.wav").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a finite number" },
        { { file ("infinite.wav").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a finite number" },
        { { file ("mix.au").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a WAV, RF64, Wave64, AIFF, FLAC, Ogg or MP3 file" },
        { { file ("huge.wav").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a finite number" },
    };

    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("sub/mix.wav").replaceWithText ("an earlier master"));
    const auto before = snapshot (directory);
    for (const auto& c : cases)
    {
        const auto described = c.arguments.joinIntoString (" ");
        const auto run = runTool (c.arguments, c.inChild);
        EXPECT_EQ (run.exitCode, 1) << described << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << described << ": " << run.output;
        EXPECT_EQ (snapshot (directory), before) << described;
    }
}

// Ctrl-C, kill or a closed terminal in the middle of a long run: every worker stops, every
// unfinished file is deleted, an existing output keeps its bytes, and the tool ends by the
// signal itself, as a shell loop around it expects.
TEST_F (RenderTool, AnInterruptedRunCleansUpAndEndsByTheSignal)
{
    // Long enough at one frame per block to be stopped halfway on any machine.
    write ("long.wav", programme (2, 20 * (int) sampleRate), 24);
    write ("other.wav", programme (2, 20 * (int) sampleRate), 16);
    ASSERT_TRUE (file ("out").createDirectory());
    ASSERT_TRUE (file ("out/long.wav").replaceWithText ("an earlier master"));
    ASSERT_TRUE (file ("single.wav").replaceWithText ("an earlier master"));

    struct Case
    {
        int signal;
        juce::StringArray arguments;
        // Where the unfinished file shows that the writing is under way; without one, the
        // signal comes during the loudness target's measuring pass, before anything is written.
        std::optional<juce::File> watched;
    };

    const auto single = juce::StringArray { file ("long.wav").getFullPathName(), file ("single.wav").getFullPathName() };
    const Case cases[] = {
        { SIGTERM, single, directory },
        { SIGINT, { file ("long.wav").getFullPathName(), file ("other.wav").getFullPathName(), "-o", file ("out").getFullPathName(), "--jobs", "2" }, file ("out") },
        { SIGHUP, { file ("other.wav").getFullPathName(), file ("long.wav").getFullPathName(), "-o", file ("out").getFullPathName(), "--jobs", "1" }, file ("out") },
        { SIGINT, { single[0], single[1], "--target-lufs", "-14" }, std::nullopt },
    };

    const auto before = snapshot (directory);
    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.addArray ({ "--block", "1", "--quiet" });
        Child child (arguments);

        if (c.watched)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            while (hiddenFiles (*c.watched).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            EXPECT_FALSE (hiddenFiles (*c.watched).empty()) << c.signal << ": the writing never began";
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }

        child.signal (c.signal);
        const auto run = child.finish();
        EXPECT_EQ (run.exitCode, 128 + c.signal) << run.output;
        EXPECT_TRUE (hiddenFiles (directory).empty()) << c.signal;
        EXPECT_EQ (snapshot (directory), before) << c.signal;
    }
}

TEST_F (RenderTool, MastersManyFilesAndGoesOnPastABrokenOne)
{
    write ("first.wav", programme (2, 30000), 24);
    write ("second.flac", programme (1, 20000), 16);
    write ("broken.wav", programme (2, 30000), 16);
    const auto broken = cutShort ("broken.wav", "broken-copy.wav");
    const juce::StringArray settings { "--threshold", "-20", "--ratio", "3", "--target-lufs", "-16" };

    std::map<juce::String, juce::MemoryBlock> alone;
    for (const auto* name : { "first.wav", "second.flac" })
    {
        const auto target = file (name).getSiblingFile ("alone-" + juce::String (name));
        juce::StringArray single { file (name).getFullPathName(), target.getFullPathName(), "--quiet" };
        single.addArray (settings);
        ASSERT_EQ (runTool (single).exitCode, 0) << name;
        ASSERT_TRUE (target.loadFileAsData (alone[name])) << name;
    }

    // One worker masters all three in turn on one processor (stereo, a failure halfway, then
    // mono); two share them out.
    for (const auto* jobs : { "1", "2" })
    {
        const auto folder = file ((juce::String ("out-") + jobs).toRawUTF8());
        ASSERT_TRUE (folder.createDirectory());
        juce::StringArray batch { file ("first.wav").getFullPathName(), broken, file ("second.flac").getFullPathName(),
                                  "-o", folder.getFullPathName(), "--jobs", jobs };
        batch.addArray (settings);
        const auto run = runTool (batch);

        EXPECT_NE (run.exitCode, 0) << run.output;
        const auto brokenLine = run.output.fromFirstOccurrenceOf ("broken-copy.wav  ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (brokenLine.endsWith ("failed")) << jobs << " jobs: " << run.output;
        EXPECT_FALSE (folder.getChildFile ("broken-copy.wav").exists()) << jobs << " jobs";

        // Each output is what a run of its own file alone writes.
        for (const auto& [name, expected] : alone)
        {
            juce::MemoryBlock together;
            ASSERT_TRUE (folder.getChildFile (name).loadFileAsData (together)) << jobs << " jobs: " << name;
            EXPECT_TRUE (together == expected) << jobs << " jobs: " << name;
        }
    }
}
} // namespace
