// tavelin-render end to end for a release: an album's one makeup, the report programs read,
// measuring without writing, a ceiling that holds, and a catalogue shared out by a scheduler.

#include "RenderToolFixture.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace toolTests;

using Json = nlohmann::json;

// Every field of a file's entry, in the order of the CSV's columns.
const std::vector<std::string> fileFields {
    "input", "output", "outcome", "reason", "input_lufs", "output_lufs", "loudness_change_lu", "input_range_lu", "output_range_lu",
    "input_true_peak_dbtp", "output_true_peak_dbtp", "input_sample_peak_dbfs", "output_sample_peak_dbfs", "makeup_db",
    "output_gain_db", "target_missed_db", "deepest_reduction_db", "average_reduction_db", "clipped_samples", "container", "bits", "sample_rate",
    "dither", "not_carried", "warnings",
};

// The album object's fields; the album test checks that each is present and that its makeup_db
// equals every track's.
const std::vector<std::string> albumFields {
    "input_lufs", "output_lufs", "output_range_lu", "output_true_peak_dbtp", "makeup_db", "output_gain_db", "target_missed_db",
};

// The run's settings, in the JSON's "settings" and after the file fields in the CSV's columns.
const std::vector<std::string> settingsFields {
    "target_lufs", "max_true_peak_dbtp", "threshold_db", "ratio", "ratio_position", "attack_ms", "attack_position", "release_ms",
    "release_position", "block_size", "album", "analyze", "strict", "ceiling_first",
};

// The CSV's header without an album: the file fields, then the settings'.
std::vector<std::string> csvHeader()
{
    // Starting from the file fields puts the input path in column 0, the outcome in column 2 and
    // output_lufs in column 5, which is how the tests index CSV rows.
    auto header = fileFields;
    // Each setting takes the prefix settings_, which the settings test strips again with substr
    // (9), that prefix's length.
    for (const auto& field : settingsFields)
        header.push_back ("settings_" + field);
    return header;
}

// The whole file is parsed at once. A missing file reads as an empty string, which fails the parse
// with an exception and so fails the test.
Json readJson (const juce::File& source)
{
    // Strict: a NaN or an infinity, which JSON does not have, fails the parse.
    return Json::parse (source.loadFileAsString().toStdString());
}

// RFC 4180: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> readCsv (const juce::File& source)
{
    // The text is scanned once, a character at a time. quoted tracks whether the scan is inside a
    // quoted field, so commas and line breaks inside quotes stay in the field.
    const auto text = source.loadFileAsString().toStdString();
    // Starts with one empty row so the first field has a row to go into. A row closes only at CRLF
    // outside quotes, so a bare LF is kept as part of a field.
    std::vector<std::vector<std::string>> rows (1);
    std::string field;
    auto quoted = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];
        // Inside quotes a doubled quote is one literal quote: the second is appended and skipped.
        // For example, "broken,""quoted"".wav" reads as broken,"quoted".wav.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"')
            field += text[++i];
        else if (c == '"')
            quoted = ! quoted;
        else if (! quoted && c == ',')
            rows.back().push_back (std::exchange (field, {}));
        else if (! quoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        {
            // CRLF outside quotes ends both the field and the row, then opens a new row.
            rows.back().push_back (std::exchange (field, {}));
            rows.emplace_back();
            // Skips the LF of the pair, which has already been handled.
            ++i;
        }
        else
            field += c;
    }

    // The CRLF after the last record opens an empty row, which is dropped here so the row count is
    // the header plus one per file. An empty file gives no rows at all.
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// A file's entry by the name of its input.
const Json& entryFor (const Json& report, const juce::File& input)
{
    // Matches the exact full path the report gives as input, so callers pass files whose
    // getFullPathName is what the tool was given.
    for (const auto& entry : report["files"])
        if (entry["input"] == input.getFullPathName().toStdString())
            return entry;

    // A reference has to outlive the call, hence the static null. ADD_FAILURE marks the test
    // failed but lets it go on.
    static const Json none;
    ADD_FAILURE() << "no entry for " << input.getFullPathName();
    return none;
}

// Fixture helpers over RenderTool: inputs written from the shared programme at a chosen level and
// format, output folders made on demand, and argument lists built from files.
class ReleaseTool : public RenderTool
{
protected:
    // The programme at a level, long enough for a loudness range.
    juce::File track (const char* name, float gain, int bits = 24, int numChannels = 2, double rate = sampleRate)
    {
        // Four seconds at the file's own rate, which is over the whole 3 s window a loudness range
        // needs.
        auto audio = programme (numChannels, 4 * (int) rate);
        // The gain is linear. The 2.4 given to the loud inputs is what the tests expect to put
        // them over the ceiling.
        audio.applyGain (gain);
        const auto extension = file (name).getFileExtension();
        // The container comes from the extension: .flac and .aiff map to their formats, and any
        // other extension gives WAV.
        const auto container = extension == ".flac" ? SF_FORMAT_FLAC : extension == ".aiff" ? SF_FORMAT_AIFF : SF_FORMAT_WAV;
        // A bits value of 16 or 24 gives PCM. Any other value, such as the 0 in the album case,
        // gives 32-bit float.
        const auto sampleFormat = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
        return writeAs (name, audio, container | sampleFormat, {}, rate);
    }

    juce::File folder (const char* name) const
    {
        const auto made = file (name);
        made.createDirectory();
        return made;
    }

