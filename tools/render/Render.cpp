// Runs audio files through the plug-in's own processor, offline:
//   tavelin-render [options] INPUT OUTPUT
//   tavelin-render [options] INPUT... -o DIR      (tavelin-render --help lists the options)
// Each output lines up with its input and has its length, format, rate and bit depth.

#include "Interruption.h"
#include "Mastering.h"
#include "RenderOptions.h"
#include "ReplacingFile.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

namespace
{
struct Outcome
{
    juce::File input;
    std::optional<MasteringResult> result;
    juce::String error;
};

class ProgressBar
{
public:
    explicit ProgressBar (bool show) : visible (show) {}

    ~ProgressBar()
    {
        if (visible && shown >= 0)
            std::fprintf (stderr, "\r%70s\r", "");
    }

    void update (double fraction, const juce::String& label)
    {
        const auto percent = (int) (fraction * 100.0);
        if (! visible || percent == shown)
            return;

        shown = percent;
        constexpr int barWidth = 40;
        const auto filled = percent * barWidth / 100;
        std::fprintf (stderr, "\rMastering %s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (barWidth - filled), '.').c_str(), percent);
        std::fflush (stderr);
    }

private:
    bool visible;
    int shown = -1;
};

// Written once the outputs are: the settings that made them, a loudness target's makeup among
// them (a batch with a target, where each output has its own, is refused before it starts).
void saveState (const RenderOptions& options, const std::vector<Outcome>& outcomes)
{
    for (const auto& outcome : outcomes)
        if (outcome.result)
        {
            const auto& state = outcome.result->state;
            ReplacingFile::replace (*options.saveStateFile, state.getData(), state.getSize());
            return;
        }
}

// Masters every input, each worker with a processor of its own, taking the next file when it
// is done with one; a file that fails is recorded and the others go on.
std::vector<Outcome> masterAll (const RenderOptions& options, std::vector<std::unique_ptr<TavelinAudioProcessor>>& processors)
{
    const auto numFiles = options.inputs.size();
    std::vector<Outcome> outcomes (numFiles);
    std::vector<std::atomic<float>> progress (numFiles);
    std::atomic<size_t> next { 0 }, finished { 0 };

    auto work = [&] (TavelinAudioProcessor& processor)
    {
        for (auto index = next++; index < numFiles; index = next++)
        {
            auto& outcome = outcomes[index];
            outcome.input = options.inputs[index];
            try
            {
                outcome.result = master (options, processor, outcome.input, options.outputFor (outcome.input), progress[index]);
            }
            catch (const MasteringFailure& failure)
            {
                outcome.error = failure.message;
            }
            catch (const std::exception& exception)
            {
                outcome.error = "cannot master " + outcome.input.getFullPathName() + ": " + exception.what();
            }

            progress[index] = 1.0f;
            ++finished;
        }
    };

    std::vector<std::thread> workers;
    for (auto& processor : processors)
        workers.emplace_back (work, std::ref (*processor));

    const auto label = numFiles == 1 ? options.inputs.front().getFileName() : juce::String (numFiles) + " files";
    ProgressBar bar (! options.quiet && isatty (STDERR_FILENO) != 0);
    while (finished < numFiles)
    {
        auto done = 0.0;
        for (const auto& fraction : progress)
            done += fraction.load();

        bar.update (done / (double) numFiles, label);
        interruption::waitForSignal (std::chrono::milliseconds (100));
    }

    for (auto& worker : workers)
        worker.join();

    return outcomes;
}

void printReport (const RenderOptions& options, const MasteringResult& result)
{
    auto line = [] (const char* label, double in, double out, const char* unit)
    {
        std::printf ("  %-19s %8.1f  ->  %8.1f %s\n", label, in, out, unit);
    };

    std::printf ("%s -> %s\n", options.inputs.front().getFileName().toRawUTF8(), options.output.getFileName().toRawUTF8());
    line ("Integrated loudness", result.inputLufs, result.outputLufs, "LUFS");
    line ("Loudness range", result.inputRangeLu, result.outputRangeLu, "LU");
    line ("True peak", result.inputTruePeakDbtp, result.outputTruePeakDbtp, "dBTP");
    if (options.targetLufs)
        std::printf ("  Makeup              %.1f dB, chosen for %.1f LUFS\n", (double) result.makeupDb, *options.targetLufs);
    std::printf ("  Written             %s\n", result.written.toRawUTF8());
    std::printf ("  Gain reduction      deepest %.1f dB, average %.1f dB (per sample, mid and side)\n",
                 (double) result.deepestReductionDb, (double) result.averageReductionDb);
    std::printf ("  Alignment           output lines up with the input to within %.3f samples (the filters' fractional delay)\n",
                 (double) result.fractionalDelay);
    std::printf ("  Speed               %.1f s of audio in %.2f s: %.1f times realtime\n", result.inputSeconds,
                 result.processingSeconds, result.inputSeconds / juce::jmax (1.0e-9, result.processingSeconds));
}

void printSummary (const std::vector<Outcome>& outcomes, double seconds)
{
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
            std::printf ("%-*s  %8s  %8s  %7s  %6s  %7s  %-*s  failed\n", nameWidth, name, "-", "-", "-", "-", "-", writtenWidth, "-");
            continue;
        }

        const auto& r = *outcome.result;
        audioSeconds += r.inputSeconds;
        std::printf ("%-*s  %8.1f  %8.1f  %7.1f  %6.1f  %7.1f  %-*s  %s\n", nameWidth, name, r.inputLufs, r.outputLufs, r.outputTruePeakDbtp,
                     (double) r.makeupDb, (double) r.deepestReductionDb, writtenWidth, r.written.toRawUTF8(),
                     r.warnings.isEmpty() ? "ok" : "warning");
    }

    std::printf ("%.1f s of audio in %.2f s: %.1f times realtime\n", audioSeconds, seconds, audioSeconds / juce::jmax (1.0e-9, seconds));
}

int run (const RenderOptions& options)
{
    const auto numWorkers = juce::jmin ((size_t) options.jobs, options.inputs.size());
    std::vector<std::unique_ptr<TavelinAudioProcessor>> processors;
    for (size_t i = 0; i < numWorkers; ++i)
        processors.push_back (createProcessor (options));

    const auto started = std::chrono::steady_clock::now();
    const auto outcomes = masterAll (options, processors);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    if (const auto signal = interruption::waitForSignal (std::chrono::milliseconds (0)))
        interruption::endBySignal (*signal);

    if (options.saveStateFile)
        saveState (options, outcomes);

    auto failed = 0;
    for (const auto& outcome : outcomes)
    {
        if (! outcome.result)
        {
            ++failed;
            std::cerr << "tavelin-render: " << outcome.error << "\n";
            continue;
        }

        const auto prefix = options.isBatch() ? outcome.input.getFileName() + ": " : juce::String();
        for (const auto& warning : outcome.result->warnings)
            std::cerr << "tavelin-render: warning: " << prefix << warning << "\n";
    }

    if (! options.quiet && options.isBatch())
        printSummary (outcomes, seconds);
    else if (! options.quiet && failed == 0)
        printReport (options, *outcomes.front().result);

    return failed == 0 ? 0 : 1;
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
