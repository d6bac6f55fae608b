// Runs audio files through the plug-in's own processor, offline:
//   tavelin-render INPUT OUTPUT [options]     (tavelin-render --help lists them)
// The output lines up with the input and has its length, format, rate and bit depth.

#include "LevelPlot.h"
#include "Loudness.h"
#include "RenderOptions.h"

#include <PluginProcessor.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace
{
struct Failure
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message)
{
    throw Failure { message };
}

juce::String describe (const juce::File& file)
{
    return file.getFullPathName();
}

void registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& input)
{
    if (! input.existsAsFile())
        fail ("cannot read " + describe (input) + ": no such file");

    auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (input));
    if (reader == nullptr)
        fail ("cannot read " + describe (input) + ": not a WAV, AIFF or FLAC file, or unreadable");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (describe (input) + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported");

    if (reader->lengthInSamples <= 0)
        fail (describe (input) + " holds no audio");

    return reader;
}

juce::MemoryBlock readSavedState (const juce::File& file)
{
    juce::MemoryBlock state;
    if (! file.loadFileAsData (state))
        fail ("cannot read the state file " + describe (file));

    // The same test the plug-in makes, which ignores a bad block silently; here it is an error.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || ! xml->hasTagName ("Parameters"))
        fail (describe (file) + " is not a saved state of this plug-in");

    return state;
}