    // Full path names in the order given, ready to use as the tool's positional inputs.
    static juce::StringArray paths (const std::vector<juce::File>& files)
    {
        juce::StringArray all;
        for (const auto& each : files)
            all.add (each.getFullPathName());
        return all;
    }
};

// Shared so the compressed-only runs and the album run compress alike, differing only in makeup.
// It carries --quiet for every run that adds it.
const juce::StringArray compression { "--threshold", "-20", "--ratio", "2", "--quiet" };

// One makeup lands the album on the target, by a meter of its own, and keeps the loudness
// differences that the compressor alone leaves between the tracks.
TEST_F (ReleaseTool, AnAlbumLandsOnTheTargetKeepingItsTracksApart)
{
    // bits follows track's rule, so 0 means a float file.
    struct Track
    {
        const char* name;
        float gain;
        int bits, numChannels;
        double rate;
    };

    const struct
    {
        const char* name;
        std::vector<Track> tracks;
    } cases[] {
        { "three stereo WAVs", { { "a1.wav", 0.05f, 24, 2, 44100.0 }, { "a2.wav", 0.3f, 24, 2, 44100.0 }, { "a3.wav", 1.2f, 24, 2, 44100.0 } } },
        { "mono FLAC, 48 kHz float WAV, AIFF", { { "b1.flac", 0.1f, 24, 1, 44100.0 }, { "b2.wav", 0.5f, 0, 2, 48000.0 }, { "b3.aiff", 1.0f, 24, 2, 44100.0 } } },
    };

    constexpr double target = -16.0;
    for (const auto& albumCase : cases)
    {
        SCOPED_TRACE (albumCase.name);
        std::vector<juce::File> inputs, compressedOnly, mastered;
        // One output folder per case, named after its first track so the two cases never share a
        // folder.
        const auto out = folder ((juce::String ("album-") + albumCase.tracks.front().name).toRawUTF8());
        for (const auto& t : albumCase.tracks)
        {
            inputs.push_back (track (t.name, t.gain, t.bits, t.numChannels, t.rate));
            // Each track compressed alone with makeup 0 is the reference for how far apart the
            // mastered tracks should stay.
            compressedOnly.push_back (file ((juce::String ("alone-") + t.name).toRawUTF8()));
            mastered.push_back (out.getChildFile (t.name));

            juce::StringArray alone { inputs.back().getFullPathName(), compressedOnly.back().getFullPathName(), "--makeup", "0" };
            alone.addArray (compression);
            ASSERT_EQ (runTool (alone).exitCode, 0) << t.name;
        }

        auto arguments = paths (inputs);
        arguments.addArray ({ "-o", out.getFullPathName(), "--album", "--target-lufs", juce::String (target),
                              "--report", file ("album.json").getFullPathName() });
        arguments.addArray (compression);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // Metering the mastered files together gives the album's loudness, which must land within
        // 0.1 LU of -16.
        const auto album = meter (mastered);
        EXPECT_NEAR (album.integratedLufs, target, 0.1);
        for (size_t i = 1; i < inputs.size(); ++i)
        {
            // Differences are taken from the first track. If one makeup shifts every track alike,
            // tracks 6 LU apart when compressed alone stay 6 LU apart, within 0.01 LU.
            const auto apart = meter ({ mastered[i] }).integratedLufs - meter ({ mastered[0] }).integratedLufs;
            const auto compressedApart = meter ({ compressedOnly[i] }).integratedLufs - meter ({ compressedOnly[0] }).integratedLufs;
            EXPECT_NEAR (apart, compressedApart, 0.01) << i;
        }

        // The report tells the album as the meter does, and each track's change from its input.
        const auto report = readJson (file ("album.json"));
        for (const auto& field : albumFields)
            EXPECT_TRUE (report["album"].contains (field)) << field;
        // The report's album loudness must agree with this test's own meter to 0.01 LU.
        EXPECT_NEAR (report["album"]["output_lufs"].get<double>(), album.integratedLufs, 0.01);
        expectTruePeakAgrees (report["album"]["output_true_peak_dbtp"].get<double>(), album.truePeakDbtp);
        for (const auto& input : inputs)
        {
            const auto& entry = entryFor (report, input);
            // One makeup for the album: every track's entry carries the album's makeup exactly.
            EXPECT_EQ (entry["makeup_db"], report["album"]["makeup_db"]);
            // loudness_change_lu is output minus input. The 0.002 margin allows for rounding in
            // the reported figures.
            EXPECT_NEAR (entry["loudness_change_lu"].get<double>(), entry["output_lufs"].get<double>() - entry["input_lufs"].get<double>(), 0.002);
        }
    }
}

