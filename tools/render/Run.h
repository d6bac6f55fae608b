#pragma once

#include "Mastering.h"

#include <algorithm>
#include <optional>
#include <vector>

// What became of each file of a run, with its figures where it was measured.
enum class Outcome
{
    written,  // mastered and in place
    analyzed, // measured as it would be written (--analyze)
    refused,  // the settings cannot be carried out on it as asked
    failed,   // something went wrong on the way
    rejected, // mastered, and failed a --strict check: not written
    withheld  // mastered, and not written because another file of its album was not
};

const char* nameOf (Outcome outcome) noexcept;

struct FileOutcome
{
    juce::File input, output;
    Outcome outcome = Outcome::failed;
    juce::String reason;
    std::optional<MasteringResult> result;

    // Written, or measured as it would be: nothing has held it back so far.
    bool goesOn() const noexcept { return outcome == Outcome::written || outcome == Outcome::analyzed; }
};

// An album's figures: its files measured together as one programme.
struct AlbumFigures
{
    double inputLufs = 0.0, outputLufs = 0.0, outputTruePeakDbtp = 0.0;
    // None where no track holds a whole short-term window of measurable loudness.
    std::optional<double> outputRangeLu;
    float makeupDb = 0.0f, outputGainDb = 0.0f;
    std::optional<double> targetMissedDb;
};

struct RunOutcome
{
    std::vector<FileOutcome> files;
    std::optional<AlbumFigures> album;
    double seconds = 0.0;

    // The compressor's settings as the engine took them, the same for every file: the first
    // mastered file's, or none when no file was.
    const EngineSettingsUsed* settingsUsed() const noexcept
    {
        const auto mastered = std::find_if (files.begin(), files.end(), [] (const FileOutcome& file) { return file.result.has_value(); });
        return mastered != files.end() ? &mastered->result->engineSettings : nullptr;
    }

    // 1 when a file could not be mastered (measuring: could not be read), else 3 when one
    // failed --strict, else 0.
    int exitStatus (bool analyzing) const;
};

// Masters (or measures) every input of the options, on as many workers as --jobs allows.
RunOutcome masterAll (const RenderOptions& options);
