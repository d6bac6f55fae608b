// What the plug-in costs: realtime factor and time per host sample at the common rates and
// block sizes, for default and heavy settings and for a threshold that moves at every block
// (so that every block glides), each beside the plain framework chain measured in the same
// run, with the share of the plug-in's time that its oversampler's filters take, timed on their
// own; and the memory one prepared instance holds.
//
//   tavelin_bench [--sse2] [benchmark options...]
// --sse2 runs the SSE2 forms of the vectorised loops even where the processor has AVX2.

#include <ReferenceChain.h>

#include <InstructionSet.h>
#include <PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <cstring>
#include <malloc.h>

//==============================================================================
namespace
{
using Material = juce::AudioBuffer<float> (*) (double sampleRate, int numSamples);

// Program material: a loud drum-like pulse over a steady tone, in stereo.
juce::AudioBuffer<float> programMaterial (double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    juce::Random random (7);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto pulse = (float) std::exp (-std::fmod (t, 0.5) * 12.0) * (random.nextFloat() - 0.5f);
        const auto tone = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * t);
        audio.setSample (0, i, tone + pulse);
        audio.setSample (1, i, 0.8f * tone - pulse);
    }

    return audio;
}

// Noise at -12 dBFS RMS on both channels, independent: far enough above a -24 dB threshold
// that every group of every block is compressed, the gain stage's worst case.
juce::AudioBuffer<float> loudNoise (double, int numSamples)
{
    // Uniform noise in [-a, a] has an RMS of a / sqrt (3).
    const auto peak = juce::Decibels::decibelsToGain (-12.0f) * std::sqrt (3.0f);
    juce::AudioBuffer<float> audio (2, numSamples);
    juce::Random random (11);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (channel, i, peak * (2.0f * random.nextFloat() - 1.0f));

    return audio;
}

struct Setting
{
    const char* name;
    ReferenceChain::Settings chain;
    float ratioStep, attackStep, releaseStep;
    Material material;
    // The threshold a host moves to at every other block, and back, so that every block glides.
    std::optional<float> movingThresholdDb = std::nullopt;
};

const Setting settings[] = {
    { "default", { { 0.0f, 1.3f, 3.0f, 30.0f }, 0.0f }, 1.0f, 2.0f, 2.0f, programMaterial },
    { "heavy", { { -24.0f, 3.0f, 0.3f, 300.0f }, 0.0f }, 2.0f, 1.0f, 3.0f, programMaterial },
    { "always-above", { { -24.0f, 9.0f, 0.3f, 300.0f }, 0.0f }, 3.0f, 1.0f, 3.0f, loudNoise },
    { "gliding", { { -24.0f, 3.0f, 0.3f, 300.0f }, 0.0f }, 2.0f, 1.0f, 3.0f, programMaterial, -18.0f },
};

const double sampleRates[] = { 44100.0, 48000.0, 96000.0 };
const int blockSizes[] = { 64, 512, 2048 };

void setCounters (benchmark::State& state, double sampleRate, int blockSize)
{
    const auto audioSecondsPerBlock = (double) blockSize / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (audioSecondsPerBlock, benchmark::Counter::kIsIterationInvariantRate);
    // Inverted rate: seconds per host sample.
    state.counters["s_per_sample"] = benchmark::Counter ((double) blockSize, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}

void pluginChain (benchmark::State& state, double sampleRate, int blockSize, Setting setting)
{
    TavelinAudioProcessor processor;
    auto set = [&processor] (const char* id, float value)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set ("threshold", setting.chain.cells.thresholdDb);
    set ("ratio", setting.ratioStep);
    set ("attack", setting.attackStep);
    set ("release", setting.releaseStep);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto source = setting.material (sampleRate, blockSize * 64);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    auto moved = false;

    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, source, channel, position, blockSize);

        if (setting.movingThresholdDb)
            set ("threshold", (moved = ! moved) ? *setting.movingThresholdDb : setting.chain.cells.thresholdDb);

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % source.getNumSamples();
    }

    setCounters (state, sampleRate, blockSize);
}

void referenceChain (benchmark::State& state, double sampleRate, int blockSize, Setting setting)
{
    ReferenceChain chain;
    chain.prepare (sampleRate, blockSize);

    const auto source = setting.material (sampleRate, blockSize * 64);
    juce::AudioBuffer<float> block (2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, source, channel, position, blockSize);

        chain.process (block, setting.chain);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % source.getNumSamples();
    }

    setCounters (state, sampleRate, blockSize);
}