// A true peak over the ceiling, a clipped sample or metadata not carried: warned of, or with
// --strict a failure that writes nothing and keeps what was there; --ceiling-first gives up
// loudness instead, and the peak holds as written (after resampling, dither and rounding).
TEST_F (ReleaseTool, TheCeilingHoldsOrTheFileFails)
{
    const auto loud = track ("loud.wav", 2.4f);
    const auto quiet = track ("quiet.wav", 0.2f);
    // broken.wav comes from cutShort on loud.wav. The cases that list it expect the outcome
    // "failed".
    const auto broken = cutShort ("loud.wav", "broken.wav");
    // A broadcast chunk with a description, written to a WAV. The cases that write it to FLAC
    // expect it to be reported as not carried.
    const auto tagged = writeAs ("tagged.wav", programme (2, 44100), SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                                 [] (SNDFILE* sound)
                                 {
                                     // Zero-initialised so every other field of the chunk is
                                     // empty; only the description is filled.
                                     SF_BROADCAST_INFO broadcast {};
                                     std::strcpy (broadcast.description, "Mix 3");
                                     sf_command (sound, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));
                                 });

    const struct
    {
        const char* name;
        juce::StringArray inputs;
        const char* output; // a file, or with a trailing slash a folder for -o
        juce::StringArray options;
        int exitCode;
        std::map<std::string, std::string> outcomes; // by input name
        // When true, every output that was written is metered and must be at or under the ceiling:
        // -1 dBTP unless --max-true-peak names another.
        bool peakHolds;
    } cases[] {
        { "over, warned", { loud.getFullPathName() }, "out.wav", { "--target-lufs", "-8" }, 0, { { "loud.wav", "written" } }, false },
        { "over, strict", { loud.getFullPathName() }, "out.wav", { "--target-lufs", "-8", "--strict" }, 3, { { "loud.wav", "rejected" } }, false },
        { "ceiling first", { loud.getFullPathName() }, "out.wav", { "--target-lufs", "-8", "--ceiling-first" }, 0, { { "loud.wav", "written" } }, true },
        { "ceiling first, strict, 48 kHz 16-bit", { loud.getFullPathName() }, "out.wav",
          { "--target-lufs", "-8", "--ceiling-first", "--strict", "--rate", "48000", "--bits", "16" }, 0, { { "loud.wav", "written" } }, true },
        { "ceiling first at -3 dBTP, FLAC", { loud.getFullPathName() }, "out.flac",
          { "--target-lufs", "-9", "--ceiling-first", "--strict", "--max-true-peak", "-3", "--bits", "16" }, 0, { { "loud.wav", "written" } }, true },
        { "under, strict", { quiet.getFullPathName() }, "out.wav", { "--target-lufs", "-20", "--strict" }, 0, { { "quiet.wav", "written" } }, true },
        { "clipped, strict", { loud.getFullPathName() }, "out.wav", { "--makeup", "12", "--max-true-peak", "0", "--strict" }, 3,
          { { "loud.wav", "rejected" } }, false },
        { "metadata not carried", { tagged.getFullPathName() }, "out.flac", {}, 0, { { "tagged.wav", "written" } }, true },
        { "metadata not carried, strict", { tagged.getFullPathName() }, "out.flac", { "--strict" }, 3, { { "tagged.wav", "rejected" } }, true },
        { "a batch, one over", { loud.getFullPathName(), quiet.getFullPathName() }, "batch/", { "--target-lufs", "-8", "--strict" }, 3,
          { { "loud.wav", "rejected" }, { "quiet.wav", "written" } }, false },
        { "a batch, one over and one broken", { loud.getFullPathName(), broken }, "batch/", { "--target-lufs", "-8", "--strict" }, 1,
          { { "loud.wav", "rejected" }, { "broken.wav", "failed" } }, false },
        { "an album, one over: none written", { loud.getFullPathName(), quiet.getFullPathName() }, "batch/",
          { "--target-lufs", "-8", "--album", "--strict" }, 3, { { "loud.wav", "rejected" }, { "quiet.wav", "withheld" } }, false },
        { "an album, ceiling first", { loud.getFullPathName(), quiet.getFullPathName() }, "batch/",
          { "--target-lufs", "-8", "--album", "--strict", "--ceiling-first" }, 0, { { "loud.wav", "written" }, { "quiet.wav", "written" } }, true },
    };

    // Each expected output is first filled with this text. A file the tool did not write still
    // holds it, which tells rejected, withheld and failed files from written ones.
    const juce::String old ("what was there before");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String outputName (c.output);
        // A trailing slash in the case's output marks a folder for -o rather than a single output
        // file.
        const auto toFolder = outputName.endsWith ("/");
        const auto outputs = toFolder ? folder (outputName.dropLastCharacters (1).toRawUTF8()) : file (c.output);
        std::vector<juce::File> written;
        for (const auto& input : c.inputs)
        {
            // In a folder each output is expected under the input's file name with .wav, including
            // broken.wav's.
            const auto target = toFolder ? outputs.getChildFile (juce::File (input).getFileName()).withFileExtension (".wav") : outputs;
            ASSERT_TRUE (target.replaceWithText (old));
            written.push_back (target);
        }

        auto arguments = c.inputs;
        if (toFolder)
            arguments.addArray ({ "-o", outputs.getFullPathName() });
        else
            arguments.add (outputs.getFullPathName());
        arguments.addArray (c.options);
        arguments.addArray ({ "--threshold", "-20", "--ratio", "2", "--quiet", "--report", file ("report.json").getFullPathName() });
        const auto run = runTool (arguments);
        // Exit codes as the cases use them: 3 when a file is rejected or withheld, and 1 when one
        // fails. In the batch with both a rejection and a failure, 1 is expected.
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;

        const auto report = readJson (file ("report.json"));
        // The report records the same exit status that the process returns.
        EXPECT_EQ (report["exit_status"], c.exitCode);
        for (size_t i = 0; i < (size_t) c.inputs.size(); ++i)
        {
            const juce::File input (c.inputs[(int) i]);
            // at throws for an input missing from the case's outcomes, so every input must be
            // listed there.
            const auto expected = c.outcomes.at (input.getFileName().toStdString());
            const auto& entry = entryFor (report, input);
            EXPECT_EQ (entry["outcome"], expected) << input.getFileName();

            // Whatever is not written leaves the old file as it was.
            const auto replaced = written[i].loadFileAsString() != old;
            // Only "written" may replace the old text. For example, the album with one file over
            // withholds quiet.wav even though that file was under the ceiling.
            EXPECT_EQ (replaced, expected == "written") << input.getFileName();
            if (replaced && c.peakHolds)
            {
                // The ceiling is the value after --max-true-peak if that option is given, such as
                // -3 for the FLAC case; otherwise it is the default of -1.0.
                const auto ceiling = c.options.contains ("--max-true-peak") ? c.options[c.options.indexOf ("--max-true-peak") + 1].getDoubleValue() : -1.0;
                EXPECT_LE (meter ({ written[i] }).truePeakDbtp, ceiling) << input.getFileName();
            }
        }

        if (c.options.contains ("--ceiling-first"))
        {
            // The loud input cannot reach -8 LUFS under the ceiling, so giving up loudness must
            // show as a positive miss.
            EXPECT_GT (entryFor (report, loud)["target_missed_db"].get<double>(), 0.0);
        }
    }
}

