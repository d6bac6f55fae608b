// Runs audio files through the plug-in's own engine and settings, offline:
//   tavelin-render [options] INPUT OUTPUT
//   tavelin-render [options] INPUT... -o DIR
//   tavelin-render [options] --analyze INPUT...   (tavelin-render --help lists the options)
// Each output lines up with its input and has its length, format, rate and bit depth.

#include "Interruption.h"
#include "Report.h"
#include "Run.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace
{
// Written once the outputs are: the settings that made them, a loudness target's makeup among
// them (many files with a target, each with its own makeup, are refused before they start,
// unless they are one album). A gain below the makeup's range is not the plug-in's to hold.
void saveState (const RenderOptions& options, const RunOutcome& run)
{
    for (const auto& file : run.files)
        if (file.result && file.goesOn())
        {
            const auto& state = file.result->state;
            ReplacingFile::replace (*options.saveStateFile, state.getData(), state.getSize());
            if (const auto gainDb = file.result->outputGainDb; gainDb < 0.0f)
                std::cerr << "tavelin-render: warning: " << options.saveStateFile->getFullPathName() << " holds a makeup of 0 dB; the "
                          << juce::String (gainDb, 1) << " dB that the target took below it is not a setting of the plug-in, "
                          << "so the state alone does not reproduce the master\n";
            return;
        }
}

// Shorter than this, a file's time is mostly the engine's preparation, which says nothing of
// its speed.
constexpr double shortestTimedSeconds = 1.0;

// How the console names an input: by its path below --relative-to's folder, where a
// catalogue's albums each have their 01.wav; else by its name.
juce::String shownName (const RenderOptions& options, const juce::File& input)
{
    return options.relativeTo ? input.getRelativePathFrom (*options.relativeTo) : input.getFileName();
}

// A figure to a tenth, or a dash where there is none (a loudness range too short to measure).
juce::String tenths (std::optional<double> value)
{
    return value ? juce::String (*value, 1) : juce::String ("-");
}

// How fast the audio went through, where there is enough of it to tell.
juce::String speed (double audioSeconds, double processingSeconds)
{
    const auto audio = juce::String (audioSeconds, 1) + " s of audio";
    if (audioSeconds < shortestTimedSeconds)
        return audio + ", too short to time";

    return audio + " in " + juce::String (processingSeconds, 2) + " s: "
           + juce::String (audioSeconds / juce::jmax (1.0e-9, processingSeconds), 1) + " times realtime";
}

// The settings that made the masters, as the engine took them, with the ceiling they were held to.
juce::String settingsLine (const RenderOptions& options, const EngineSettingsUsed& used)
{
    return describe (used) + ", ceiling " + juce::String (options.maxTruePeakDb, 1) + " dBTP, blocks of "
           + juce::String (options.blockSize) + " frames";
}

// The makeup, the gain below 0 dB after it where there is one, and the target they were chosen for.
juce::String makeupText (const RenderOptions& options, const MasteringResult& result)
{
    auto text = juce::String (result.makeupDb, 1) + " dB";
    if (result.outputGainDb != 0.0f)
        text << " and a gain of " << juce::String (result.outputGainDb, 1) << " dB";

    if (options.targetLufs && result.targetMissedDb)
        text << ", missed " << juce::String (*options.targetLufs, 1) << " LUFS by " << juce::String (*result.targetMissedDb, 1) << " dB";
    else if (options.targetLufs)
        text << ", chosen for " << juce::String (*options.targetLufs, 1) << " LUFS";

    return text;
}

void printReport (const RenderOptions& options, const MasteringResult& result)
{
    auto line = [] (const char* label, std::optional<double> in, std::optional<double> out, const char* unit)
    {
        std::printf ("  %-19s %8s  ->  %8s %s\n", label, tenths (in).toRawUTF8(), tenths (out).toRawUTF8(), unit);
    };
    auto text = [] (const char* label, const juce::String& value) { std::printf ("  %-19s %s\n", label, value.toRawUTF8()); };

    if (options.analyze)
        std::printf ("%s (measured; nothing written)\n", options.inputs.front().getFileName().toRawUTF8());
    else
        std::printf ("%s -> %s\n", options.inputs.front().getFileName().toRawUTF8(), options.output.getFileName().toRawUTF8());
    line ("Integrated loudness", result.inputLufs, result.outputLufs, "LUFS");
    line ("Loudness range", result.inputRangeLu, result.outputRangeLu, "LU");
    line ("True peak", result.inputTruePeakDbtp, result.outputTruePeakDbtp, "dBTP");
    text ("Settings", settingsLine (options, result.engineSettings));
    text ("Makeup", makeupText (options, result));
    text (options.analyze ? "Would be written" : "Written", result.written);
    text ("Gain reduction", "deepest " + juce::String (result.deepestReductionDb, 1) + " dB, average "
                                + juce::String (result.averageReductionDb, 1) + " dB (per sample, "
                                + (result.engineSettings.mono ? "mono" : "mid and side") + ")");
    text ("Alignment", "output lines up with the input to within " + juce::String (result.fractionalDelay, 3)
                           + " samples (the filters' fractional delay)");
    text ("Speed", speed (result.inputSeconds, result.processingSeconds));
}

struct Column
{
    juce::String head;
    bool alignLeft = false; // names and words; figures go to the right
};

// Rows of cells under their heads, each column as wide as its widest cell.
void printTable (const std::vector<Column>& columns, const std::vector<juce::StringArray>& rows)
{
    std::vector<int> widths;
    for (const auto& column : columns)
        widths.push_back (column.head.length());
    for (const auto& row : rows)
        for (size_t i = 0; i < columns.size(); ++i)
            widths[i] = juce::jmax (widths[i], row[(int) i].length());

    auto print = [&] (const juce::StringArray& cells)
    {
        juce::String line;
        for (size_t i = 0; i < columns.size(); ++i)
        {
            const auto last = i + 1 == columns.size();
            const auto& cell = cells[(int) i];
            const auto padding = juce::String::repeatedString (" ", widths[i] - cell.length());
            line << (i == 0 ? "" : "  ") << (columns[i].alignLeft ? cell + (last ? juce::String() : padding) : padding + cell);
        }

        std::printf ("%s\n", line.toRawUTF8());
    };

    juce::StringArray heads;
    for (const auto& column : columns)
        heads.add (column.head);
    print (heads);
    for (const auto& row : rows)
        print (row);
}

// The outcome as the report names it, and whether the file has warnings to read.
juce::String statusOf (const FileOutcome& file)
{
    const juce::String name (nameOf (file.outcome));
    return file.goesOn() && file.result && ! file.result->warnings.isEmpty() ? name + ", warning" : name;
}

void printSummary (const RenderOptions& options, const RunOutcome& run)
{
    // A gain below 0 dB gets a column of its own only where some file has one; measuring, nothing
    // is written to name.
    const auto withGain = std::any_of (run.files.begin(), run.files.end(),
                                       [] (const FileOutcome& file) { return file.result && file.result->outputGainDb != 0.0f; });
    const auto withWritten = ! options.analyze;

    std::vector<Column> columns { { "file", true }, { "LUFS in" }, { "LUFS out" }, { "LRA out LU" }, { "TP out dBTP" }, { "makeup dB" } };
    if (withGain)
        columns.push_back ({ "gain dB" });
    columns.push_back ({ "deepest dB" });
    if (withWritten)
        columns.push_back ({ "written", true });
    columns.push_back ({ "status", true });

    std::vector<juce::StringArray> rows;
    auto audioSeconds = 0.0;
    for (const auto& file : run.files)
    {
        const auto* r = file.result ? &*file.result : nullptr;
        auto figure = [r] (auto valueOf) { return r != nullptr ? tenths (valueOf (*r)) : juce::String ("-"); };
        juce::StringArray row { shownName (options, file.input),
                                figure ([] (const MasteringResult& m) { return m.inputLufs; }),
                                figure ([] (const MasteringResult& m) { return m.outputLufs; }),
                                figure ([] (const MasteringResult& m) { return m.outputRangeLu; }),
                                figure ([] (const MasteringResult& m) { return m.outputTruePeakDbtp; }),
                                figure ([] (const MasteringResult& m) { return (double) m.makeupDb; }) };
        if (withGain)
            row.add (figure ([] (const MasteringResult& m) { return (double) m.outputGainDb; }));
        row.add (figure ([] (const MasteringResult& m) { return (double) m.deepestReductionDb; }));
        if (withWritten)
            row.add (r != nullptr ? r->written : "-");
        row.add (statusOf (file));
        rows.push_back (row);

        if (r != nullptr)
            audioSeconds += r->inputSeconds;
    }

    if (const auto* used = run.settingsUsed())
        std::printf ("Settings: %s\n", settingsLine (options, *used).toRawUTF8());
    printTable (columns, rows);

    if (const auto& album = run.album)
    {
        juce::String line;
        line << "album: " << tenths (album->inputLufs) << " LUFS in, " << tenths (album->outputLufs) << " LUFS out, range "
             << tenths (album->outputRangeLu) << " LU, true peak " << tenths (album->outputTruePeakDbtp) << " dBTP, makeup "
             << tenths (album->makeupDb) << " dB";
        if (album->outputGainDb != 0.0f)
            line << ", gain " << tenths (album->outputGainDb) << " dB";
        std::printf ("%s\n", line.toRawUTF8());
    }

    std::printf ("%s\n", speed (audioSeconds, run.seconds).toRawUTF8());
}

// Warnings in the order they first came, each with the files (by index) it holds for.
class Warnings
{
public:
    // The files come in their order; one that repeats a text counts once.
    void add (const juce::String& text, size_t file)
    {
        const auto [at, isNew] = indexOf.emplace (text, texts.size());
        if (isNew)
            texts.push_back ({ text, {} });

        auto& files = texts[at->second].second;
        if (files.empty() || files.back() != file)
            files.push_back (file);
    }

    const std::vector<std::pair<juce::String, std::vector<size_t>>>& all() const noexcept { return texts; }

private:
    std::vector<std::pair<juce::String, std::vector<size_t>>> texts;
    std::map<juce::String, size_t> indexOf;
};

// Every cause once: an album's refusal, or a warning that several of its files share (the
// makeup's), is told once, naming the files it holds for, or every file.
void printProblems (const RenderOptions& options, const RunOutcome& run)
{
    // A reason names its file itself.
    std::set<juce::String> reasonsTold;
    Warnings warnings;
    for (size_t i = 0; i < run.files.size(); ++i)
    {
        const auto& file = run.files[i];
        if (file.reason.isNotEmpty() && reasonsTold.insert (file.reason).second)
            std::cerr << "tavelin-render: " << file.reason << "\n";

        if (file.result && file.outcome != Outcome::rejected)
            for (const auto& warning : file.result->warnings)
                warnings.add (warning, i);
    }

    for (const auto& [warning, files] : warnings.all())
    {
        juce::StringArray names;
        for (const auto i : files)
            names.add (shownName (options, run.files[i].input));

        const auto everyFile = files.size() > 1 && files.size() == run.files.size();
        const auto prefix = ! options.isBatch() ? juce::String()
                          : everyFile           ? juce::String (options.album ? "every file of the album: " : "every file: ")
                                                : names.joinIntoString (", ") + ": ";
        std::cerr << "tavelin-render: warning: " << prefix << warning << "\n";
    }
}

int run (const RenderOptions& options)
{
    const auto outcome = masterAll (options);
    if (const auto signal = interruption::waitForSignal (std::chrono::milliseconds (0)))
        interruption::endBySignal (*signal);

    if (options.saveStateFile)
        saveState (options, outcome);

    printProblems (options, outcome);

    auto status = outcome.exitStatus (options.analyze);
    if (options.reportFile)
    {
        try
        {
            writeReport (*options.reportFile, options, outcome);
        }
        catch (const MasteringFailure& failure)
        {
            std::cerr << "tavelin-render: " << failure.message << "\n";
            status = 1;
        }
    }

    if (! options.quiet && (options.isBatch() || outcome.files.empty()))
        printSummary (options, outcome);
    else if (const auto& only = outcome.files.front(); ! options.quiet && only.result && only.reason.isEmpty())
        printReport (options, *only.result);

    return status;
}
} // namespace

int main (int argc, char** argv)
{
    interruption::takeSignalsOnTheMainThread();

    RenderOptions options;
    if (const auto exitCode = RenderOptions::parse (argc, argv, options))
        return *exitCode;

    const juce::ScopedJuceInitialiser_GUI framework;
    auto exitCode = 1;
    try
    {
        exitCode = run (options);
    }
    catch (const MasteringFailure& failure)
    {
        std::cerr << "tavelin-render: " << failure.message << "\n";
    }

    // A signal that came while the last file was put in place still ends the run by it.
    if (const auto signal = interruption::waitForSignal (std::chrono::milliseconds (0)))
        interruption::endBySignal (*signal);

    return exitCode;
}
