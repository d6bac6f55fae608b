// Runs audio files through the plug-in's own processor, offline:
//   tavelin-render INPUT OUTPUT [options]     (tavelin-render --help lists them)
// The output lines up with the input and has its length, format, rate and bit depth.

#include "AudioInput.h"
#include "LevelPlot.h"
#include "Loudness.h"
#include "RenderOptions.h"

#include <Controls.h>
#include <PluginProcessor.h>
#include <SavedState.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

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

std::unique_ptr<AudioInput> openInput (const juce::File& input)
{
    if (! input.existsAsFile())
        fail ("cannot read " + describe (input) + ": no such file");

    auto stream = std::make_unique<juce::FileInputStream> (input);
    if (! stream->openedOk())
        fail ("cannot read " + describe (input) + ": " + stream->getStatus().getErrorMessage());

    juce::String reason;
    auto opened = AudioInput::open (std::move (stream), reason);
    if (opened == nullptr)
        fail ("cannot read " + describe (input) + ": " + reason);

    return opened;
}

juce::MemoryBlock readSavedState (const juce::File& file, const juce::Identifier& rootType)
{
    juce::MemoryBlock state;
    if (! file.loadFileAsData (state))
        fail ("cannot read the state file " + describe (file));

    // The plug-in's own reading, which ignores a block it refuses; here that is an error.
    if (state.getSize() > (size_t) std::numeric_limits<int>::max()
        || ! SavedState::read (state.getData(), (int) state.getSize(), rootType).isValid())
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
        const auto state = readSavedState (*options.stateFile, processor->parameterState.state.getType());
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
    juce::int64 clippedSamples = 0;
    float largestClippedMagnitude = 0.0f;
};

// An integer format holds nothing beyond full scale: such samples are limited here, as the
// writer would limit them, so that the report measures what the file holds, and counted.
void limitToFullScale (juce::AudioBuffer<float>& audio, RenderResult& result)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        auto* samples = audio.getWritePointer (channel);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (std::abs (samples[i]) > 1.0f)
            {
                ++result.clippedSamples;
                result.largestClippedMagnitude = juce::jmax (result.largestClippedMagnitude, std::abs (samples[i]));
                samples[i] = samples[i] > 0.0f ? 1.0f : -1.0f;
            }
    }
}

// Feeds the input and then the filters' tail through the processor, dropping the leading
// whole-sample delay so that the output lines up with the input.
RenderResult render (AudioInput& input, TavelinAudioProcessor& processor, juce::AudioFormatWriter& writer,
                     const RenderOptions& options, Loudness& inputLoudness, Loudness& outputLoudness, LevelPlot& plot)
{
    const auto& reader = input.getReader();
    const auto numChannels = (int) reader.numChannels;
    const auto length = reader.lengthInSamples;
    const auto blockSize = options.blockSize;
    const auto limitsToFullScale = ! writer.isFloatingPoint();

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
        const auto inputSamples = (int) juce::jlimit<juce::int64> (0, numSamples, length - fed);
        block.clear();
        if (inputSamples > 0 && ! input.read (block, inputSamples, fed))
            fail (describe (options.input) + " ends before the " + juce::String (length)
                  + " frames that its header promises: the file is cut short or damaged");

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
            if (limitsToFullScale)
                limitToFullScale (kept, result);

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

// The user asked for the level, so clipping is no failure; but they hear of it, with the
// makeup on the parameter's grid that would have kept every sample inside full scale.
void warnOfClipping (const RenderResult& result, float makeupDb)
{
    if (result.clippedSamples == 0)
        return;

    const auto overDb = juce::Decibels::gainToDecibels (result.largestClippedMagnitude);
    const auto safeMakeupDb = std::floor ((makeupDb - overDb) * 10.0f) / 10.0f;
    std::cerr << "tavelin-render: warning: " << result.clippedSamples << " samples clipped at full scale (up to "
              << juce::String (overDb, 2) << " dB over); ";
    if (safeMakeupDb >= 0.0f)
        std::cerr << "a makeup of " << juce::String (safeMakeupDb, 1) << " dB or less would avoid it\n";
    else
        std::cerr << "the input is too loud for these settings even without makeup\n";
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
    auto& formats = AudioInput::supportedFormats();
    auto input = openInput (options.input);
    const auto* reader = &input->getReader();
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
        result = render (*input, *processor, *writer, options, inputLoudness, outputLoudness, plot);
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

    warnOfClipping (result, processor->parameterState.getRawParameterValue (controls::table[controls::makeup].id)->load());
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
