/*
 * Turns the command line into RenderOptions, and refuses with exit status 2 any run that could not
 * go as asked, before any audio is read. CLI11 reads every option as text, and each text is
 * checked by a validator built from the controls' table or from a fixed range. After parsing,
 * parse converts the texts into the options. Three checks follow in order: takeFiles places the
 * inputs and outputs, checkWhatIsWritten keeps writes off reads and off each other, and
 * checkDeliveries confirms each output's sample format. The first failure's message is printed,
 * and std::nullopt lets the run go on.
 */
#include "RenderOptions.h"

#include "AudioFormats.h"
#include "AudioInput.h"
#include "WrittenFiles.h"

#include <Controls.h>
#include <NumberParsing.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <iterator>
#include <set>
#include <thread>

namespace
{
// Upper bound of --block: 65536 frames.
constexpr int largestBlock = 1 << 16;
// Caps --jobs, and also the default that is taken from the machine's core count.
constexpr int mostJobs = 64;
// Ranges accepted by --target-lufs and --max-true-peak.
constexpr double quietestTargetLufs = -60.0, loudestTargetLufs = 0.0;
constexpr double lowestCeilingDbtp = -30.0, highestCeilingDbtp = 0.0;

// Whole values print without decimals and others to one place: 3.0 gives "3", and -1.5 gives
// "-1.5".
juce::String numberText (double value)
{
    return juce::String (value, value == std::floor (value) ? 0 : 1);
}

// A whole range that spans exactly three values is listed: (1, 3, true) gives "1, 2 or 3".
// Anything else, such as (-60, 0), gives "from -60 to 0".
juce::String rangeText (double minimum, double maximum, bool whole)
{
    return whole && maximum - minimum == 2.0 ? numberText (minimum) + ", " + numberText (minimum + 1) + " or " + numberText (maximum)
                                             : "from " + numberText (minimum) + " to " + numberText (maximum);
}

// Checks that the text is a number in the range (a whole one when asked) and says what is
// expected when it is not.
CLI::Validator numberIn (double minimum, double maximum, bool whole = false)
{
    // The message is built once, when the validator is made, and the lambda holds a copy of it.
    const auto expected = "must be " + rangeText (minimum, maximum, whole);
    return CLI::Validator ([=] (std::string& text) -> std::string
                           {
                               const auto number = numberParsing::optionValue (text);
                               // Text that is not a number fails the same way as a number out of
                               // range; when whole numbers are required, 512.5 fails the floor
                               // test.
                               if (! number || *number < minimum || *number > maximum || (whole && *number != std::floor (*number)))
                                   return (expected + ", not \"" + text + "\"").toStdString();

                               // CLI11 takes an empty string as success.
                               return {};
                           },
                           // The option's own description gives the range.
                           "");
}

// What a stepped control's position stands for, spelled as a person types it: "3:1", "30ms".
// Ratios are told by their steps' texts ("9:1"); every other stepped control is a time.
bool isRatio (const controls::Control& control) { return juce::String (control.steps->texts[0]).endsWith (":1"); }

// Position counts from 0 here: a ratio whose first setting is 3 gives "3:1", and a time setting of
// 30 gives "30ms".
juce::String spelled (const controls::Control& control, size_t position)
{
    return numberText (control.steps->settings[position]) + (isRatio (control) ? ":1" : "ms");
}

// The value in the control's own units (a ratio, or milliseconds) of a spelled text, which
// always carries its unit: "N:1" for a ratio; "N ms" or "N s", with or without a space, for a time.
std::optional<double> spelledValue (const controls::Control& control, juce::String text)
{
    text = text.trim();
    // Returns the text before the unit, matched without regard to case and with trailing spaces
    // trimmed, or nullopt: "30 ms" gives "30".
    const auto withUnit = [&text] (const char* unit) { return text.endsWithIgnoreCase (unit) ? std::optional (text.dropLastCharacters ((int) std::strlen (unit)).trimEnd()) : std::nullopt; };
    const auto number = [] (const juce::String& digits) { return numberParsing::optionValue (digits.toStdString()); };

    if (isRatio (control))
    {
        // A ratio takes only the ":1" suffix; "3" alone gives no value here.
        const auto ratio = withUnit (":1");
        return ratio ? number (*ratio) : std::nullopt;
    }

    // "ms" is tried before "s", because "30ms" also ends in s, and stripping that would leave
    // "30m", which is no number.
    if (const auto milliseconds = withUnit ("ms"))
        return number (*milliseconds);

    // Seconds become milliseconds: "0.03 s" gives 30.
    if (const auto seconds = withUnit ("s"))
        if (const auto value = number (*seconds))
            return *value * 1000.0;

    // A time with no unit, or with any other suffix, is refused.
    return std::nullopt;
}

// A stepped control's position from its text: the position itself (1, 2 or 3), or
// the value it stands for, spelled with its unit.
std::optional<int> stepPosition (const controls::Control& control, const std::string& text)
{
    // A plain number is always a position, never a value, so it must be whole and lie within
    // control.start and control.end; "3" means position 3 even where some step's value is 3.
    if (const auto position = numberParsing::optionValue (text))
        return *position == std::floor (*position) && *position >= control.start && *position <= control.end
                   ? std::optional ((int) *position)
                   : std::nullopt;

    // Any other text is read as a spelled value and matched against each setting. Positions count
    // from 1, so index i gives i + 1.
    const auto value = spelledValue (control, juce::String::fromUTF8 (text.c_str()));
    for (size_t i = 0; value && i < control.steps->settings.size(); ++i)
    {
        // The settings are floats; a typed decimal matches the one it rounds to.
        const auto setting = (double) control.steps->settings[i];
        // The tolerance is relative to the setting: a setting of 30 matches within 0.00003. This
        // lets a typed 0.1 equal the float nearest it.
        if (std::abs (*value - setting) <= 1.0e-6 * setting)
            return (int) i + 1;
    }

    // Either no setting matched, or the text held no readable value.
    return std::nullopt;
}

CLI::Validator stepIn (const controls::Control& control)
{
    // The refusal message lists every step's spelling after the positions, as in "must be 1, 2 or
    // 3, or 3:1, 5:1, 9:1".
    juce::StringArray spellings;
    for (size_t i = 0; i < control.steps->settings.size(); ++i)
        spellings.add (spelled (control, i));

    const auto expected = "must be " + rangeText (control.start, control.end, true) + ", or " + spellings.joinIntoString (", ")
                          + (isRatio (control) ? "" : " (or in seconds)");
    // parse later dereferences stepPosition's result without checking it, which holds only because
    // this validator has already accepted the same text.
    return CLI::Validator ([&control, expected] (std::string& text) -> std::string
                           { return stepPosition (control, text) ? std::string() : (expected + ", not \"" + text + "\"").toStdString(); },
                           "");
}

std::string describe (const controls::Control& control)
{
    // Builds the help line of one control's option from its table entry.
    auto text = juce::String (control.name) + ": ";
    // Stepped controls list each position with its spelling, as in "1 or 3:1". Continuous ones
    // give their range, unit and step interval.
    if (control.isStepped())
    {
        juce::StringArray positions;
        for (size_t i = 0; i < control.steps->texts.size(); ++i)
            positions.add (juce::String ((int) i + 1) + " or " + spelled (control, i));

        text << positions.joinIntoString (", ");
    }
    else
    {
        text << rangeText (control.start, control.end, false) << " " << control.unit << " in steps of " << numberText (control.interval);
    }

    return (text + "; default " + numberText (control.defaultValue)).toStdString();
}

juce::File fileFrom (const std::string& path)
{
    // A relative path is resolved against the working directory; an absolute path stays as given.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
}

// The written sample format for one input, or the reason it cannot be: a container that cannot
// hold it, or dither that would have nothing to round (an option that can have no effect is
// refused, never dropped). `inputFormat` is 0 where --bits leaves the input's no part.
juce::Result checkDelivery (const RenderOptions& options, int inputFormat, const juce::File& output)
{
    juce::String refusal;
    // The output's length is not known yet, so the format is chosen to suit any length.
    constexpr auto anyLength = std::nullopt;
    const auto format = audioFormats::outputFormat (inputFormat, output, options.bits, 2, anyLength, refusal);
    // outputFormat fills refusal whenever it returns no format.
    if (! format)
        return juce::Result::fail (refusal);

    // Comparing with true means only an explicit --dither tpdf is checked; none, or no --dither at
    // all, passes.
    if (options.dither == true && ! audioFormats::isInteger (*format))
        return juce::Result::fail ("--dither tpdf: the input is " + audioFormats::describe (inputFormat)
                                   + " and is written as float, which is not rounded, so there is nothing to dither "
                                   "(give --bits 16, 24 or 32, or leave out --dither)");

    return juce::Result::ok();
}

// Every form gets the same checks, before any audio is read: with --bits, from OUTPUT's
// container alone; without, from each input's header too. An input that cannot be opened
// fails in its turn, as it would have.
juce::Result checkDeliveries (const RenderOptions& options)
{
    // This combination fails alike for every input, so it is told once, without a file name,
    // before any input is looked at.
    if (options.bits == audioFormats::floatBits && options.dither == true)
        return juce::Result::fail ("--dither tpdf with --bits float: float samples are not rounded, so there is nothing to dither");

    for (const auto& input : options.inputs)
    {
        auto inputFormat = 0;
        // With --bits the input's format plays no part, so no input is opened and inputFormat
        // stays 0.
        if (! options.bits)
        {
            juce::String unreadable;
            const auto opened = AudioInput::open (input, unreadable);
            // An input that cannot be opened is skipped here; it fails later, when its turn to be
            // mastered comes.
            if (opened == nullptr)
                continue;
            inputFormat = opened->getFormat();
        }

        const auto checked = checkDelivery (options, inputFormat, options.outputFor (input));
        if (checked.failed())
            return options.isBatch() ? juce::Result::fail (input.getFileName() + ": " + checked.getErrorMessage()) : checked;
    }

    return juce::Result::ok();
}

// The paths in a list, one per line (a line ending in CR LF too); empty lines are skipped.
std::optional<std::vector<std::string>> readList (const std::string& list)
{
    std::string text;
    if (list == "-")
    {
        // Standard input is read whole; bad() reports a read error, while reaching the end of
        // input is normal.
        text.assign (std::istreambuf_iterator<char> (std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            return std::nullopt;
    }
    else
    {
        juce::MemoryBlock bytes;
        // A list file that cannot be loaded makes the whole result nullopt.
        if (! fileFrom (list).loadFileAsData (bytes))
            return std::nullopt;
        text.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    std::vector<std::string> paths;
    // Lines split on LF, and a trailing CR is dropped, so "a.wav\r\nb.wav" gives a.wav and b.wav.
    // The last line needs no newline.
    for (size_t start = 0; start < text.size();)
    {
        auto end = text.find ('\n', start);
        end = end == std::string::npos ? text.size() : end;
        auto line = text.substr (start, end - start);
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines, including one after a final newline, are skipped. Lines are not otherwise
        // trimmed, so spaces stay part of a path.
        if (! line.empty())
            paths.push_back (line);
        // When no newline ends the text, end + 1 passes its size by one, which ends the loop.
        start = end + 1;
    }

    return paths;
}

// Which combinations of the options for many files make sense, before any file is looked at.
juce::Result checkCombinations (const RenderOptions& options, bool fromList)
{
    // "Many files" means -o or --analyze; either takes any number of inputs, while the plain form
    // takes exactly two paths.
    const auto manyFiles = options.outputDirectory || options.analyze;
    if (fromList && ! manyFiles)
        return juce::Result::fail ("--from gives the inputs: use it with -o DIR or --analyze");

    if (options.relativeTo && ! options.outputDirectory)
        return juce::Result::fail ("--relative-to places the outputs below -o DIR: give -o");

    if (options.album && ! manyFiles)
        return juce::Result::fail ("--album masters the files together: use it with -o DIR (or --analyze)");

    // With --analyze an album may be measured without a target, since nothing is written.
    if (options.album && ! options.targetLufs && ! options.analyze)
        return juce::Result::fail ("--album chooses one makeup for a loudness: give --target-lufs");

    if (options.ceilingFirst && ! options.targetLufs)
        return juce::Result::fail ("--ceiling-first lowers a loudness target's makeup: give --target-lufs");

    // The "json;csv" pattern accepts either extension.
    if (options.reportFile && ! options.reportFile->hasFileExtension ("json;csv"))
        return juce::Result::fail ("--report must end in .json or .csv, not \"" + options.reportFile->getFileName() + "\"");

    return juce::Result::ok();
}

juce::Result takeFiles (RenderOptions& options, const std::vector<std::string>& files, const std::string& fromList)
{
    // The combination checks come first because they need no file.
    const auto checked = checkCombinations (options, ! fromList.empty());
    if (checked.failed())
        return checked;

    // The two-path form: the first path is the input, and the second is the output, whose
    // extension must name a writable container.
    if (! options.outputDirectory && ! options.analyze)
    {
        if (files.size() != 2)
            return juce::Result::fail ("expected INPUT OUTPUT, or INPUT... -o DIR");

        options.inputs = { fileFrom (files[0]) };
        options.output = fileFrom (files[1]);
        return audioFormats::isWritableName (options.output)
                   ? juce::Result::ok()
                   : juce::Result::fail ("OUTPUT must end in " + audioFormats::writableExtensions() + ", not \"" + options.output.getFileName() + "\"");
    }

    // Paths given on the command line come before the listed ones, so both kinds may be used
    // together.
    auto paths = files;
    if (! fromList.empty())
    {
        const auto listed = readList (fromList);
        if (! listed)
            return juce::Result::fail ("cannot read the list " + juce::String (fromList == "-" ? "on standard input" : fromList));
        paths.insert (paths.end(), listed->begin(), listed->end());
    }

    // A scheduler may hand a worker an empty share of a list; that is nothing to do, not an error.
    if (paths.empty() && fromList.empty())
        return juce::Result::fail (options.analyze ? "expected at least one INPUT to measure" : "expected at least one INPUT before -o DIR");

    // -o must name a folder that already exists; it is not created.
    if (options.outputDirectory && ! options.outputDirectory->isDirectory())
        return juce::Result::fail ("cannot write into " + options.outputDirectory->getFullPathName() + ": no such folder");

    if (options.relativeTo && ! options.relativeTo->isDirectory())
        return juce::Result::fail ("--relative-to " + options.relativeTo->getFullPathName() + ": no such folder");

    for (const auto& path : paths)
        options.inputs.push_back (fileFrom (path));

    // Refused with -o even for a single input, and with more than one input in any form.
    if (options.plotFile && (options.outputDirectory || options.inputs.size() > 1))
        return juce::Result::fail ("--plot draws one file: use it with INPUT OUTPUT");

    // Refused only when several inputs each get their own makeup; one input, or an album's shared
    // makeup, fits in one state.
    if (options.saveStateFile && options.targetLufs && ! options.album && options.inputs.size() > 1)
        return juce::Result::fail ("--save-state with --target-lufs and many files: each output gets its own makeup, which one "
                                   "state cannot hold; master the files one at a time, or as one --album");

    // Catalogues repeat names (every album has its 01.flac): below --relative-to each keeps its
    // own folder, and elsewhere two of one name would be written into one file.
    std::set<juce::String> names;
    for (const auto& input : options.inputs)
    {
        // Each input must lie below --relative-to, because its output path is its path below that
        // folder.
        if (options.relativeTo && ! input.isAChildOf (*options.relativeTo))
            return juce::Result::fail (input.getFullPathName() + " is not below --relative-to " + options.relativeTo->getFullPathName());

        // Without --relative-to, outputs in -o are named by file name alone, so a repeated name is
        // refused. --analyze without -o writes no audio, so it skips this check.
        if (options.outputDirectory && ! options.relativeTo && ! names.insert (input.getFileName()).second)
            return juce::Result::fail ("two inputs are named " + input.getFileName()
                                       + ": their outputs would overwrite each other (--relative-to keeps their folders apart)");
    }

    return juce::Result::ok();
}

// Nothing the run writes may be a file it reads, or another file it writes.
juce::Result checkWhatIsWritten (const RenderOptions& options)
{
    // What the run reads: the inputs, the --state file and a --from list file. A list on standard
    // input has no file.
    auto readFiles = options.inputs;
    if (options.stateFile)
        readFiles.push_back (*options.stateFile);
    if (options.listFile)
        readFiles.push_back (*options.listFile);

    std::vector<WrittenFile> written;
    // --analyze writes no audio, so only the side files are checked against the reads.
    if (! options.analyze)
        for (const auto& input : options.inputs)
            written.push_back ({ options.isBatch() ? "the output of " + input.getFileName() + "," : juce::String ("OUTPUT"),
                                 options.outputFor (input), options.relativeTo.has_value() });
    if (options.saveStateFile)
        written.push_back ({ "--save-state", *options.saveStateFile });
    if (options.plotFile)
        written.push_back ({ "--plot", *options.plotFile });
    if (options.reportFile)
        written.push_back ({ "--report", *options.reportFile });

    return checkWrittenFiles (readFiles, written);
}
} // namespace

// Two-path form: every input maps to OUTPUT.
juce::File RenderOptions::outputFor (const juce::File& input) const
{
    if (! outputDirectory && ! analyze)
        return output;

    // Under --analyze without -o, the input itself is used. Below --relative-to, its relative path
    // goes under -o: ROOT/a/01.flac with -o OUT gives OUT/a/01.flac. Otherwise the input's file
    // name goes into -o.
    const auto named = ! outputDirectory ? input
                     : relativeTo        ? outputDirectory->getChildFile (input.getRelativePathFrom (*relativeTo))
                                         : outputDirectory->getChildFile (input.getFileName());
    // A name whose extension is not a writable container keeps its stem with .wav in place of the
    // extension.
    return audioFormats::isWritableName (named) ? named : named.withFileExtension (".wav");
}

std::optional<int> RenderOptions::parse (int argc, const char* const* argv, RenderOptions& options)
{
    CLI::App app { "Masters WAV, RF64, Wave64, AIFF, FLAC, Ogg or MP3 files through the plug-in's own processor:\n"
                   "  tavelin-render [OPTIONS] INPUT OUTPUT\n"
                   "  tavelin-render [OPTIONS] INPUT... -o DIR\n"
                   "  tavelin-render [OPTIONS] --analyze INPUT...\n"
                   "OUTPUT's extension names its container (.wav, .rf64, .w64, .aif(f), .flac); the sample format and rate\n"
                   "are the input's unless --bits or --rate say otherwise. Each output lasts as long as its input and lines up with it.\n"
                   "No input is ever written over; an existing output is replaced only by a complete new one.",
                   "tavelin-render" };
    app.set_version_flag ("--version", std::string (JucePlugin_Name " " JucePlugin_VersionString));
    app.get_formatter()->column_width (34);

    std::vector<std::string> files;
    // Every positional path lands here; takeFiles decides whether they are INPUT OUTPUT or many
    // inputs.
    app.add_option ("FILES", files, "INPUT OUTPUT, or with -o: INPUT...")->type_name ("");

    std::string outputDirectory;
    app.add_option ("-o,--output-dir", outputDirectory, "Master every INPUT into this existing folder under its own name")
        ->type_name ("DIR");

    // Each control is read as text and converted only after parsing. The option pointers are kept
    // so that --target-lufs can exclude the makeup control's option.
    std::array<std::string, controls::count> controlValues;
    std::array<CLI::Option*, controls::count> controlOptions;
    for (size_t i = 0; i < controls::count; ++i)
    {
        const auto& control = controls::table[i];
        // The placeholder shows the unit for a continuous control, and the positions or spellings
        // for a stepped one.
        controlOptions[i] = app.add_option (std::string ("--") + control.id, controlValues[i], describe (control))
                                ->type_name (! control.isStepped() ? juce::String (control.unit).toUpperCase().toStdString()
                                             : isRatio (control)   ? "1|2|3|N:1"
                                                                   : "1|2|3|TIME")
                                ->check (control.isStepped() ? stepIn (control) : numberIn (control.start, control.end))
                                ->group ("Controls");
    }

    std::string targetLufs, ceiling, blockSize, jobs;
    // The target chooses the makeup, so this option and the makeup control's option cannot be
    // given together.
    app.add_option ("--target-lufs", targetLufs,
                    "Choose the makeup (or below 0 dB a gain after the engine) so that each output's integrated loudness lands here (EBU R 128)")
        ->type_name ("LUFS")
        ->check (numberIn (quietestTargetLufs, loudestTargetLufs))
        ->excludes (controlOptions[controls::makeup]);
    std::string monoAs;
    app.add_option ("--mono-as", monoAs,
                    "How a mono file's loudness is measured: single (its one channel, as EBU R 128 measures the file) or "
                    "dual (heard on two loudspeakers, 3 LU louder); default single")
        ->type_name ("single|dual")
        ->check (CLI::IsMember ({ "single", "dual" }));
    app.add_flag ("--force", options.force, "Write even when --target-lufs is out of the makeup's reach, as near as it goes");
    app.add_option ("--max-true-peak", ceiling, "Warn when an output's true peak exceeds this; default -1")
        ->type_name ("DBTP")
        ->check (numberIn (lowestCeilingDbtp, highestCeilingDbtp));

    std::string bits, sampleRate, dither;
    app.add_option ("--bits", bits, "Sample format written: 16, 24 or 32-bit integers, or 32-bit float; default: the input's")
        ->type_name ("16|24|32|float")
        ->check (CLI::IsMember (audioFormats::sampleFormatChoices()))
        ->group ("Delivery");
    // Must be a whole number between AudioInput's lowest and highest sample rates.
    app.add_option ("--rate", sampleRate, "Sample rate written, resampled at very high quality; default: the input's")
        ->type_name ("HZ")
        ->check (numberIn (AudioInput::lowestSampleRate, AudioInput::highestSampleRate, true))
        ->group ("Delivery");
    app.add_option ("--dither", dither, "TPDF dither before rounding to integers; default: tpdf at 16 bits, none above")
        ->type_name ("none|tpdf")
        ->check (CLI::IsMember ({ "none", "tpdf" }))
        ->group ("Delivery");

    std::string stateFile, saveStateFile, plotFile;
    app.add_option ("--state", stateFile, "Start from a state saved by the plug-in (options given here win)")->type_name ("FILE");
    app.add_option ("--save-state", saveStateFile, "Save the settings used, as the plug-in saves them")->type_name ("FILE");
    app.add_option ("--plot", plotFile, "Draw input and output level over time with the gain reduction")->type_name ("PNG");
    // Must be a whole number from 1 to 65536.
    app.add_option ("--block", blockSize, "Frames per processing block; default 512")
        ->type_name ("N")
        ->check (numberIn (1, largestBlock, true));
    app.add_option ("--jobs", jobs, "Files mastered at once with -o; default: the machine's cores")
        ->type_name ("N")
        ->check (numberIn (1, mostJobs, true));
    app.add_flag ("-q,--quiet", options.quiet, "No report and no progress bar");

    std::string reportFile, fromList, relativeTo;
    app.add_flag ("--album", options.album,
                  "One makeup for every file, chosen so that their loudness together lands on --target-lufs; the files "
                  "keep their loudness differences, and none is written unless all are")
        ->group ("Releases");
    app.add_flag ("--analyze", options.analyze, "Measure the inputs and what these settings would make of them; write no audio")
        ->group ("Releases");
    app.add_option ("--report", reportFile, "Write each file's figures and outcome into this .json or .csv file")
        ->type_name ("FILE")
        ->group ("Releases");
    app.add_flag ("--strict", options.strict,
                  "Fail a file whose master passes --max-true-peak, clips, or loses metadata: it is not written (exit status 3)")
        ->group ("Releases");
    app.add_flag ("--ceiling-first", options.ceilingFirst,
                  "With --target-lufs: the level stops short of the target where the true peak, as written, would pass --max-true-peak")
        ->group ("Releases");
    app.add_option ("--from", fromList, "Read the inputs' paths from this file, one per line (- for standard input)")
        ->type_name ("LIST")
        ->group ("Releases");
    app.add_option ("--relative-to", relativeTo, "Each output keeps its input's path below this folder, under -o (folders made as needed)")
        ->type_name ("ROOT")
        ->group ("Releases");

    app.footer ("Exit status: 0 when every file was written (or measured); 3 when some file failed --strict and none failed otherwise;\n"
                "1 when some file could not be mastered; 2 when the command line was refused and nothing was done;\n"
                "128+N when ended by signal N. The first that applies of 128+N, 2, 1, 3 is the status.");

    try
    {
        // CLI11 throws CLI::Success for --help and --version, and app.exit prints the text that
        // was asked for.
        app.parse (argc, argv);
    }
    catch (const CLI::Success& success)
    {
        return app.exit (success);
    }
    catch (const CLI::ParseError& error)
    {
        // Any other parse error is a refused command line: status 2, and nothing is done.
        std::cerr << "tavelin-render: " << error.what() << " (see --help)\n";
        return 2;
    }

    for (size_t i = 0; i < controls::count; ++i)
    {
        const auto& control = controls::table[i];
        // The validators already accepted these texts, so the dereferences hold. A stepped control
        // stores its position as a double, and any other control stores its number.
        if (! controlValues[i].empty())
            options.parameters.set (control.id, control.isStepped() ? (double) *stepPosition (control, controlValues[i])
                                                                    : *numberParsing::optionValue (controlValues[i]));
    }

    if (! targetLufs.empty())
        options.targetLufs = *numberParsing::optionValue (targetLufs);

    // Only "dual" changes monoAs; "single", or no option, keeps the default.
    if (monoAs == "dual")
        options.monoAs = Loudness::MonoAs::dual;

    if (! ceiling.empty())
        options.maxTruePeakDb = *numberParsing::optionValue (ceiling);

    if (! bits.empty())
        options.bits = audioFormats::bitsFromChoice (bits);
    if (! sampleRate.empty())
        options.sampleRate = (int) *numberParsing::optionValue (sampleRate);
    // Left unset when not given, so the delivery's own default applies.
    if (! dither.empty())
        options.dither = dither == "tpdf";

    // blockSize keeps its initial value when --block is not given.
    options.blockSize = blockSize.empty() ? options.blockSize : (int) *numberParsing::optionValue (blockSize);
    // The default is hardware_concurrency clamped to 1..64; a count of 0, meaning unknown, becomes
    // 1.
    options.jobs = jobs.empty() ? (int) juce::jlimit (1u, (unsigned) mostJobs, std::thread::hardware_concurrency())
                                : (int) *numberParsing::optionValue (jobs);

    // Empty text means the option was not given.
    auto optionalFile = [] (const std::string& path) { return path.empty() ? std::nullopt : std::optional<juce::File> (fileFrom (path)); };
    options.stateFile = optionalFile (stateFile);
    options.saveStateFile = optionalFile (saveStateFile);
    options.plotFile = optionalFile (plotFile);
    options.outputDirectory = optionalFile (outputDirectory);
    options.reportFile = optionalFile (reportFile);
    options.relativeTo = optionalFile (relativeTo);
    // "-" means standard input, which has no file to keep clear of writes.
    if (! fromList.empty() && fromList != "-")
        options.listFile = fileFrom (fromList);

    // Each check runs only if the one before passed: checkWhatIsWritten and checkDeliveries both
    // need the inputs that takeFiles fills in.
    auto checked = takeFiles (options, files, fromList);
    if (checked.wasOk())
        checked = checkWhatIsWritten (options);
    if (checked.wasOk())
        checked = checkDeliveries (options);

    if (checked.failed())
    {
        std::cerr << "tavelin-render: " << checked.getErrorMessage() << "\n";
        return 2;
    }

    // Parsed and checked, so the caller goes on to run.
    return std::nullopt;
}
