/*
 * Masters or measures every input file on a pool of worker threads and records what became of
 * each. With a loudness target, a first pass measures each file's compressed loudness, a level is
 * then chosen per file or once for the whole album, and a second pass masters with that level;
 * without a target only the mastering pass runs. Passes hands files to workers through an atomic
 * counter while the calling thread draws one progress bar over all passes. A file's outcome starts
 * as success and each step may downgrade it, and album files are put in place only after every one
 * of them is made, in input order.
 */
#include "Run.h"

#include "Interruption.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace
{
// Draws to stderr only when the whole percentage changes, and on destruction blanks the line if it
// ever drew.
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
        // Truncates, so 0.999 shows 99% and 100% appears only at the very end.
        const auto percent = (int) (fraction * 100.0);
        if (! visible || percent == shown)
            return;

        shown = percent;
        constexpr int barWidth = 40;
        // At 57% the bar has 57 * 40 / 100 = 22 marks and 18 dots.
        const auto filled = percent * barWidth / 100;
        std::fprintf (stderr, "\rMastering %s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (barWidth - filled), '.').c_str(), percent);
        std::fflush (stderr);
    }

private:
    bool visible;
    int shown = -1;
};

using Chains = std::vector<std::unique_ptr<MasteringChain>>;

// The run's passes over the files, each on every worker, with one progress bar over them all
// (on a terminal only).
class Passes
{
public:
    Passes (const RenderOptions& options, int numPasses)
        : files (options.inputs.size()), passes (numPasses),
          label (files == 1 ? options.inputs.front().getFileName() : juce::String ((int) files) + " files"),
          bar (! options.quiet && isatty (STDERR_FILENO) != 0)
    {
        // One chain per worker and never more workers than files: --jobs 8 with 3 files makes 3
        // chains, which every pass reuses.
        for (size_t i = 0, workers = std::min ((size_t) options.jobs, files); i < workers; ++i)
            chains.push_back (createChain (options));
    }

    // Runs `task (chain, index, progress)` for every file for which `wanted (index)`, each
    // worker with a chain of its own taking the next file when done with one.
    template <typename Task, typename Wanted>
    void run (Task&& task, Wanted&& wanted)
    {
        // The per-file fractions are atomic because workers write them while the calling thread
        // sums them.
        std::vector<std::atomic<float>> progress (files);
        std::atomic<size_t> next { 0 }, finished { 0 };
        auto work = [&] (MasteringChain& chain)
        {
            // The atomic increment hands each index to exactly one worker, so a worker takes the
            // next file as soon as it is free.
            for (auto index = next++; index < files; index = next++)
            {
                if (wanted (index))
                    task (chain, index, [&progress, index] (double fraction) { progress[index] = (float) fraction; });

                // A skipped file counts as done too, so the bar still fills and the wait loop
                // below can end.
                progress[index] = 1.0f;
                ++finished;
            }
        };

        std::vector<std::thread> workers;
        for (auto& chain : chains)
            workers.emplace_back (work, std::ref (*chain));

        // Redraws roughly every 100 ms until all files are done, waiting between redraws through
        // interruption::waitForSignal.
        while (finished < files)
        {
            auto done = 0.0;
            for (const auto& fraction : progress)
                done += fraction.load();

            // Earlier passes count whole: in the second of two passes, with 4 files whose
            // fractions sum to 2.0, the bar shows (1 + 0.5) / 2 = 75%.
            bar.update (((double) passesDone + done / (double) files) / (double) passes, label);
            interruption::waitForSignal (std::chrono::milliseconds (100));
        }

        for (auto& worker : workers)
            worker.join();

        // Counted only after the join, so every worker is idle before the next pass begins.
        ++passesDone;
    }

private:
    size_t files;
    int passes, passesDone = 0;
    juce::String label;
    ProgressBar bar;
    Chains chains;
};

// Runs the step for one file, turning what it throws into the file's outcome.
template <typename Step>
bool attempt (FileOutcome& file, Step&& step)
{
    // Returns true only when the step finished. A MasteringFailure keeps its own message and its
    // refused flag, any other std::exception becomes a failure naming the input, and other throws
    // pass through.
    try
    {
        step();
        return true;
    }
    catch (const MasteringFailure& failure)
    {
        file.outcome = failure.refused ? Outcome::refused : Outcome::failed;
        file.reason = failure.message;
    }
    catch (const std::exception& exception)
    {
        file.outcome = Outcome::failed;
        file.reason = "cannot master " + file.input.getFullPathName() + ": " + exception.what();
    }

    return false;
}

// The level for each file, or for the album, as the target (and the ceiling) ask. Nothing
// is chosen where there is no target: each file keeps the settings' makeup.
struct LevelChoice
{
    std::optional<float> levelDb;
    std::optional<double> targetMissedDb;
    juce::StringArray warnings;
};

