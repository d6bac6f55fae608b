// tavelin-render end to end, on small files this test writes itself.

#include "Signals.h"

#include <Loudness.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;

struct Run
{
    int exitCode;
    juce::String output;
};

// Runs the tool with its standard output and error in one text. A tool killed by a signal
// (a sanitizer's abort, a crash) reads as 128 + the signal, never as success.
Run runTool (const juce::StringArray& arguments)
{
    std::vector<std::string> words { TAVELIN_RENDER_TOOL };
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int ends[2];
    if (pipe (ends) != 0)
        return { -1, "no pipe" };

    const auto child = fork();
    if (child == 0)
    {
        dup2 (ends[1], STDOUT_FILENO);
        dup2 (ends[1], STDERR_FILENO);
        close (ends[0]);
        close (ends[1]);
        execv (argv[0], argv.data());
        _exit (127);
    }

    close (ends[1]);
    std::string output;
    char chunk[4096];
    for (ssize_t got; (got = read (ends[0], chunk, sizeof (chunk))) > 0;)
        output.append (chunk, (size_t) got);
    close (ends[0]);

    int status = 0;
    if (child < 0 || waitpid (child, &status, 0) != child)
        return { -1, "could not run the tool" };

    const auto exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return { exitCode, juce::String::fromUTF8 (output.data(), (int) output.size()) };
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = juce::File::createTempFile ("tavelin-render-test");
        ASSERT_TRUE (directory.createDirectory());
        formats.registerBasicFormats();
    }

    void TearDown() override { directory.deleteRecursively(); }

    juce::File file (const char* name) const { return directory.getChildFile (name); }

    juce::File write (const char* name, const juce::AudioBuffer<float>& audio, int bits)
    {
        const auto target = file (name);
        auto* format = formats.findFormatForFileExtension (target.getFileExtension());
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new juce::FileOutputStream (target), sampleRate,
                                                                                 (unsigned) audio.getNumChannels(), bits, {}, 0));
        EXPECT_NE (writer, nullptr) << name;
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());

        return target;
    }

    struct Loaded
    {
        juce::AudioBuffer<float> audio;
        juce::String format;
        double rate = 0.0;
        unsigned bits = 0;
    };

    Loaded read (const juce::File& source)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
        if (reader == nullptr)
            return {};

        Loaded loaded { juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples),
                        reader->getFormatName(), reader->sampleRate, reader->bitsPerSample };
        reader->read (&loaded.audio, 0, loaded.audio.getNumSamples(), 0, true, true);
        return loaded;
    }

    // A copy of the file with its last quarter missing, as a failed copy leaves it.
    juce::String cutShort (const char* source, const char* name) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        bytes.setSize (bytes.getSize() * 3 / 4);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // A copy of the WAV file with the 32-bit field `offset` bytes after the chunk tag replaced.
    juce::String withField (const char* source, const char* name, const char* chunk, int offset, juce::uint32 value) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto at = std::search (begin, begin + bytes.getSize(), chunk, chunk + 4) - begin;
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (value);
        bytes.copyFrom (&littleEndian, (size_t) (at + offset), 4);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    juce::String withDataSize (const char* source, const char* name, juce::uint32 size) const
    {
        return withField (source, name, "data", 4, size);
    }

    juce::String withSampleRate (const char* source, const char* name, juce::uint32 rate) const
    {
        return withField (source, name, "fmt ", 12, rate);
    }

    juce::File directory;
    juce::AudioFormatManager formats;
};

// A quiet, band-limited signal: well under every threshold and unharmed by the filters.
juce::AudioBuffer<float> programme (int numChannels, int numSamples)
{
    auto audio = signals::buffer (signals::sine (sampleRate, 441.0, 0.25f, numSamples), numChannels);
    const auto overtone = signals::sine (sampleRate, 1234.5, 0.1f, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        audio.addFrom (channel, 0, overtone.data(), numSamples, channel == 0 ? 1.0f : -0.5f);

    return audio;
}

int bestLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto best = 0;
    auto bestCorrelation = -1.0e30;
    for (int lag = -8; lag <= 8; ++lag)
    {
        double sum = 0.0;
        for (int i = 100; i < a.getNumSamples() - 100; ++i)
            sum += (double) a.getSample (0, i) * b.getSample (0, i + lag);

        if (sum > bestCorrelation)
        {
            bestCorrelation = sum;
            best = lag;
        }
    }

    return best;
}

