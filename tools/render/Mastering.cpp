#include "Mastering.h"

#include "AudioFormats.h"
#include "AudioInput.h"
#include "AudioOutput.h"
#include "BroadcastChunk.h"
#include "Delivery.h"
#include "Interruption.h"
#include "LevelPlot.h"
#include "Loudness.h"
#include "ReplacingFile.h"

#include <BlockPieces.h>
#include <Controls.h>
#include <GainReduction.h>
#include <GainReductionMeter.h>
#include <SavedState.h>

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw MasteringFailure { message };
}

[[noreturn]] void refuse (const juce::String& message)
{
    throw MasteringFailure { message, true };
}

juce::String describe (const juce::File& file)
{
    return file.getFullPathName();
}

juce::String decibels (double value)
{
    return juce::String (value, 1) + " dB";
}

std::unique_ptr<AudioInput> openInput (const juce::File& input)
{
    juce::String reason;
    auto opened = AudioInput::open (input, reason);
    if (opened == nullptr)
        fail ("cannot read " + describe (input) + ": " + reason);

    return opened;
}

// Restores a state file into the settings, as the plug-in restores a saved state.
void restoreSavedState (const juce::File& file, PluginSettings& settings)
{
    // By its size first: a slip that names an audio file is not read whole to find out.
    if (const auto size = file.getSize(); size > SavedState::maxBlockBytes)
        fail (describe (file) + " is " + juce::String (size) + " bytes, more than any saved state of this plug-in ("
              + juce::String (SavedState::maxBlockBytes) + " at most): not a state file, nothing read");

    juce::MemoryBlock state;
    if (! file.loadFileAsData (state))
        fail ("cannot read the state file " + describe (file));

    // The plug-in ignores a block it refuses; here that is an error.
    if (! settings.restore (state))
        fail (describe (file) + " is not a saved state of this plug-in");
}

void setMakeup (PluginSettings& settings, double makeupDb)
{
    settings.setControl (controls::table[controls::makeup].id, makeupDb);
}

// A level on the makeup's grid, as the plug-in's makeup (0 to 24 dB) and, below its range, a
// gain after the engine.
std::pair<float, float> splitLevel (float levelDb)
{
    return { std::max (levelDb, controls::table[controls::makeup].start), std::min (levelDb, 0.0f) };
}

struct Pass
{
    Loudness* inputLoudness = nullptr;
    // Where the compressed audio goes: only measured (the loudness target's first pass), or
    // delivered into the file.
    Loudness* compressedLoudness = nullptr;
    Delivery* delivery = nullptr;
    LevelPlot* plot = nullptr;
    std::function<void (double)> progress;
    // Below the makeup's range: applied to the engine's output before anything else sees it.
    float outputGain = 1.0f;
};

juce::uint64 ditherSeed (const juce::File& input, const juce::MemoryBlock& settings, int format, double rate, float outputGainDb)
{
    // FNV-1a over the name and the settings.
    juce::uint64 hash = 0xcbf29ce484222325ULL;
    auto add = [&hash] (const void* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<const unsigned char*> (data)[i]) * 0x100000001b3ULL;
    };

    const auto name = input.getFileName().toStdString();
    add (name.data(), name.size());
    add (settings.getData(), settings.getSize());
    add (&format, sizeof (format));
    add (&rate, sizeof (rate));
    // The gain outside the settings, where there is one (the seeds without it stay as they were).
    if (outputGainDb != 0.0f)
        add (&outputGainDb, sizeof (outputGainDb));
    return hash;
}

void stopIfInterrupted()
{
    if (interruption::stopRequested())
        fail ("interrupted");
}

// Runs a block through the engine as the plug-in does a host's block: with the settings taken
// at its start, in pieces when it is longer than the engine takes at once, and the deepest
// reduction of its pieces shown once.
void processAsHostBlock (CompressionEngine& engine, const CompressionEngine::Controls& controls, juce::AudioBuffer<float>& block,
                         int pieceSize, GainReductionMeter& meter)
{
    engine.takeControls (controls);
    const auto mono = block.getNumChannels() == 1;
    std::optional<float> deepest;
    forEachPiece (block, (size_t) pieceSize, [&] (juce::dsp::AudioBlock<float> piece)
                  { deepest = gainReduction::deeper (deepest, engine.process (piece, mono, true)); });
    meter.show (deepest);
}