LevelChoice chooseLevel (const RenderOptions& options, const juce::String& what, double compressedLufs,
                         const std::vector<const CompressedMeasurement*>& underCeiling)
{
    LevelChoice choice;
    // Requires a target: it is only called when targetLufs is set.
    const auto wanted = levelForTarget (what, *options.targetLufs, compressedLufs, options.force, choice.warnings);
    choice.levelDb = wanted.levelDb;
    choice.targetMissedDb = wanted.missedDb;
    if (! options.ceilingFirst)
        return choice;

    // With --ceiling-first, the level drops to the lowest that any measured file allows under the
    // true-peak ceiling.
    for (const auto* measured : underCeiling)
        choice.levelDb = std::min (*choice.levelDb, levelUnderCeiling (*measured, options.maxTruePeakDb));

    if (*choice.levelDb < wanted.levelDb)
    {
        // The ceiling's shortfall adds to any miss the target already had: wanted 6 dB, allowed
        // 4.5 dB and no prior miss give 1.5 dB missed.
        choice.targetMissedDb = wanted.missedDb.value_or (0.0) + wanted.levelDb - *choice.levelDb;
        choice.warnings.add ("the level stops " + juce::String (wanted.levelDb - *choice.levelDb, 1) + " dB short of the target, under the "
                             + juce::String (options.maxTruePeakDb, 2) + " dBTP ceiling (--ceiling-first)");
    }

    return choice;
}

// After the file's master is made: held back by --strict, or put in place (unless the album
// holds every file back until all are made).
void settle (const RenderOptions& options, FileOutcome& file, PendingMaster& pending, bool commitNow)
{
    const auto& faults = pending.result.faults;
    // Faults reject a file only when writing; with --analyze they stay in the result.
    if (options.strict && ! options.analyze && ! faults.isEmpty())
    {
        file.outcome = Outcome::rejected;
        file.reason = file.input.getFullPathName() + ": not written (--strict): " + faults.joinIntoString ("; ");
        return;
    }

    file.outcome = options.analyze ? Outcome::analyzed : Outcome::written;
    // A commit that throws turns the written outcome into failed or refused through attempt.
    if (commitNow)
        attempt (file, [&pending] { pending.commit(); });
}

// Called only once every file has a result. Loudness and range are taken over all the files'
// measurements together. The true peak is the highest of any file, starting from minus infinity.
// Makeup and output gain are the last file's.
AlbumFigures albumFigures (const RunOutcome& run, const LevelChoice& choice)
{
    std::vector<const Loudness*> inputs, outputs;
    AlbumFigures album;
    album.outputTruePeakDbtp = -HUGE_VAL;
    for (const auto& file : run.files)
    {
        inputs.push_back (file.result->inputLoudness.get());
        outputs.push_back (file.result->outputLoudness.get());
        album.outputTruePeakDbtp = std::max (album.outputTruePeakDbtp, file.result->outputTruePeakDbtp);
        album.makeupDb = file.result->makeupDb;
        album.outputGainDb = file.result->outputGainDb;
    }

    album.inputLufs = Loudness::integratedLufs (inputs);
    album.outputLufs = Loudness::integratedLufs (outputs);
    album.outputRangeLu = Loudness::rangeLu (outputs);
    album.targetMissedDb = choice.targetMissedDb;
    return album;
}

// An album is one unit: written whole, or not at all.
void settleAlbum (RunOutcome& run, std::vector<std::optional<PendingMaster>>& pending, const LevelChoice& choice)
{
    if (std::all_of (run.files.begin(), run.files.end(), [] (const FileOutcome& file) { return file.result.has_value(); }))
        run.album = albumFigures (run, choice);

    // The first file already held back is named in the withholding reason of every other file.
    const auto failing = std::find_if_not (run.files.begin(), run.files.end(), std::mem_fn (&FileOutcome::goesOn));
    for (size_t i = 0; i < run.files.size(); ++i)
    {
        auto& file = run.files[i];
        if (! file.goesOn())
            continue;

        if (failing != run.files.end())
        {
            file.outcome = Outcome::withheld;
            file.reason = file.input.getFullPathName() + ": not written, as " + failing->input.getFileName() + " of its album was not";
        }
        else if (! attempt (file, [&] { pending[i]->commit(); }))
        {
            // A file that cannot be put in place ends the album there.
            for (size_t j = i + 1; j < run.files.size(); ++j)
                if (run.files[j].goesOn())
                {
                    run.files[j].outcome = Outcome::withheld;
                    run.files[j].reason = run.files[j].input.getFullPathName() + ": not written, as " + file.input.getFileName() + " could not be";
                }
            // Files before the one that could not be committed stay in place; only the later ones
            // are withheld.
            return;
        }
    }
}
} // namespace

const char* nameOf (Outcome outcome) noexcept
{
    switch (outcome)
    {
        case Outcome::written:
            return "written";
        case Outcome::analyzed:
            return "analyzed";
        case Outcome::refused:
            return "refused";
        case Outcome::failed:
            return "failed";
        case Outcome::rejected:
            return "rejected";
        case Outcome::withheld:
            return "withheld";
    }

    // Reached only for a value outside the enumerators.
    return "failed";
}