TEST_F (RenderTool, KeepsFormatLengthAndAlignment)
{
    struct Case
    {
        const char* input;
        const char* output;
        int channels, bits;
    };

    const Case cases[] = {
        { "stereo24.wav", "out-stereo24.wav", 2, 24 },
        { "mono16.aiff", "out-mono16.aiff", 1, 16 },
        { "stereo24.flac", "out-stereo24.flac", 2, 24 },
        { "mono16.flac", "out-mono16.flac", 1, 16 },
        { "float.wav", "out-float.wav", 2, 32 },
    };

    for (const auto& c : cases)
    {
        const auto input = programme (c.channels, 22050 + 17);
        write (c.input, input, c.bits);

        const auto run = runTool ({ file (c.input).getFullPathName(), file (c.output).getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << c.input << ": " << run.output;

        const auto original = read (file (c.input));
        const auto rendered = read (file (c.output));
        EXPECT_EQ (rendered.format, original.format) << c.input;
        EXPECT_EQ (rendered.rate, original.rate) << c.input;
        EXPECT_EQ (rendered.bits, original.bits) << c.input;
        EXPECT_EQ (rendered.audio.getNumChannels(), c.channels) << c.input;
        EXPECT_EQ (rendered.audio.getNumSamples(), original.audio.getNumSamples()) << c.input;
        EXPECT_EQ (bestLag (original.audio, rendered.audio), 0) << c.input;
    }
}

TEST_F (RenderTool, SettingsChangeTheLevel)
{
    write ("in.wav", programme (2, 44100), 24);

    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("raised.wav").getFullPathName(), "--makeup", "6", "--quiet" }).exitCode, 0);
    const auto original = read (file ("in.wav"));
    const auto raised = read (file ("raised.wav"));
    const auto gainDb = juce::Decibels::gainToDecibels (raised.audio.getRMSLevel (0, 1000, 40000) / original.audio.getRMSLevel (0, 1000, 40000));
    EXPECT_NEAR (gainDb, 6.0f, 0.05f);

    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("squeezed.wav").getFullPathName(), "--threshold", "-24",
                          "--ratio", "3", "--attack", "1", "--release", "3", "--plot", file ("plot.png").getFullPathName() })
                   .exitCode, 0);
    const auto squeezed = read (file ("squeezed.wav"));
    EXPECT_LT (squeezed.audio.getMagnitude (0, 2000, 40000), 0.5f * original.audio.getMagnitude (0, 2000, 40000));

    const auto plot = juce::ImageFileFormat::loadFrom (file ("plot.png"));
    EXPECT_TRUE (plot.isValid());
}