// Feeds the input and then the filters' tail through the engine, dropping the leading
// whole-sample delay so that the output lines up with the input, and hands the output to the
// pass: measured always, written when the pass has a writer.
void render (AudioInput& input, MasteringChain& chain, int blockSize, const juce::File& source, Pass& pass, MasteringResult& result)
{
    const auto numChannels = input.getNumChannels();
    const auto sampleRate = input.getSampleRate();
    auto& engine = chain.engine;

    // The report's gain reduction, from the cells' own gains sample by sample; the engine lets
    // go of the tally however the pass ends.
    GainReductionTally reductions;
    engine.tallyGainReduction (&reductions);
    const std::unique_ptr<CompressionEngine, void (*) (CompressionEngine*)> untally (&engine, [] (CompressionEngine* e)
                                                                                       { e->tallyGainReduction (nullptr); });
    const auto pieceSize = std::min (blockSize, CompressionEngine::largestBlockSize);
    engine.prepare (sampleRate, pieceSize);
    const auto controls = chain.settings.engineControls();
    // The plot shows what the plug-in's meter would, decay included.
    std::atomic<float> reduction { 0.0f };
    GainReductionMeter meter { reduction };

    const auto latency = engine.getLatencyInSamples();
    const auto delay = (juce::int64) std::floor (latency);
    result.fractionalDelay = latency - (float) delay;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::int64 fed = 0, framesRead = 0, tailLeft = delay;
    auto inputEnded = false;

    for (;;)
    {
        stopIfInterrupted();
        block.clear();
        auto inputSamples = 0;
        if (! inputEnded)
        {
            inputSamples = input.read (block, blockSize);
            if (inputSamples < 0)
                fail ("cannot read " + describe (source) + ": " + input.getError());

            framesRead += inputSamples;
            inputEnded = inputSamples < blockSize;
        }

        const auto tailSamples = inputEnded ? (int) std::min<juce::int64> (blockSize - inputSamples, tailLeft) : 0;
        tailLeft -= tailSamples;
        const auto numSamples = inputSamples + tailSamples;
        if (numSamples == 0)
            break;

        const auto inputPeak = inputSamples > 0 ? block.getMagnitude (0, inputSamples) : 0.0f;
        if (inputSamples > 0 && pass.inputLoudness != nullptr)
            pass.inputLoudness->add (block, inputSamples);

        // Only what is fed: past the end the chain would measure silence nobody asked for.
        juce::AudioBuffer<float> fedBlock (block.getArrayOfWritePointers(), numChannels, 0, numSamples);
        processAsHostBlock (engine, controls, fedBlock, pieceSize, meter);

        // The first `delay` samples that come out belong before the input's start.
        const auto skip = (int) juce::jlimit<juce::int64> (0, numSamples, delay - fed);
        const auto keep = numSamples - skip;
        fed += numSamples;
        if (keep > 0)
        {
            juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), numChannels, skip, keep);
            if (pass.outputGain != 1.0f)
                kept.applyGain (pass.outputGain);
            if (pass.plot != nullptr)
                pass.plot->add (inputPeak, kept.getMagnitude (0, keep), reduction.load(), keep);

            if (pass.compressedLoudness != nullptr)
                pass.compressedLoudness->add (kept, keep);

            if (pass.delivery != nullptr)
                pass.delivery->add (kept, keep);
        }

        pass.progress (input.getFractionRead());
    }

    if (const auto problem = input.finish(); problem.isNotEmpty())
        fail ("cannot read " + describe (source) + ": " + problem);

    if (pass.delivery != nullptr)
        pass.delivery->finish (framesRead);

    result.inputSeconds = (double) framesRead / sampleRate;
    result.deepestReductionDb = reductions.deepestDb();
    result.averageReductionDb = reductions.averageDb();
}

// Whatever the output cannot hold of what the input said, in one line: never dropped silently.
void tellNotCarried (std::vector<std::string> notCarried, const std::vector<std::string>& refused, int format, MasteringResult& result)
{
    notCarried.insert (notCarried.end(), refused.begin(), refused.end());
    if (notCarried.empty())
        return;

    for (const auto& part : notCarried)
        result.notCarried.add (juce::String::fromUTF8 (part.c_str()));
    const auto warning = "not carried into the " + audioFormats::describe (format) + ": " + result.notCarried.joinIntoString (", ");
    result.warnings.add (warning);
    result.faults.add (warning);
}

// The output's sample format, rate and dither, or a refusal before any audio is read.
struct DeliveryPlan
{
    int format;
    double sampleRate;
    int bits; // 0 for float
    bool dither;

