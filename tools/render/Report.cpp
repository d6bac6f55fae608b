/*
 * Writes a run's report as JSON, or as CSV for any other extension, and puts it in place through
 * ReplacingFile, so a reader sees the old report or the whole new one. Each file's measurements,
 * the run's settings and, with album, the album's figures are built as ordered lists of names and
 * values. JSON makes each list an object. CSV flattens them into one row per file, under a header
 * whose settings and album columns carry "settings_" and "album_" prefixes, and the settings and
 * album values repeat on every row.
 */
#include "Report.h"

#include "ReplacingFile.h"

#include <cmath>
#include <functional>

namespace
{
// Raised with every change to the fields' names or meanings; new fields may come without.
constexpr int reportVersion = 1;
// Given both to JSON::toString and to the CSV text of doubles, so neither prints digits beyond the
// thousandth that figure() keeps.
constexpr int decimals = 3; // as figure() rounds

// A figure to a thousandth, or nothing where there is none to give (the loudness of silence).
juce::var figure (double value)
{
    // For example, -14.23456 becomes round(-14234.56) = -14235, then -14.235; NaN or an infinity
    // becomes a void var, which JSON writes as null and CSV as an empty field.
    constexpr double scale = 1000.0;
    return std::isfinite (value) ? juce::var (std::round (value * scale) / scale) : juce::var();
}

// An absent optional, such as a target not given, reports the same way as a value that is not
// finite.
juce::var figure (const std::optional<double>& value)
{
    return value ? figure (*value) : juce::var();
}

// String lists go out as var arrays: JSON keeps them as arrays, and csvField joins them with "; ".
juce::var list (const juce::StringArray& items)
{
    juce::Array<juce::var> values;
    for (const auto& item : items)
        values.add (item);
    return values;
}

// One file's fields, in their order; every file has all of them, null where not measured.
using Fields = std::vector<std::pair<const char*, juce::var>>;

// Every measurement goes through add, which gives null for all of them when the file has no
// result. Every file therefore has the same keys in the same order, and csv() relies on this when
// it takes its header from a default FileOutcome.
Fields fieldsOf (const FileOutcome& file, bool analyzing)
{
    Fields fields {
        { "input", file.input.getFullPathName() },
        { "output", analyzing ? juce::var() : juce::var (file.output.getFullPathName()) },
        { "outcome", nameOf (file.outcome) },
        { "reason", file.reason.isEmpty() ? juce::var() : juce::var (file.reason) },
    };

    // The pointer is only read inside add's calls below, all made before file goes out of scope.
    const auto* r = file.result ? &*file.result : nullptr;
    auto add = [&fields, r] (const char* name, const std::function<juce::var (const MasteringResult&)>& value)
    { fields.emplace_back (name, r != nullptr ? value (*r) : juce::var()); };

    add ("input_lufs", [] (const MasteringResult& m) { return figure (m.inputLufs); });
    add ("output_lufs", [] (const MasteringResult& m) { return figure (m.outputLufs); });
    add ("loudness_change_lu", [] (const MasteringResult& m) { return figure (m.outputLufs - m.inputLufs); });
    add ("input_range_lu", [] (const MasteringResult& m) { return figure (m.inputRangeLu); });
    add ("output_range_lu", [] (const MasteringResult& m) { return figure (m.outputRangeLu); });
    add ("input_true_peak_dbtp", [] (const MasteringResult& m) { return figure (m.inputTruePeakDbtp); });
    add ("output_true_peak_dbtp", [] (const MasteringResult& m) { return figure (m.outputTruePeakDbtp); });
    add ("input_sample_peak_dbfs", [] (const MasteringResult& m) { return figure (m.inputSamplePeakDbfs); });
    add ("output_sample_peak_dbfs", [] (const MasteringResult& m) { return figure (m.outputSamplePeakDbfs); });
    add ("makeup_db", [] (const MasteringResult& m) { return figure (m.makeupDb); });
    add ("output_gain_db", [] (const MasteringResult& m) { return figure (m.outputGainDb); });
    add ("target_missed_db", [] (const MasteringResult& m) { return figure (m.targetMissedDb); });
    add ("deepest_reduction_db", [] (const MasteringResult& m) { return figure (m.deepestReductionDb); });
    add ("average_reduction_db", [] (const MasteringResult& m) { return figure (m.averageReductionDb); });
    add ("clipped_samples", [] (const MasteringResult& m) { return juce::var (m.clippedSamples); });
    add ("container", [] (const MasteringResult& m) { return juce::var (m.container); });
    // A bit depth of 0 stands for float output and is reported as the string "float" rather than a
    // number.
    add ("bits", [] (const MasteringResult& m) { return m.bits == 0 ? juce::var ("float") : juce::var (m.bits); });
    add ("sample_rate", [] (const MasteringResult& m) { return juce::var (m.sampleRate); });
    add ("dither", [] (const MasteringResult& m) { return juce::var (m.dithered); });
    add ("not_carried", [] (const MasteringResult& m) { return list (m.notCarried); });
    add ("warnings", [] (const MasteringResult& m) { return list (m.warnings); });
    return fields;
}

Fields albumFieldsOf (const std::optional<AlbumFigures>& album)
{
    // Without album figures every value is null but every key stays, so an album row is as wide as
    // its header.
    const auto value = [&album] (const std::function<juce::var (const AlbumFigures&)>& of) { return album ? of (*album) : juce::var(); };
    return {
        { "input_lufs", value ([] (const AlbumFigures& a) { return figure (a.inputLufs); }) },
        { "output_lufs", value ([] (const AlbumFigures& a) { return figure (a.outputLufs); }) },
        { "output_range_lu", value ([] (const AlbumFigures& a) { return figure (a.outputRangeLu); }) },
        { "output_true_peak_dbtp", value ([] (const AlbumFigures& a) { return figure (a.outputTruePeakDbtp); }) },
        { "makeup_db", value ([] (const AlbumFigures& a) { return figure (a.makeupDb); }) },
        { "output_gain_db", value ([] (const AlbumFigures& a) { return figure (a.outputGainDb); }) },
        { "target_missed_db", value ([] (const AlbumFigures& a) { return figure (a.targetMissedDb); }) },
    };
}

// What the run was asked, and the compressor's controls as the engine took them (null when no
// file was mastered).
Fields settingsFieldsOf (const RenderOptions& options, const RunOutcome& run)
{
    // Null when no file was mastered; the control fields are then null, while the run's own
    // options are still reported.
    const auto* used = run.settingsUsed();
    const auto control = [used] (const std::function<juce::var (const EngineSettingsUsed&)>& of) { return used != nullptr ? of (*used) : juce::var(); };
    return {
        { "target_lufs", figure (options.targetLufs) },
        { "max_true_peak_dbtp", options.maxTruePeakDb },
        { "threshold_db", control ([] (const EngineSettingsUsed& u) { return figure (u.cells.thresholdDb); }) },
        { "ratio", control ([] (const EngineSettingsUsed& u) { return figure (u.cells.ratio); }) },
        { "ratio_position", control ([] (const EngineSettingsUsed& u) { return juce::var (u.ratioPosition); }) },
        { "attack_ms", control ([] (const EngineSettingsUsed& u) { return figure (u.cells.attackMs); }) },
        { "attack_position", control ([] (const EngineSettingsUsed& u) { return juce::var (u.attackPosition); }) },
        { "release_ms", control ([] (const EngineSettingsUsed& u) { return figure (u.cells.releaseMs); }) },
        { "release_position", control ([] (const EngineSettingsUsed& u) { return juce::var (u.releasePosition); }) },
        { "block_size", options.blockSize },
        { "album", options.album },
        { "analyze", options.analyze },
        { "strict", options.strict },
        { "ceiling_first", options.ceilingFirst },
    };
}

juce::var objectOf (const Fields& fields)
{
    // The var takes the object by reference count and frees it. Names in one list are distinct, so
    // no property is overwritten.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : fields)
        object->setProperty (name, value);
    return object;
}

juce::String json (const RenderOptions& options, const RunOutcome& run)
{
    juce::Array<juce::var> files;
    for (const auto& file : run.files)
        files.add (objectOf (fieldsOf (file, options.analyze)));

    // "album" is null unless the run asked for one; exit_status is computed as the run itself
    // reports it.
    const Fields report {
        { "report", "tavelin-render" },
        { "version", reportVersion },
        { "tool", JucePlugin_Name " " JucePlugin_VersionString },
        { "settings", objectOf (settingsFieldsOf (options, run)) },
        { "album", options.album ? objectOf (albumFieldsOf (run.album)) : juce::var() },
        { "files", files },
        { "exit_status", run.exitStatus (options.analyze) },
    };

    // The false asks for indented, multi-line output rather than one line; the decimal limit
    // applies to every number, and the text ends with a newline.
    return juce::JSON::toString (objectOf (report), false, decimals) + "\n";
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
juce::String csvField (const juce::var& value)
{
    // A void value is an empty field, unquoted, so a null and an empty string look alike in CSV.
    juce::String text;
    if (value.isVoid())
        return {};
    // For example, a text of `say "hi", ok` is written as `"say ""hi"", ok"`.
    if (value.isArray())
    {
        juce::StringArray items;
        for (const auto& item : *value.getArray())
            items.add (item.toString());
        text = items.joinIntoString ("; ");
    }
    else if (value.isDouble())
        text = juce::String ((double) value, decimals);
    else if (value.isBool())
        text = (bool) value ? "true" : "false";
    else
        text = value.toString();

    return text.containsAnyOf (",\"\r\n") ? "\"" + text.replace ("\"", "\"\"") + "\"" : text;
}

juce::String csv (const RenderOptions& options, const RunOutcome& run)
{
    juce::String text;
    // Rows end in CR LF, as RFC 4180 has them.
    auto addRow = [&text] (const juce::StringArray& fields) { text << fields.joinIntoString (",") << "\r\n"; };

    // Computed once, since they are the same for every file and repeat on each row.
    const auto settings = settingsFieldsOf (options, run);
    const auto album = albumFieldsOf (run.album);
    juce::StringArray header;
    // A default FileOutcome gives the names only; its values are discarded.
    for (const auto& [name, value] : fieldsOf ({}, options.analyze))
        header.add (name);
    for (const auto& [name, value] : settings)
        header.add (juce::String ("settings_") + name);
    // Album columns appear only with --album, under the same test as in the rows below, so the
    // header and each row have the same number of fields.
    if (options.album)
        for (const auto& [name, value] : album)
            header.add (juce::String ("album_") + name);
    addRow (header);

    for (const auto& file : run.files)
    {
        juce::StringArray row;
        // Fields come in the same order as the header, which fieldsOf's fixed order guarantees.
        for (const auto& [name, value] : fieldsOf (file, options.analyze))
            row.add (csvField (value));
        for (const auto& [name, value] : settings)
            row.add (csvField (value));
        if (options.album)
            for (const auto& [name, value] : album)
                row.add (csvField (value));
        addRow (row);
    }

    return text;
}
} // namespace

void writeReport (const juce::File& target, const RenderOptions& options, const RunOutcome& run)
{
    // Only a .json extension picks JSON; any other name, or none, gets CSV.
    const auto text = target.hasFileExtension ("json") ? json (options, run) : csv (options, run);
    const auto bytes = text.toUTF8();
    // sizeInBytes counts the terminating null, so one byte less keeps it out of the file.
    ReplacingFile::replace (target, bytes.getAddress(), bytes.sizeInBytes() - 1);
}
