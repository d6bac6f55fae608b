// Runs audio files through the plug-in's own engine and settings, offline:
//   tavelin-render [options] INPUT OUTPUT
//   tavelin-render [options] INPUT... -o DIR
//   tavelin-render [options] --analyze INPUT...   (tavelin-render --help lists the options)
// Each output lines up with its input and has its length, format, rate and bit depth.

#include "Interruption.h"
#include "Report.h"
#include "Run.h"

#include <cstdio>
#include <iostream>
#include <optional>

namespace
{
// Written once the outputs are: the settings that made them, a loudness target's makeup among
// them (many files with a target, each with its own makeup, are refused before they start,
// unless they are one album).
void saveState (const RenderOptions& options, const RunOutcome& run)
{
    for (const auto& file : run.files)
        if (file.result && file.goesOn())
        {
            const auto& state = file.result->state;
            ReplacingFile::replace (*options.saveStateFile, state.getData(), state.getSize());
            return;
        }
}

void printReport (const RenderOptions& options, const MasteringResult& result)
{
    // A range too short to measure is a dash.
    auto line = [] (const char* label, std::optional<double> in, std::optional<double> out, const char* unit)
    {
        auto tenths = [] (std::optional<double> value) { return value ? juce::String (*value, 1) : juce::String ("-"); };
        std::printf ("  %-19s %8s  ->  %8s %s\n", label, tenths (in).toRawUTF8(), tenths (out).toRawUTF8(), unit);
    };

    if (options.analyze)
        std::printf ("%s (measured; nothing written)\n", options.inputs.front().getFileName().toRawUTF8());
    else
        std::printf ("%s -> %s\n", options.inputs.front().getFileName().toRawUTF8(), options.output.getFileName().toRawUTF8());
    line ("Integrated loudness", result.inputLufs, result.outputLufs, "LUFS");
    line ("Loudness range", result.inputRangeLu, result.outputRangeLu, "LU");
    line ("True peak", result.inputTruePeakDbtp, result.outputTruePeakDbtp, "dBTP");
    if (options.targetLufs)
        std::printf ("  Makeup              %.1f dB, chosen for %.1f LUFS\n", (double) result.makeupDb, *options.targetLufs);
    std::printf ("  %-19s %s\n", options.analyze ? "Would be written" : "Written", result.written.toRawUTF8());
    std::printf ("  Gain reduction      deepest %.1f dB, average %.1f dB (per sample, mid and side)\n",
                 (double) result.deepestReductionDb, (double) result.averageReductionDb);
    std::printf ("  Alignment           output lines up with the input to within %.3f samples (the filters' fractional delay)\n",
                 (double) result.fractionalDelay);
    std::printf ("  Speed               %.1f s of audio in %.2f s: %.1f times realtime\n", result.inputSeconds,
                 result.processingSeconds, result.inputSeconds / juce::jmax (1.0e-9, result.processingSeconds));
}

void printSummary (const RunOutcome& run)
{
    const auto& outcomes = run.files;
    auto nameWidth = 4, writtenWidth = 7;
    for (const auto& outcome : outcomes)
    {
        nameWidth = juce::jmax (nameWidth, outcome.input.getFileName().length());
        if (outcome.result)
            writtenWidth = juce::jmax (writtenWidth, outcome.result->written.length());
    }

    std::printf ("%-*s  %8s  %8s  %7s  %6s  %7s  %-*s  %s\n", nameWidth, "file", "LUFS in", "LUFS out", "TP out", "makeup", "deepest",
                 writtenWidth, "written", "status");
    auto audioSeconds = 0.0;
    for (const auto& outcome : outcomes)
    {
        const auto fileName = outcome.input.getFileName();
        const auto* name = fileName.toRawUTF8();
        if (! outcome.result)
        {
            std::printf ("%-*s  %8s  %8s  %7s  %6s  %7s  %-*s  %s\n", nameWidth, name, "-", "-", "-", "-", "-", writtenWidth, "-",
                         nameOf (outcome.outcome));
            continue;
        }

        const auto& r = *outcome.result;
        audioSeconds += r.inputSeconds;
        std::printf ("%-*s  %8.1f  %8.1f  %7.1f  %6.1f  %7.1f  %-*s  %s\n", nameWidth, name, r.inputLufs, r.outputLufs, r.outputTruePeakDbtp,
                     (double) r.makeupDb, (double) r.deepestReductionDb, writtenWidth, r.written.toRawUTF8(),
                     ! outcome.goesOn() ? nameOf (outcome.outcome) : r.warnings.isEmpty() ? "ok" : "warning");
    }

    if (run.album)
        std::printf ("album: %.1f LUFS in, %.1f LUFS out, range %.1f LU, true peak %.1f dBTP, makeup %.1f dB\n", run.album->inputLufs,
                     run.album->outputLufs, run.album->outputRangeLu, run.album->outputTruePeakDbtp, (double) run.album->makeupDb);

    std::printf ("%.1f s of audio in %.2f s: %.1f times realtime\n", audioSeconds, run.seconds,
                 audioSeconds / juce::jmax (1.0e-9, run.seconds));
}

int run (const RenderOptions& options)
{
    const auto outcome = masterAll (options);
    if (const auto signal = interruption::waitForSignal (std::chrono::milliseconds (0)))
        interruption::endBySignal (*signal);

    if (options.saveStateFile)
        saveState (options, outcome);

    for (const auto& file : outcome.files)
    {
        if (file.reason.isNotEmpty())
            std::cerr << "tavelin-render: " << file.reason << "\n";

        const auto prefix = options.isBatch() ? file.input.getFileName() + ": " : juce::String();
        if (file.result && file.outcome != Outcome::rejected)
            for (const auto& warning : file.result->warnings)
                std::cerr << "tavelin-render: warning: " << prefix << warning << "\n";
    }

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
        printSummary (outcome);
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