    // What rounding (half a step) and dither (up to one more) may add to the true peak, as a
    // fraction of full scale: the meter's interpolation makes more of an error than its size.
    double roundingHeadroom() const
    {
        return bits == 0 ? 0.0 : TruePeakMeter::errorGain() * (0.5 + (dither ? 1.0 : 0.0)) / std::ldexp (1.0, bits - 1);
    }
};

DeliveryPlan planDelivery (const RenderOptions& options, AudioInput& input, const juce::File& output)
{
    const auto numChannels = input.getNumChannels();
    const auto sampleRate = input.getSampleRate();
    const auto outputRate = options.sampleRate ? (double) *options.sampleRate : sampleRate;

    std::optional<juce::int64> outputBytes;
    if (const auto promised = input.getPromisedFrames())
        outputBytes = Delivery::outputFrames (*promised, sampleRate, outputRate) * numChannels
                    * audioFormats::bytesPerWrittenSample (input.getFormat(), options.bits);

    juce::String refusal;
    const auto format = audioFormats::outputFormat (input.getFormat(), output, options.bits, numChannels, outputBytes, refusal);
    if (! format)
        refuse (refusal);

    const auto bits = audioFormats::isInteger (*format) ? audioFormats::bitsPerSample (*format) : 0;
    return { *format, outputRate, bits, bits > 0 && options.dither.value_or (bits <= 16) };
}

// The folders on the way to an output below --relative-to's; another worker may be making
// the same ones at the same moment.
void makeFoldersFor (const juce::File& output)
{
    std::error_code error;
    std::filesystem::create_directories (output.getParentDirectory().getFullPathName().toStdString(), error);
    if (error)
        fail ("cannot make the folder " + describe (output.getParentDirectory()) + ": " + juce::String (error.message()));
}

// A pass over a file: the input opened and what it will be delivered as, or a refusal.
std::pair<std::unique_ptr<AudioInput>, DeliveryPlan> beginPass (const RenderOptions& options, const juce::File& inputFile,
                                                                const juce::File& outputFile)
{
    stopIfInterrupted();
    auto input = openInput (inputFile);
    const auto plan = planDelivery (options, *input, outputFile);
    return { std::move (input), plan };
}

// The user asked for the level, so clipping is no failure; but they hear of it, with the
// makeup on the parameter's grid that would have kept every sample inside full scale.
void warnOfClipping (MasteringResult& result)
{
    if (result.clippedSamples == 0)
        return;

    const auto interval = controls::table[controls::makeup].interval;
    const auto overDb = juce::Decibels::gainToDecibels (result.largestOverload);
    const auto safeMakeupDb = std::floor ((result.makeupDb + result.outputGainDb - overDb) / interval) * interval;
    auto warning = juce::String (result.clippedSamples) + " samples clipped at full scale (up to " + juce::String (overDb, 2) + " dB over); ";
    if (safeMakeupDb >= 0.0f)
        warning << "a makeup of " << juce::String (safeMakeupDb, 1) << " dB or less would avoid it";
    else
        warning << "the input is too loud for these settings even without makeup";

    result.warnings.add (warning);
    result.faults.add (warning);
}

// Figures in hundredths, and an excess too small for them said as such, so that the warning
// never shows a peak at or under the ceiling.
void warnOfTruePeak (MasteringResult& result, double ceilingDbtp)
{
    const auto overDb = result.outputTruePeakDbtp - ceilingDbtp;
    if (overDb <= 0.0)
        return;

    constexpr int places = 2;
    const auto shownOver = std::round (overDb * 100.0) / 100.0;
    const auto by = shownOver > 0.0 ? juce::String (shownOver, places) + " dB" : juce::String ("less than 0.01 dB");
    const auto warning = "true peak " + juce::String (result.outputTruePeakDbtp, places) + " dBTP is over the "
                         + juce::String (ceilingDbtp, places) + " dBTP ceiling by " + by + ": lower the level or the target by as much";
    result.warnings.add (warning);
    result.faults.add (warning);
}
} // namespace

std::unique_ptr<MasteringChain> createChain (const RenderOptions& options)
{
    auto chain = std::make_unique<MasteringChain>();

    if (options.stateFile)
        restoreSavedState (*options.stateFile, chain->settings);

    for (const auto& parameter : options.parameters)
        chain->settings.setControl (parameter.name.toString(), parameter.value);

    return chain;
}