// Writes into a temporary file beside the target and renames it only once all went well,
// so that a failure leaves nothing half-written.
void writeAtomically (const juce::File& target, const std::function<bool (const juce::File&)>& write)
{
    juce::TemporaryFile temporary (target);
    if (! write (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot write " + describe (target));
}

void writeAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
{
    writeAtomically (target, [&write] (const juce::File& file)
    {
        juce::FileOutputStream stream (file);
        return stream.openedOk() && write (stream) && stream.getStatus().wasOk();
    });
}

std::unique_ptr<TavelinAudioProcessor> createProcessor (const RenderOptions& options, int numChannels)
{
    auto processor = std::make_unique<TavelinAudioProcessor>();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor->setBusesLayout ({ { set }, { set } });

    if (options.stateFile)
    {
        const auto state = readSavedState (*options.stateFile);
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& parameter : options.parameters)
        if (auto* target = processor->parameterState.getParameter (parameter.name.toString()))
            target->setValueNotifyingHost (target->convertTo0to1 ((float) (double) parameter.value));

    return processor;
}

class ProgressBar
{
public:
    ProgressBar (bool show) : visible (show) {}

    ~ProgressBar()
    {
        if (visible && shown >= 0)
            std::fprintf (stderr, "\r%60s\r", "");
    }

    void update (double fraction)
    {
        const auto percent = (int) (fraction * 100.0);
        if (! visible || percent == shown)
            return;

        shown = percent;
        constexpr int barWidth = 40;
        const auto filled = percent * barWidth / 100;
        std::fprintf (stderr, "\rRendering [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (barWidth - filled), '.').c_str(), percent);
        std::fflush (stderr);
    }

private:
    bool visible;
    int shown = -1;
};

struct RenderResult
{
    double inputSeconds = 0.0, processingSeconds = 0.0;
    float deepestReductionDb = 0.0f, averageReductionDb = 0.0f, fractionalDelay = 0.0f;
};

// Feeds the input and then the filters' tail through the processor, dropping the leading
// whole-sample delay so that the output lines up with the input.
RenderResult render (juce::AudioFormatReader& reader, TavelinAudioProcessor& processor, juce::AudioFormatWriter& writer,
                     const RenderOptions& options, Loudness& inputLoudness, Loudness& outputLoudness, LevelPlot& plot)
{
    const auto numChannels = (int) reader.numChannels;
    const auto length = reader.lengthInSamples;
    const auto blockSize = options.blockSize;

    processor.setRateAndBufferSizeDetails (reader.sampleRate, blockSize);
    processor.prepareToPlay (reader.sampleRate, blockSize);

    const auto latency = processor.getFilterLatencyInSamples();
    const auto delay = (juce::int64) std::floor (latency);

    RenderResult result;
    result.inputSeconds = (double) length / reader.sampleRate;
    result.fractionalDelay = latency - (float) delay;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (! options.quiet && isatty (STDERR_FILENO) != 0 && result.inputSeconds > 5.0);
    double reductionSum = 0.0;
    juce::int64 reductionBlocks = 0;

    const auto started = std::chrono::steady_clock::now();
    for (juce::int64 fed = 0; fed < length + delay; fed += blockSize)
    {
        const auto numSamples = (int) std::min<juce::int64> (blockSize, length + delay - fed);
        block.clear();
        if (fed < length)
            reader.read (&block, 0, (int) std::min<juce::int64> (numSamples, length - fed), fed, true, true);

        const auto inputSamples = (int) juce::jlimit<juce::int64> (0, numSamples, length - fed);
        const auto inputPeak = inputSamples > 0 ? block.getMagnitude (0, inputSamples) : 0.0f;
        if (inputSamples > 0)
            inputLoudness.add (block, inputSamples);

        processor.processBlock (block, midi);
        const auto reduction = processor.gainReductionDb.load();
        result.deepestReductionDb = juce::jmin (result.deepestReductionDb, reduction);
        reductionSum += reduction;
        ++reductionBlocks;

        // The first `delay` samples that come out belong before the input's start.
        const auto skip = (int) juce::jlimit<juce::int64> (0, numSamples, delay - fed);
        const auto keep = numSamples - skip;
        if (keep > 0)
        {
            juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), numChannels, skip, keep);
            if (! writer.writeFromAudioSampleBuffer (kept, 0, keep))
                fail ("cannot write " + describe (options.output));

            outputLoudness.add (kept, keep);
            plot.add (inputPeak, kept.getMagnitude (0, keep), reduction, keep);
        }

        progress.update ((double) (fed + numSamples) / (double) (length + delay));
    }

    result.processingSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.averageReductionDb = reductionBlocks > 0 ? (float) (reductionSum / (double) reductionBlocks) : 0.0f;
    return result;
}

void printReport (const RenderOptions& options, const RenderResult& result, const Loudness& input, const Loudness& output)
{
    auto line = [] (const char* label, double in, double out, const char* unit)
    {
        std::printf ("  %-18s %8.1f  ->  %8.1f %s\n", label, in, out, unit);
    };

    std::printf ("%s -> %s\n", options.input.getFileName().toRawUTF8(), options.output.getFileName().toRawUTF8());
    line ("Integrated loudness", input.integratedLufs(), output.integratedLufs(), "LUFS");
    line ("Loudness range", input.rangeLu(), output.rangeLu(), "LU");
    line ("True peak", input.truePeakDbtp(), output.truePeakDbtp(), "dBTP");
    std::printf ("  Gain reduction     deepest %.1f dB, average %.1f dB (as the meter shows it)\n",
                 (double) result.deepestReductionDb, (double) result.averageReductionDb);
    std::printf ("  Alignment          output lines up with the input to within %.3f samples (the filters' fractional delay)\n",
                 (double) result.fractionalDelay);
    std::printf ("  Speed              %.1f s of audio in %.2f s: %.1f times realtime\n", result.inputSeconds,
                 result.processingSeconds, result.inputSeconds / juce::jmax (1.0e-9, result.processingSeconds));
}

int run (const RenderOptions& options)
{
    juce::AudioFormatManager formats;
    registerFormats (formats);

    auto reader = openInput (formats, options.input);
    auto* format = formats.findFormatForFileExtension (options.input.getFileExtension());
    if (format == nullptr || format->getFormatName() != reader->getFormatName())
        fail ("cannot tell the format of " + describe (options.input) + " from its name");

    if (formats.findFormatForFileExtension (options.output.getFileExtension()) != format)
        fail ("OUTPUT must be a " + format->getFormatName() + " file like the input (" + format->getFileExtensions().joinIntoString (", ") + ")");

    if (! options.output.getParentDirectory().isDirectory())
        fail ("cannot write " + describe (options.output) + ": no such directory");

    auto processor = createProcessor (options, (int) reader->numChannels);

    if (options.saveStateFile)
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        writeAtomically (*options.saveStateFile, std::function<bool (juce::OutputStream&)> ([&state] (juce::OutputStream& out)
        {
            return out.write (state.getData(), state.getSize());
        }));
    }

    Loudness inputLoudness ((int) reader->numChannels, reader->sampleRate);
    Loudness outputLoudness ((int) reader->numChannels, reader->sampleRate);
    LevelPlot plot (reader->sampleRate);
    RenderResult result;

    writeAtomically (options.output, [&] (const juce::File& file)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (! stream->openedOk())
            return false;

        // The writer takes the stream over when it is created.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), reader->sampleRate, reader->numChannels,
                                                                                 (int) reader->bitsPerSample, reader->metadataValues, 0));
        if (writer == nullptr)
            fail ("cannot write " + juce::String (reader->bitsPerSample) + "-bit " + format->getFormatName() + " to " + describe (options.output));

        stream.release();
        result = render (*reader, *processor, *writer, options, inputLoudness, outputLoudness, plot);
        writer.reset();
        return true;
    });

    if (options.plotFile)
        writeAtomically (*options.plotFile, std::function<bool (juce::OutputStream&)> ([&plot] (juce::OutputStream& out)
        {
            return juce::PNGImageFormat().writeImageToStream (plot.draw(), out);
        }));

    if (! options.quiet)
        printReport (options, result, inputLoudness, outputLoudness);

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty() || arguments.contains ("--help") || arguments.contains ("-h"))
    {
        std::cout << RenderOptions::usage() << "\n";
        return arguments.isEmpty() ? 2 : 0;
    }

    RenderOptions options;
    if (const auto parsed = RenderOptions::parse (arguments, options); parsed.failed())
    {
        std::cerr << "tavelin-render: " << parsed.getErrorMessage() << "\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        return run (options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "tavelin-render: " << failure.message << "\n";
        return 1;
    }
}