TEST_F (RenderTool, ReadsAndWritesThePluginsSavedState)
{
    TavelinAudioProcessor processor;
    fixtures::setParameter (processor, "threshold", -9.5f);
    fixtures::setParameter (processor, "ratio", 3.0f);
    fixtures::setParameter (processor, "makeup", 2.5f);
    const auto saved = fixtures::savedState (processor);
    ASSERT_TRUE (file ("preset.state").replaceWithData (saved.getData(), saved.getSize()));
    write ("in.wav", programme (1, 4410), 16);

    auto render = [this] (juce::StringArray extra)
    {
        juce::StringArray arguments { file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--quiet",
                                      "--state", file ("preset.state").getFullPathName(),
                                      "--save-state", file ("again.state").getFullPathName() };
        arguments.addArray (extra);
        return runTool (arguments);
    };

    ASSERT_EQ (render ({}).exitCode, 0);
    juce::MemoryBlock again;
    ASSERT_TRUE (file ("again.state").loadFileAsData (again));
    EXPECT_EQ (again, saved);

    // Explicit options win over the state file.
    ASSERT_EQ (render ({ "--makeup", "0" }).exitCode, 0);
    juce::MemoryBlock overridden;
    ASSERT_TRUE (file ("again.state").loadFileAsData (overridden));
    TavelinAudioProcessor restored;
    restored.setStateInformation (overridden.getData(), (int) overridden.getSize());
    EXPECT_EQ (restored.parameterState.getRawParameterValue ("makeup")->load(), 0.0f);
    EXPECT_EQ (restored.parameterState.getRawParameterValue ("threshold")->load(), -9.5f);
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
        { good, file ("out.flac").getFullPathName() },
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

TEST_F (RenderTool, ClippingIsCountedAndTheSafeMakeupNamed)
{
    const auto input = write ("loud.wav", signals::buffer (signals::sine (sampleRate, 441.0, 0.9f, 44100), 2), 24);
    const auto output = file ("out.wav").getFullPathName();

    const auto clipped = runTool ({ input.getFullPathName(), output, "--makeup", "12" });
    EXPECT_EQ (clipped.exitCode, 0) << clipped.output;
    EXPECT_TRUE (clipped.output.contains ("warning: ")) << clipped.output;

    const auto suggestion = clipped.output.fromFirstOccurrenceOf ("a makeup of ", false, false).upToFirstOccurrenceOf (" dB", false, false);
    ASSERT_TRUE (suggestion.isNotEmpty()) << clipped.output;
    EXPECT_GT (clipped.output.fromFirstOccurrenceOf ("warning: ", false, false).getLargeIntValue(), 0) << clipped.output;

    // The report measures the limited samples that the file holds: no peak above full scale.
    const auto written = read (file ("out.wav"));
    EXPECT_LE (written.audio.getMagnitude (0, written.audio.getNumSamples()), 1.0f);
    const auto truePeak = clipped.output.fromFirstOccurrenceOf ("True peak", false, false)
                              .fromFirstOccurrenceOf ("->", false, false).trim().getFloatValue();
    EXPECT_LT (truePeak, 3.0f) << clipped.output;

    const auto safe = runTool ({ input.getFullPathName(), output, "--makeup", suggestion });
    EXPECT_EQ (safe.exitCode, 0) << safe.output;
    EXPECT_FALSE (safe.output.contains ("clipped")) << safe.output;
}

double integratedLufs (const juce::AudioBuffer<float>& audio)
{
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

    for (const auto* target : { "-14", "-23" })
    {
        juce::StringArray arguments { input, file ("out.wav").getFullPathName(), "--target-lufs", target };
        arguments.addArray (settings);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << target << ": " << run.output;
        EXPECT_NEAR (integratedLufs (read (file ("out.wav")).audio), juce::String (target).getDoubleValue(), 0.1) << target;
    }

    // Beyond the makeup's 24 dB: refused with the shortfall, nothing written, unless forced.
    juce::StringArray unreachable { input, file ("far.wav").getFullPathName(), "--target-lufs", "-1" };
    unreachable.addArray (settings);
    const auto refused = runTool (unreachable);
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.output.contains ("cannot reach -1.0 LUFS")) << refused.output;
    EXPECT_EQ (refused.output.trimEnd().indexOfChar ('\n'), -1) << refused.output;
    EXPECT_FALSE (file ("far.wav").exists());

    unreachable.add ("--force");
    const auto forced = runTool (unreachable);
    EXPECT_EQ (forced.exitCode, 0) << forced.output;
    EXPECT_TRUE (forced.output.contains ("warning: ")) << forced.output;
    EXPECT_TRUE (file ("far.wav").existsAsFile());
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

TEST_F (RenderTool, HelpListsEveryOptionWithItsRange)
{
    const auto help = runTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);

    const juce::StringArray expected { "--threshold DB", "from -24 to 0 dB", "--ratio 1|2|3", "1 (1.3:1), 2 (3:1), 3 (9:1)",
                                       "--attack", "--release", "--makeup DB", "from 0 to 24 dB", "--target-lufs", "--force",
                                       "--max-true-peak", "--state", "--save-state", "--plot", "--block", "--jobs",
                                       "--output-dir", "--quiet", "--version" };
    for (const auto& text : expected)
        EXPECT_TRUE (help.output.contains (text)) << text;

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output.trim(), "Tavelin " JucePlugin_VersionString);
}
} // namespace