CompressedMeasurement measureCompressed (const RenderOptions& options, MasteringChain& chain, const juce::File& inputFile,
                                         const juce::File& outputFile, const PassProgress& progress)
{
    auto [input, plan] = beginPass (options, inputFile, outputFile);
    const auto numChannels = input->getNumChannels();
    const auto sampleRate = input->getSampleRate();

    auto compressed = std::make_shared<Loudness> (numChannels, sampleRate, options.monoAs, Loudness::Measures::integratedOnly);
    // A ceiling holds for the output as delivered: the true peak after resampling.
    std::optional<Loudness> delivered;
    std::optional<Delivery> delivery;
    if (options.ceilingFirst)
    {
        delivered.emplace (numChannels, plan.sampleRate, options.monoAs, Loudness::Measures::truePeakOnly);
        delivery.emplace (nullptr, *delivered, sampleRate, plan.sampleRate, numChannels);
    }

    Pass measuring { nullptr, compressed.get(), delivery ? &*delivery : nullptr, nullptr, progress };
    setMakeup (chain.settings, 0.0);
    MasteringResult figures;
    render (*input, chain, options.blockSize, inputFile, measuring, figures);

    CompressedMeasurement measured { compressed, std::nullopt, plan.roundingHeadroom() };
    if (delivered)
        measured.deliveredTruePeakDbtp = delivered->truePeakDbtp();
    return measured;
}

// The makeup and the gain after it come after the compressor, so the output's loudness moves
// with them one to one: the loudness of the compressed signal without makeup gives the level
// that lands on the target, on the makeup's grid. Below 0 dB the gain after the engine takes
// over, so only the makeup's top limits it.
TargetLevel levelForTarget (const juce::String& what, double targetLufs, double compressedLufs, bool force, juce::StringArray& warnings)
{
    if (! std::isfinite (compressedLufs))
        refuse (what + " has no measurable loudness (silent or too short): no level can reach " + juce::String (targetLufs, 1) + " LUFS");

    const auto& makeup = controls::table[controls::makeup];
    const auto wanted = std::round ((targetLufs - compressedLufs) / makeup.interval) * makeup.interval;
    // The grid's products miss the range's top by a rounding error; half a step beyond is far.
    if (wanted < makeup.end + makeup.interval / 2.0)
        return { (float) std::min (wanted, (double) makeup.end), std::nullopt };

    const auto missedDb = wanted - makeup.end;
    const auto problem = "cannot reach " + juce::String (targetLufs, 1) + " LUFS: these settings give "
                         + juce::String (compressedLufs, 1) + " LUFS before makeup, which would need " + decibels (wanted)
                         + " of makeup, " + decibels (missedDb) + " more than the makeup's range (up to "
                         + juce::String (makeup.end, 0) + " dB) allows";
    if (! force)
        refuse (what + ": " + problem + "; nothing written (--force writes it as near as it goes)");

    warnings.add (problem + "; written with " + decibels (makeup.end) + " of makeup, missing the target by " + decibels (missedDb));
    return { makeup.end, missedDb };
}

// The true peak moves with the level one to one as well; what rounding and dither may add is
// kept free, so that the peak holds as written.
float levelUnderCeiling (const CompressedMeasurement& measured, double ceilingDbtp)
{
    // A hair off the allowance, so that the float gains' own rounding cannot pass it.
    constexpr double allowanceSlackDb = 1.0e-4;
    const auto& makeup = controls::table[controls::makeup];
    const auto peak = std::pow (10.0, measured.deliveredTruePeakDbtp.value_or (-HUGE_VAL) / 20.0);
    const auto room = std::pow (10.0, ceilingDbtp / 20.0) - measured.roundingHeadroom;
    if (peak <= 0.0)
        return makeup.end;
    if (room <= 0.0)
        refuse ("a true peak under " + juce::String (ceilingDbtp, 2) + " dBTP cannot be kept at this bit depth: rounding alone may pass it");

    const auto allowedDb = 20.0 * std::log10 (room / peak) - allowanceSlackDb;
    const auto onGrid = std::floor (allowedDb / makeup.interval) * makeup.interval;
    return (float) std::min ((double) makeup.end, onGrid);
}

void PendingMaster::commit()
{
    if (file != nullptr)
        file->commit();

    if (plotFile)
        ReplacingFile::replace (*plotFile, plot.getData(), plot.getSize());
}