// Both forms carry every field of every file, a refused and a failed file named as such with
// their reasons, and the same figures.
TEST_F (ReleaseTool, TheReportHoldsEveryFileAndEveryField)
{
    const auto good = track ("good.wav", 0.3f);
    // One second of exact zeros, which the tool is expected to refuse for having no measurable
    // loudness.
    auto silence = programme (2, 44100);
    silence.clear();
    const auto silent = writeAs ("silent.wav", silence, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Written only so cutShort can derive the broken input from it.
    track ("whole.wav", 0.3f);
    // The comma and quotes in this name test that the CSV quotes the field and that readCsv reads
    // it back intact.
    const juce::File broken (cutShort ("whole.wav", "broken,\"quoted\".wav"));
    const auto out = folder ("out");

    std::map<std::string, Json> byFormat;
    // The same run twice, once for each report form, chosen by the report file's extension.
    for (const auto* name : { "report.json", "report.csv" })
    {
        SCOPED_TRACE (name);
        const auto run = runTool ({ good.getFullPathName(), silent.getFullPathName(), broken.getFullPathName(), "-o", out.getFullPathName(),
                                    "--target-lufs", "-16", "--report", file (name).getFullPathName(), "--quiet" });
        // 1 because the broken input fails; the silent one is refused, not failed.
        EXPECT_EQ (run.exitCode, 1) << run.output;
        ASSERT_TRUE (file (name).existsAsFile());
    }

    const auto json = readJson (file ("report.json"));
    EXPECT_EQ (json["report"], "tavelin-render");
    EXPECT_EQ (json["version"], 1);
    ASSERT_EQ (json["files"].size(), 3u);
    for (const auto& entry : json["files"])
        for (const auto& field : fileFields)
            EXPECT_TRUE (entry.contains (field)) << field;
    for (const auto& field : settingsFields)
        EXPECT_TRUE (json["settings"].contains (field)) << field;

    EXPECT_EQ (entryFor (json, good)["outcome"], "written");
    EXPECT_EQ (entryFor (json, silent)["outcome"], "refused");
    EXPECT_EQ (entryFor (json, broken)["outcome"], "failed");
    EXPECT_TRUE (entryFor (json, good)["reason"].is_null());
    EXPECT_TRUE (entryFor (json, silent)["reason"].get<std::string>().find ("no measurable loudness") != std::string::npos);
    // A failed file has no output figures, so they are null.
    EXPECT_TRUE (entryFor (json, broken)["output_lufs"].is_null());
    EXPECT_EQ (entryFor (json, good)["container"], "WAV");
    EXPECT_EQ (entryFor (json, good)["bits"], 24);
    EXPECT_EQ (entryFor (json, good)["sample_rate"], 44100);
    EXPECT_EQ (entryFor (json, good)["dither"], false);

    const auto rows = readCsv (file ("report.csv"));
    // The header plus one row for each of the three inputs.
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (rows[0], csvHeader());
    std::map<std::string, std::vector<std::string>> byInput;
    for (size_t i = 1; i < rows.size(); ++i)
    {
        // Every row is as wide as the header, so a comma in the broken name must have been quoted
        // and not split into two fields.
        ASSERT_EQ (rows[i].size(), rows[0].size());
        // Rows are keyed by input path, in column 0, so the CSV's row order does not matter.
        byInput[rows[i][0]] = rows[i];
    }

    ASSERT_EQ (byInput.size(), 3u);
    const auto& csvGood = byInput.at (good.getFullPathName().toStdString());
    EXPECT_EQ (csvGood[2], "written");
    // Column 5 is output_lufs. The margin allows the CSV to round the figure the JSON gives.
    EXPECT_NEAR (std::stod (csvGood[5]), entryFor (json, good)["output_lufs"].get<double>(), 0.0005);
    EXPECT_EQ (byInput.at (silent.getFullPathName().toStdString())[2], "refused");
    EXPECT_EQ (byInput.at (broken.getFullPathName().toStdString())[2], "failed");

    // Like every output, never written over an input, here one behind a link.
    ASSERT_TRUE (good.createSymbolicLink (file ("link.json"), true));
    // Nothing in the directory may change: the run is refused before it writes anything.
    const auto before = snapshot (directory);
    const auto overInput = runTool ({ good.getFullPathName(), "-o", out.getFullPathName(), "--report", file ("link.json").getFullPathName() });
    // Exit status 2 is a refusal before any file is touched, as in the input-list test.
    EXPECT_EQ (overInput.exitCode, 2) << overInput.output;
    EXPECT_TRUE (snapshot (directory) == before);
}

// A report's value as the command line spells it.
juce::String argumentOf (const Json& value)
{
    // Strings go through as they are; numbers and booleans go through dump. For example, 48000
    // becomes "48000" and -15.6 becomes "-15.6".
    return value.is_string() ? juce::String (value.get<std::string>()) : juce::String (value.dump());
}

// The report names the settings that made a master as the engine took them (a saved state
// under the options given, values snapped to their grids, a target's makeup), and they are
// enough to make the same master again, byte for byte, from the report alone.
TEST_F (ReleaseTool, TheReportNamesTheSettingsAsTheEngineTookThem)
{
    // A saved state whose values the third case expects: threshold -9.5 dB, ratio 9:1 and makeup
    // 2.5 dB, with its release overridden by --release.
    const auto saved = presetState();
    ASSERT_TRUE (file ("preset.state").replaceWithData (saved.getData(), saved.getSize()));
    const auto input = track ("mix.wav", 0.3f);

    const struct
    {
        const char* name;
        juce::StringArray options;
        Json expected; // from the settings and the file's entry
    } cases[] {
        { "the defaults", {},
          { { "threshold_db", 0.0 }, { "ratio", 1.3 }, { "ratio_position", 1 }, { "attack_ms", 3.0 }, { "attack_position", 2 },
            { "release_ms", 30.0 }, { "release_position", 2 }, { "makeup_db", 0.0 }, { "max_true_peak_dbtp", -1.0 }, { "block_size", 512 },
            { "bits", 24 }, { "sample_rate", 44100 }, { "dither", false } } },
        { "off the grids, spelled", { "--threshold", "-15.63", "--ratio", "3:1", "--attack", "0.03s", "--makeup", "1.26", "--max-true-peak", "-2" },
          { { "threshold_db", -15.6 }, { "ratio", 3.0 }, { "ratio_position", 2 }, { "attack_ms", 30.0 }, { "attack_position", 3 },
            { "makeup_db", 1.3 }, { "max_true_peak_dbtp", -2.0 } } },
        { "a saved state under an option", { "--state", file ("preset.state").getFullPathName(), "--release", "300ms" },
          { { "threshold_db", -9.5 }, { "ratio", 9.0 }, { "ratio_position", 3 }, { "release_ms", 300.0 }, { "release_position", 3 },
            { "makeup_db", 2.5 } } },
        { "a target's makeup, delivered otherwise", { "--threshold", "-20", "--target-lufs", "-16", "--rate", "48000", "--bits", "16", "--block", "100" },
          { { "threshold_db", -20.0 }, { "target_lufs", -16.0 }, { "block_size", 100 }, { "bits", 16 }, { "sample_rate", 48000 },
            { "dither", true } } },
    };

    // For the rerun, ratio, attack and release are given as grid positions, not values; for
    // example, --ratio 2 means 3:1, as the summary test shows.
    const std::vector<std::pair<const char*, const char*>> optionsByField {
        { "--threshold", "threshold_db" }, { "--ratio", "ratio_position" }, { "--attack", "attack_position" },
        { "--release", "release_position" }, { "--makeup", "makeup_db" }, { "--max-true-peak", "max_true_peak_dbtp" },
        { "--block", "block_size" }, { "--bits", "bits" }, { "--rate", "sample_rate" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto arguments = juce::StringArray { input.getFullPathName(), file ("master.wav").getFullPathName(), "--quiet",
                                             "--report", file ("report.json").getFullPathName() };
        arguments.addArray (c.options);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto report = readJson (file ("report.json"));
        // The settings come first, then the file's entry, whose keys overwrite any of the same
        // name, so each expected field is found in one object.
        auto used = report["settings"];
        used.update (entryFor (report, input));
        for (const auto& [field, value] : c.expected.items())
            EXPECT_EQ (used[field], value) << field;
        // None of these cases takes the gain below 0 dB.
        EXPECT_EQ (used["output_gain_db"], 0.0);

        // The same master again from the report alone, its CSV naming the same settings.
        juce::StringArray again { input.getFullPathName(), file ("again.wav").getFullPathName(), "--quiet", "--dither",
                                  used["dither"].get<bool>() ? "tpdf" : "none", "--report", file ("again.csv").getFullPathName() };
        for (const auto& [option, field] : optionsByField)
            again.addArray ({ option, argumentOf (used[field]) });
        const auto rerun = runTool (again);
        ASSERT_EQ (rerun.exitCode, 0) << rerun.output;

        juce::MemoryBlock first, second;
        ASSERT_TRUE (file ("master.wav").loadFileAsData (first));
        ASSERT_TRUE (file ("again.wav").loadFileAsData (second));
        // The masters must be byte for byte equal, which needs every setting the engine used to
        // come from the report.
        EXPECT_TRUE (first == second) << again.joinIntoString (" ");

        const auto rows = readCsv (file ("again.csv"));
        // The header plus the single file's row.
        ASSERT_EQ (rows.size(), 2u);
        for (size_t i = 0; i < rows[0].size(); ++i)
        {
            const auto& name = rows[0][i];
            // rfind with position 0 tests for the prefix; columns without it give an empty name
            // and are skipped.
            const auto setting = name.rfind ("settings_", 0) == 0 ? name.substr (9) : std::string();
            // The second run is given the makeup, not the target.
            if (setting.empty() || setting == "target_lufs" || used[setting].is_null() || used[setting].is_boolean())
                continue;
            // The CSV figure must match the JSON to within rounding.
            EXPECT_NEAR (std::stod (rows[1][i]), used[setting].get<double>(), 0.0005) << name;
        }
    }
}

// A loudness range needs a whole 3 s window of measurable loudness: without one it is null in
// both forms of the report and a dash in the summary, never a range of 0 LU.
TEST_F (ReleaseTool, ARangeThatCannotBeMeasuredIsNone)
{
    // Four seconds of exact zeros: long enough for the window, but with no measurable loudness.
    auto silence = programme (2, 4 * (int) sampleRate);
    silence.clear();
    const struct
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        bool measured;
    } cases[] {
        { "four seconds.wav", programme (2, 4 * (int) sampleRate), true },
        { "under three seconds.wav", programme (2, (int) (2.9 * sampleRate)), false },
        { "silence.wav", silence, false },
    };

    juce::StringArray arguments;
    for (const auto& c : cases)
        arguments.add (writeAs (c.name, c.audio, SF_FORMAT_WAV | SF_FORMAT_PCM_24).getFullPathName());
    for (const auto* report : { "report.json", "report.csv" })
    {
        auto withReport = arguments;
        withReport.addArray ({ "-o", folder ("out").getFullPathName(), "--report", file (report).getFullPathName() });
        const auto run = runTool (withReport);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The summary is taken from the table's header line, which starts with "file ", onwards.
        const auto summary = run.output.fromFirstOccurrenceOf ("\nfile ", false, false);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // The range out is the row's third figure.
            const auto row = summary.fromFirstOccurrenceOf (juce::String ("\n") + c.name, false, false).upToFirstOccurrenceOf ("\n", false, false);
            auto figures = juce::StringArray::fromTokens (row, " ", "");
            figures.removeEmptyStrings();
            EXPECT_EQ (figures[2] == "-", ! c.measured) << row;
        }
    }

    const auto json = readJson (file ("report.json"));
    const auto rows = readCsv (file ("report.csv"));
    // A column's index by its header name; a name not in the header gives the header's width.
    const auto column = [&rows] (const char* name) { return std::find (rows[0].begin(), rows[0].end(), name) - rows[0].begin(); };
    ASSERT_EQ (rows.size(), std::size (cases) + 1);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        for (const auto* field : { "input_range_lu", "output_range_lu" })
        {
            // JSON entries are taken by position, so the report must list files in the order of
            // the arguments.
            EXPECT_EQ (json["files"][i][field].is_null(), ! c.measured) << field;
            // A range that cannot be measured is an empty CSV cell, not 0.
            EXPECT_EQ (rows[i + 1][(size_t) column (field)].empty(), ! c.measured) << field;
        }
    }
}