// The oversampler alone as the processor runs it: up, then down from the raised block as it
// came out. The filters' cost depends on the block size alone, not on the settings.
void filtersOnly (benchmark::State& state, double sampleRate, int blockSize)
{
    const juce::ScopedNoDenormals noDenormals;
    HalfBandOversampler oversampler (2);
    oversampler.initProcessing ((size_t) blockSize);

    const auto source = programMaterial (sampleRate, blockSize * 64);
    juce::AudioBuffer<float> block (2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, source, channel, position, blockSize);

        juce::dsp::AudioBlock<float> hostBlock (block);
        benchmark::DoNotOptimize (oversampler.processSamplesUp (hostBlock).getChannelPointer (0));
        oversampler.processSamplesDown (hostBlock);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % source.getNumSamples();
    }

    setCounters (state, sampleRate, blockSize);
}

juce::String rateAndBlock (double sampleRate, int blockSize)
{
    return juce::String (sampleRate / 1000.0, 1) + "kHz/" + juce::String (blockSize);
}

juce::String caseName (const Setting& setting, double sampleRate, int blockSize)
{
    return juce::String (setting.name) + "/" + rateAndBlock (sampleRate, blockSize);
}

// Collects the runs so that the plug-in can be set beside the reference at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                results[run.benchmark_name()] = { run.GetAdjustedCPUTime(), run.counters.at ("realtime_x").value,
                                                  run.counters.at ("s_per_sample").value * 1.0e9 };
    }

    // Per case: the plug-in's time per stereo frame, its ratio to the reference's in this
    // run, and the share of it that the filters took when timed alone at the same rate and
    // block size.
    void printSummary() const
    {
        std::cout << "\n| setting | rate | block | plug-in realtime x | plug-in ns/frame | reference realtime x | plug-in / reference | filters ns/frame | filters' share |\n"
                  << "|---|---|---|---|---|---|---|---|---|\n" << std::fixed;

        for (const auto& setting : settings)
            for (const auto sampleRate : sampleRates)
                for (const auto blockSize : blockSizes)
                {
                    const auto name = caseName (setting, sampleRate, blockSize);
                    const auto plugin = results.find (("plugin/" + name).toStdString());
                    const auto reference = results.find (("reference/" + name).toStdString());
                    if (plugin == results.end() || reference == results.end())
                        continue;

                    std::cout << "| " << setting.name << " | " << std::setprecision (1) << sampleRate / 1000.0 << " kHz | "
                              << blockSize << " | " << plugin->second.realtime << " | " << std::setprecision (2)
                              << plugin->second.nsPerSample << " | " << std::setprecision (1) << reference->second.realtime
                              << " | " << std::setprecision (3) << plugin->second.cpuTime / reference->second.cpuTime << " | ";

                    const auto filters = results.find (("filters/" + rateAndBlock (sampleRate, blockSize)).toStdString());
                    if (filters != results.end())
                        std::cout << std::setprecision (2) << filters->second.nsPerSample << " | " << std::setprecision (0)
                                  << 100.0 * filters->second.cpuTime / plugin->second.cpuTime << " % |\n";
                    else
                        std::cout << "- | - |\n";
                }
    }

private:
    struct Result
    {
        double cpuTime, realtime, nsPerSample;
    };

    std::map<std::string, Result> results;
};

// Heap in use, whether taken with operator new or, as the framework's buffers do, malloc.
long long heapInUse()
{
    const auto info = mallinfo2();
    return (long long) (info.uordblks + info.hblkhd);
}

void printInstanceMemory()
{
    for (const auto blockSize : blockSizes)
    {
        const auto before = heapInUse();
        auto processor = std::make_unique<TavelinAudioProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, blockSize);
        processor->prepareToPlay (48000.0, blockSize);
        std::cout << "Memory held by one instance prepared for " << blockSize << "-sample blocks: "
                  << (heapInUse() - before) / 1024 << " KiB\n";
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;

    // Taken out before the benchmark library reads the rest.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--sse2") == 0)
        {
            InstructionSet::forceSse2ForTesting (true);
            std::copy (argv + i + 1, argv + argc, argv + i);
            --argc;
            --i;
        }

    std::cout << "Vector instructions: " << (InstructionSet::chosen() == InstructionSet::Kind::avx2 ? "AVX2" : "SSE2") << "\n";

    for (const auto& setting : settings)
        for (const auto sampleRate : sampleRates)
            for (const auto blockSize : blockSizes)
            {
                const auto name = caseName (setting, sampleRate, blockSize);
                benchmark::RegisterBenchmark (("plugin/" + name).toRawUTF8(), pluginChain, sampleRate, blockSize, setting);
                benchmark::RegisterBenchmark (("reference/" + name).toRawUTF8(), referenceChain, sampleRate, blockSize, setting);
            }

    for (const auto sampleRate : sampleRates)
        for (const auto blockSize : blockSizes)
            benchmark::RegisterBenchmark (("filters/" + rateAndBlock (sampleRate, blockSize)).toRawUTF8(), filtersOnly, sampleRate, blockSize);

    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    printInstanceMemory();
    benchmark::Shutdown();
    return 0;
}