PendingMaster master (const RenderOptions& options, MasteringChain& chain, const juce::File& inputFile,
                      const juce::File& outputFile, std::optional<float> levelDb, bool writeFile, const PassProgress& progress)
{
    auto [input, plan] = beginPass (options, inputFile, outputFile);
    const auto numChannels = input->getNumChannels();
    const auto sampleRate = input->getSampleRate();

    PendingMaster pending;
    auto& result = pending.result;
    if (levelDb)
    {
        const auto [makeupDb, outputGainDb] = splitLevel (*levelDb);
        setMakeup (chain.settings, makeupDb);
        result.outputGainDb = outputGainDb;
    }

    const auto started = std::chrono::steady_clock::now();
    result.makeupDb = chain.settings.getControl (controls::table[controls::makeup].id);
    result.engineSettings = engineSettingsUsed (chain.settings, numChannels == 1);
    // The settings that make this output, the chosen makeup among them.
    result.state = chain.settings.save();

    result.container = audioFormats::containerName (plan.format);
    result.bits = plan.bits;
    result.sampleRate = (int) plan.sampleRate;
    result.dithered = plan.dither;
    result.written = audioFormats::describe (plan.format) + ", " + juce::String (result.sampleRate) + " Hz"
                   + (plan.bits == 0 ? "" : plan.dither ? ", TPDF dither" : ", no dither");

    auto metadata = input->getMetadata();
    const auto rateRatio = plan.sampleRate / sampleRate;
    metadata.dropPositionsBeyond (input->getPromisedFrames(), rateRatio);
    metadata.rescalePositions (rateRatio);
    auto notCarried = metadata.notCarriedBy (plan.format);
    juce::String historyShortened;
    const auto withBroadcastChunk = broadcastChunk::takeOver (metadata, plan.format, plan.sampleRate, numChannels, historyShortened);
    if (historyShortened.isNotEmpty())
        result.warnings.add (historyShortened);

    auto inputLoudness = std::make_shared<Loudness> (numChannels, sampleRate, options.monoAs);
    auto outputLoudness = std::make_shared<Loudness> (numChannels, plan.sampleRate, options.monoAs);
    std::optional<LevelPlot> plot;
    if (options.plotFile)
        plot.emplace (sampleRate);

    if (writeFile && options.relativeTo)
        makeFoldersFor (outputFile);
    if (writeFile)
        pending.file = std::make_unique<ReplacingFile> (outputFile);

    // Seeded from the file's name and everything that shapes its samples, so that a batch
    // writes what single runs write and a repeated run the same bytes.
    const AudioOutput::Settings settings { plan.format, numChannels, plan.sampleRate, plan.dither,
                                           ditherSeed (inputFile, result.state, plan.format, plan.sampleRate, result.outputGainDb),
                                           audioFormats::namesPlainWav (outputFile) };
    AudioOutput writer (pending.file.get(), outputFile, settings, metadata);
    Delivery delivery (&writer, *outputLoudness, sampleRate, plan.sampleRate, numChannels);
    Pass writing { inputLoudness.get(), nullptr, &delivery, plot ? &*plot : nullptr, progress,
                   juce::Decibels::decibelsToGain (result.outputGainDb, -HUGE_VALF) };
    render (*input, chain, options.blockSize, inputFile, writing, result);
    writer.close();
    tellNotCarried (notCarried, writer.getRefusedMetadata(), plan.format, result);
    if (withBroadcastChunk && pending.file != nullptr)
        broadcastChunk::writeLoudness (*pending.file, outputFile, *outputLoudness);
    result.clippedSamples = writer.getClippedSamples();
    result.largestOverload = writer.getLargestOverload();

    if (plot)
    {
        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (plot->draw(), png))
            fail ("cannot draw " + describe (*options.plotFile));
        pending.plotFile = options.plotFile;
        pending.plot = png.getMemoryBlock();
    }

    result.processingSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.inputLufs = inputLoudness->integratedLufs();
    result.outputLufs = outputLoudness->integratedLufs();
    result.inputRangeLu = inputLoudness->rangeLu();
    result.outputRangeLu = outputLoudness->rangeLu();
    result.inputTruePeakDbtp = inputLoudness->truePeakDbtp();
    result.outputTruePeakDbtp = outputLoudness->truePeakDbtp();
    result.inputSamplePeakDbfs = inputLoudness->samplePeakDbfs();
    result.outputSamplePeakDbfs = outputLoudness->samplePeakDbfs();
    result.inputLoudness = std::move (inputLoudness);
    result.outputLoudness = std::move (outputLoudness);

    warnOfClipping (result);
    warnOfTruePeak (result, options.maxTruePeakDb);
    return pending;
}