// Counts matches, each search starting one character after the last hit, so overlapping matches
// count: "aa" in "aaa" gives 2.
int occurrences (const juce::String& text, const juce::String& part)
{
    auto count = 0;
    for (auto at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

// The summary names the settings, tells the files apart below a root, gives every figure its
// unit and says what became of each file; measuring, it names nothing written. A warning that
// several files share comes once, naming them, or every file of an album.
TEST_F (ReleaseTool, TheSummaryTellsEachFileAndEachCauseOnce)
{
    for (const auto* album : { "root", "root/a", "root/b" })
        folder (album);
    // Both tracks are named 01.wav, so only their paths below the root tell them apart.
    const auto first = track ("root/a/01.wav", 0.3f), second = track ("root/b/01.wav", 0.5f);
    // Two identical loud files over the same ceiling share a cause, which must be warned of once,
    // naming both.
    const auto loud = track ("loud.wav", 2.4f), loudCopy = track ("loud copy.wav", 2.4f);
    const auto root = file ("root").getFullPathName();

    const struct
    {
        const char* name;
        juce::StringArray arguments;
        bool writes;
        std::map<juce::String, juce::String> statuses; // by the name the table gives
        juce::String once;
    } cases[] {
        { "below a root", { first.getFullPathName(), second.getFullPathName(), "--relative-to", root, "-o", folder ("out").getFullPathName() },
          true, { { "a/01.wav", "written" }, { "b/01.wav", "written" } }, {} },
        { "measured below a root",
          { first.getFullPathName(), second.getFullPathName(), "--relative-to", root, "-o", folder ("out").getFullPathName(), "--analyze" },
          false, { { "a/01.wav", "analyzed" }, { "b/01.wav", "analyzed" } }, {} },
        { "an album held under its ceiling",
          { first.getFullPathName(), loud.getFullPathName(), "-o", folder ("album").getFullPathName(), "--album", "--target-lufs", "-8", "--ceiling-first" },
          true, { { "01.wav", "written, warning" }, { "loud.wav", "written, warning" } },
          "warning: every file of the album: the level stops" },
        { "two files over the ceiling alike",
          { loud.getFullPathName(), first.getFullPathName(), loudCopy.getFullPathName(), "-o", folder ("peaks").getFullPathName(), "--max-true-peak", "-6" },
          true, { { "loud.wav", "written, warning" }, { "01.wav", "written" }, { "loud copy.wav", "written, warning" } },
          "warning: loud.wav, loud copy.wav: true peak" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto arguments = c.arguments;
        // Two jobs at once must still print one settings line and one shared warning.
        arguments.addArray ({ "--threshold", "-20", "--ratio", "2", "--jobs", "2" });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // --ratio 2 is shown as 3:1 at position 2; attack and release are the defaults, 3.0 ms and
        // 30.0 ms at position 2, as the defaults case in the settings test reports.
        EXPECT_EQ (occurrences (run.output, "Settings: threshold -20.0 dB, ratio 3:1 (position 2), attack 3.0 ms (position 2), "
                                            "release 30.0 ms (position 2), ceiling "),
                   1)
            << run.output;
        if (c.once.isNotEmpty())
        {
            EXPECT_EQ (occurrences (run.output, c.once), 1) << run.output;
        }

        const auto lines = juce::StringArray::fromLines (run.output);
        // The table's header is the first line that starts with "file ".
        const auto header = std::find_if (lines.begin(), lines.end(), [] (const juce::String& line) { return line.startsWith ("file "); });
        ASSERT_NE (header, lines.end()) << run.output;
        for (const auto* head : { "LUFS in", "LUFS out", "LRA out LU", "TP out dBTP", "makeup dB", "deepest dB", "status" })
            EXPECT_TRUE (header->contains (head)) << head;
        // The header mentions "written" only on runs that write audio, not when measuring.
        EXPECT_EQ (header->contains ("written"), c.writes);
        EXPECT_FALSE (header->contains ("gain dB")) << "no gain below 0 dB";

        for (const auto& [name, status] : c.statuses)
        {
            // A row starts with the file's name and two spaces, and ends with two spaces and its
            // status.
            const auto row = std::find_if (lines.begin(), lines.end(), [&name] (const juce::String& line) { return line.startsWith (name + "  "); });
            ASSERT_NE (row, lines.end()) << name << ": " << run.output;
            EXPECT_TRUE (row->endsWith ("  " + status)) << *row;
        }
    }
}

// Measuring writes no audio and reports the figures a real run would, the makeup a target
// or an album would choose among them.
TEST_F (ReleaseTool, AnalyzingWritesNothingAndTellsWhatARunWould)
{
    // The third input is 16-bit, so the format fields differ between files.
    const std::vector<juce::File> inputs { track ("one.wav", 0.1f), track ("two.wav", 0.4f), track ("three.wav", 0.8f, 16) };
    const struct
    {
        const char* name;
        juce::StringArray options;
    } cases[] {
        { "settings only", {} },
        { "a target for each", { "--target-lufs", "-14" } },
        { "an album under its ceiling", { "--target-lufs", "-12", "--album", "--ceiling-first" } },
    };

    const std::vector<std::string> figures { "input_lufs", "output_lufs", "input_range_lu", "output_range_lu", "input_true_peak_dbtp",
                                             "output_true_peak_dbtp", "input_sample_peak_dbfs", "output_sample_peak_dbfs", "makeup_db",
                                             "target_missed_db", "deepest_reduction_db", "average_reduction_db", "clipped_samples",
                                             "container", "bits", "sample_rate", "dither" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Named by option count (0, 2 and 4), so each case gets its own output folder.
        const auto out = folder ((juce::String ("out-") + juce::String (c.options.size())).toRawUTF8());
        auto real = paths (inputs);
        real.addArray ({ "-o", out.getFullPathName(), "--report", file ("real.json").getFullPathName() });
        real.addArray (c.options);
        // The real run carries --quiet through compression. The measuring run below does not, so
        // its output can be checked for progress.
        real.addArray (compression);
        const auto realRun = runTool (real);
        ASSERT_EQ (realRun.exitCode, 0) << realRun.output;

        const auto before = snapshot (directory);
        auto measured = paths (inputs);
        measured.addArray ({ "--analyze", "--report", file ("analyzed.json").getFullPathName() });
        measured.addArray (c.options);
        measured.addArray ({ "--threshold", "-20", "--ratio", "2" });
        const auto run = runTool (measured);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.contains ("\r")) << "progress off a terminal";

        // The report is the only file a measuring run may add or change, so it is removed from
        // both snapshots before they are compared.
        auto after = snapshot (directory);
        after.erase ("analyzed.json");
        auto expectedAfter = before;
        expectedAfter.erase ("analyzed.json");
        EXPECT_TRUE (after == expectedAfter) << "no audio written";

        const auto realReport = readJson (file ("real.json")), analyzed = readJson (file ("analyzed.json"));
        for (const auto& input : inputs)
        {
            const auto& entry = entryFor (analyzed, input);
            EXPECT_EQ (entry["outcome"], "analyzed");
            EXPECT_TRUE (entry["output"].is_null());
            for (const auto& field : figures)
                EXPECT_EQ (entry[field], entryFor (realReport, input)[field]) << input.getFileName() << " " << field;
        }

        // The album object must match too, where --album is given.
        EXPECT_EQ (analyzed["album"], realReport["album"]);
    }

    // Only an input that cannot be read fails a measuring run.
    const auto unreadable = runTool ({ inputs[0].getFullPathName(), file ("missing.wav").getFullPathName(), "--analyze", "--quiet" });
    // The missing input fails; the readable one is still measured.
    EXPECT_EQ (unreadable.exitCode, 1) << unreadable.output;
}

// The inputs from a list, and below a root each output keeps its path, so a catalogue's
// repeated names do not meet; anything else is refused before a file is read.
TEST_F (ReleaseTool, TakesItsInputsFromAListBelowARoot)
{
    // Two albums reuse the name 01.wav, and one file sits in a folder whose name has a space.
    const auto root = folder ("catalogue");
    for (const auto* album : { "catalogue/first", "catalogue/second", "catalogue/second/disc 2" })
        folder (album);
    const std::vector<juce::File> inputs { track ("catalogue/first/01.wav", 0.2f), track ("catalogue/first/02.wav", 0.3f),
                                           track ("catalogue/second/01.wav", 0.4f), track ("catalogue/second/disc 2/01.wav", 0.5f) };
    const auto out = folder ("masters");

    juce::String list;
    // Each path has a blank line before and after it, with CRLF breaks, so the list reader must
    // skip empty lines and strip the CR.
    for (const auto& input : inputs)
        list << "\r\n" << input.getFullPathName() << "\r\n";
    ASSERT_TRUE (file ("list.txt").replaceWithText (list));

    const auto run = runTool ({ "--from", file ("list.txt").getFullPathName(), "--relative-to", root.getFullPathName(), "-o",
                                out.getFullPathName(), "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Each output mirrors its path below the root inside the output folder.
    for (const auto& input : inputs)
        EXPECT_TRUE (out.getChildFile (input.getRelativePathFrom (root)).existsAsFile()) << input.getRelativePathFrom (root);

    const struct
    {
        const char* name;
        juce::StringArray arguments;
    } refused[] {
        { "repeated names without a root", { "--from", file ("list.txt").getFullPathName(), "-o", file ("none").getFullPathName() } },
        { "an input outside the root", { inputs[0].getFullPathName(), "-o", out.getFullPathName(), "--relative-to",
                                        root.getChildFile ("second").getFullPathName() } },
        { "a list without -o", { "--from", file ("list.txt").getFullPathName() } },
        { "a root without -o", { inputs[0].getFullPathName(), file ("x.wav").getFullPathName(), "--relative-to", root.getFullPathName() } },
        { "a missing list", { "--from", file ("no-list.txt").getFullPathName(), "-o", out.getFullPathName() } },
        { "a report over the list", { inputs[0].getFullPathName(), "-o", out.getFullPathName(), "--from", file ("list.txt").getFullPathName(),
                                      "--report", file ("list.csv").getFullPathName() } },
    };

    // Making "none" first means the first refusal comes from the repeated names, not from a
    // missing output folder.
    folder ("none");
    // list.csv is a link to the list, so a report written there would overwrite an input.
    ASSERT_TRUE (file ("list.txt").createSymbolicLink (file ("list.csv"), true));
    for (const auto& r : refused)
    {
        const auto before = snapshot (directory);
        const auto refusal = runTool (r.arguments);
        // Every case must be refused with status 2 and leave the directory exactly as it was.
        EXPECT_EQ (refusal.exitCode, 2) << r.name << ": " << refusal.output;
        EXPECT_TRUE (snapshot (directory) == before) << r.name;
    }
}

// A catalogue shared out by GNU parallel, two local workers each with a run of its own and a
// CSV report of its own: together the reports hold every file once.
TEST_F (ReleaseTool, ACatalogueSharedOutByGnuParallel)
{
    const auto root = folder ("catalogue");
    std::vector<juce::File> inputs;
    for (const auto* album : { "a", "b", "c" })
    {
        folder ((juce::String ("catalogue/") + album).toRawUTF8());
        for (const auto* number : { "01", "02" })
            inputs.push_back (track ((juce::String ("catalogue/") + album + "/" + number + ".wav").toRawUTF8(), 0.3f));
    }

    const auto out = folder ("masters");
    const auto reports = folder ("reports");
    // find lists every WAV; parallel hands lines round-robin, one record at a time, to two jobs.
    // Each job reads its list from standard input through --from - and writes a report named by
    // its job number {#}.
    const auto command = "find '" + root.getFullPathName() + "' -name '*.wav' | parallel --will-cite --pipe --round-robin -N1 --jobs 2 '"
                         + juce::String (TAVELIN_RENDER_TOOL) + "' --from - --jobs 1 --quiet --relative-to '" + root.getFullPathName()
                         + "' -o '" + out.getFullPathName() + "' --report '" + reports.getFullPathName() + "/{#}.csv'";
    // std::system returns the shell's status, which is 0 only if the pipeline's last command,
    // parallel, succeeded.
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;

    const auto written = reports.findChildFiles (juce::File::findFiles, false, "*.csv");
    EXPECT_EQ (written.size(), 2) << "one report per worker";
    // A multiset, so a file reported by both workers would show up as a difference from the
    // expected set.
    std::multiset<std::string> reported;
    for (const auto& report : written)
    {
        const auto rows = readCsv (report);
        ASSERT_FALSE (rows.empty());
        EXPECT_EQ (rows[0], csvHeader());
        for (size_t i = 1; i < rows.size(); ++i)
        {
            reported.insert (rows[i][0]);
            // Columns 0 and 2 are input and outcome, by the CSV header's order.
            EXPECT_EQ (rows[i][2], "written") << rows[i][0];
        }
    }

    std::multiset<std::string> expected;
    for (const auto& input : inputs)
    {
        expected.insert (input.getFullPathName().toStdString());
        EXPECT_TRUE (out.getChildFile (input.getRelativePathFrom (root)).existsAsFile()) << input.getRelativePathFrom (root);
    }

    // Together the reports name every input exactly once.
    EXPECT_EQ (reported, expected);
}
} // namespace