int RunOutcome::exitStatus (bool analyzing) const
{
    const auto any = [this] (Outcome outcome)
    { return std::any_of (files.begin(), files.end(), [outcome] (const FileOutcome& file) { return file.outcome == outcome; }); };

    // Failures always give 1. Refusals give 1 only when writing, so a measuring run over files it
    // would refuse still succeeds. --strict rejections give 3.
    if (any (Outcome::failed) || (any (Outcome::refused) && ! analyzing))
        return 1;

    return any (Outcome::rejected) ? 3 : 0;
}

RunOutcome masterAll (const RenderOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    const auto numFiles = options.inputs.size();
    RunOutcome run;
    // No inputs give an empty run, with no time recorded.
    if (numFiles == 0)
        return run;

    run.files.resize (numFiles);
    for (size_t i = 0; i < numFiles; ++i)
    {
        run.files[i].input = options.inputs[i];
        run.files[i].output = options.outputFor (options.inputs[i]);
        // Every file starts with its success outcome, so goesOn() holds until some step marks it
        // otherwise.
        run.files[i].outcome = options.analyze ? Outcome::analyzed : Outcome::written;
    }

    // Two passes with a target, so the bar's first half is measuring and its second half is
    // mastering.
    Passes passes (options, options.targetLufs ? 2 : 1);
    const auto going = [&run] (size_t index) { return run.files[index].goesOn(); };

    // A target needs the compressor's own loudness first, without makeup.
    std::vector<CompressedMeasurement> measured (numFiles);
    // A measuring failure becomes the file's outcome, and that file no longer goes on.
    if (options.targetLufs)
        passes.run ([&] (MasteringChain& chain, size_t i, const PassProgress& progress)
                    { attempt (run.files[i], [&] { measured[i] = measureCompressed (options, chain, run.files[i].input, run.files[i].output, progress); }); },
                    going);

    std::vector<LevelChoice> choices (numFiles);
    if (options.targetLufs && options.album)
    {
        // One makeup, for the loudness of all the files' gated blocks together.
        std::vector<const Loudness*> parts;
        std::vector<const CompressedMeasurement*> ceilings;
        for (auto& measurement : measured)
            if (measurement.loudness != nullptr)
            {
                parts.push_back (measurement.loudness.get());
                ceilings.push_back (&measurement);
            }

        // A level is chosen only when every file has a measured loudness; otherwise the choices
        // stay empty.
        if (parts.size() == numFiles)
        {
            // A scratch outcome catches a failure of the shared choice, and that outcome then
            // becomes every file's.
            FileOutcome album;
            if (attempt (album, [&] { choices.front() = chooseLevel (options, "the album", Loudness::integratedLufs (parts), ceilings); }))
                std::fill (choices.begin() + 1, choices.end(), choices.front());
            else
                for (auto& file : run.files)
                    std::tie (file.outcome, file.reason) = std::tie (album.outcome, album.reason);
        }
    }
    else if (options.targetLufs)
    {
        for (size_t i = 0; i < numFiles; ++i)
            if (going (i))
                attempt (run.files[i], [&] {
                    // Each file is held to its own ceiling alone.
                    choices[i] = chooseLevel (options, run.files[i].input.getFullPathName(), measured[i].loudness->integratedLufs(), { &measured[i] });
                });
    }

    // An album's files wait for each other before any is put in place; a failed album file
    // leaves the rest unmastered.
    const auto albumFailed = options.album && ! std::all_of (run.files.begin(), run.files.end(), std::mem_fn (&FileOutcome::goesOn));
    // One slot per file. Album masters wait here, made but not yet in place, until settleAlbum
    // commits them.
    std::vector<std::optional<PendingMaster>> pending (numFiles);
    // When the album has already failed, no file is wanted, and this pass only advances the bar.
    passes.run (
        [&] (MasteringChain& chain, size_t i, const PassProgress& progress)
        {
            auto& file = run.files[i];
            // Writes only when not analyzing. An empty level keeps the settings' makeup.
            const auto made = attempt (file, [&] { pending[i] = master (options, chain, file.input, file.output, choices[i].levelDb, ! options.analyze, progress); });
            if (! made)
                return;

            auto& result = pending[i]->result;
            result.targetMissedDb = choices[i].targetMissedDb;
            // The level choice's warnings come before the master's own.
            auto warnings = choices[i].warnings;
            warnings.addArray (result.warnings);
            result.warnings = warnings;
            file.result = result;
            // Outside an album, a master is put in place as soon as it is made.
            settle (options, file, *pending[i], ! options.album);
            if (! options.album)
            {
                // Only an album's figures need the measurements themselves; a catalogue of
                // thousands of files would otherwise keep them all.
                pending[i].reset();
                file.result->inputLoudness.reset();
                file.result->outputLoudness.reset();
            }
        },
        [&] (size_t index) { return going (index) && ! albumFailed; });

    if (options.album)
    {
        if (albumFailed)
            for (auto& file : run.files)
                if (file.goesOn())
                    std::tie (file.outcome, file.reason) = std::make_tuple (Outcome::withheld, file.input.getFullPathName() + ": not mastered, as another file of its album could not be");

        // Every album file shares the first choice.
        settleAlbum (run, pending, choices.front());
    }

    // Wall time of the whole run, both passes included.
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return run;
}
