// Draws what the controls do, by running the plug-in's own processor:
//   tavelin-curves DIR
// writes DIR/controls-static.png (output level of a steady tone against its input level, for
// the three ratios at two thresholds) and DIR/controls-envelopes.png (the gain over time when
// a tone steps up and down, for the three attack and the three release settings).

#include "Chart.h"

#include <Controls.h>
#include <PluginProcessor.h>
#include <PngFile.h>

#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double toneHz = 1000.0;

constexpr int panelWidth = 600, panelHeight = 460;
const juce::Colour stepColours[] = { juce::Colour (0xff8fc1e3), juce::Colour (0xffffa500), juce::Colour (0xffe0503c) };
const auto unityColour = juce::Colour (0xff6d6f62);

struct Settings
{
    float thresholdDb = 0.0f, ratio = 1.0f, attack = 2.0f, release = 2.0f;
};

// The processor as a host drives it: stereo, the tone on both channels, blocks of 512.
class Run
{
public:
    explicit Run (const Settings& settings)
    {
        set (controls::threshold, settings.thresholdDb);
        set (controls::ratio, settings.ratio);
        set (controls::attack, settings.attack);
        set (controls::release, settings.release);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // The tone at the given level for the given time; returns what came out (left channel).
    std::vector<float> play (float levelDb, double seconds)
    {
        const auto amplitude = juce::Decibels::decibelsToGain (levelDb);
        const auto numSamples = (int) (seconds * sampleRate);
        std::vector<float> output ((size_t) numSamples);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            const auto n = juce::jmin (blockSize, numSamples - done);
            for (int i = 0; i < n; ++i)
            {
                const auto sample = amplitude * (float) std::sin (phase);
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * toneHz / sampleRate, juce::MathConstants<double>::twoPi);
                block.setSample (0, i, sample);
                block.setSample (1, i, sample);
            }

            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, n);
            processor.processBlock (part, midi);
            std::copy (part.getReadPointer (0), part.getReadPointer (0) + n, output.begin() + done);
        }

        return output;
    }

    float latency() const { return processor.getFilterLatencyInSamples(); }

private:
    void set (controls::Index control, float value)
    {
        auto* parameter = processor.parameterState.getParameter (controls::table[control].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    TavelinAudioProcessor processor;
    double phase = 0.0;
};

float peakDb (const float* samples, size_t count)
{
    auto peak = 0.0f;
    for (size_t i = 0; i < count; ++i)
        peak = juce::jmax (peak, std::abs (samples[i]));

    return juce::Decibels::gainToDecibels (peak, -100.0f);
}

juce::String settingText (controls::Index control, float position)
{
    return juce::String (controls::table[control].name) + " " + controls::table[control].steps->texts[controls::stepPosition (position)];
}

// Output level of a steady tone against its level going in, once the envelope has settled.
Chart staticCurves (float thresholdDb)
{
    Chart chart { "Threshold " + juce::String (thresholdDb, 0) + " dB: steady tone", { "Input level (dBFS)", -40.0f, 0.0f, 5.0f },
                  { "Output level (dBFS)", -40.0f, 0.0f, 5.0f }, {} };
    chart.series.push_back ({ "no compression", unityColour, { { -40.0f, -40.0f }, { 0.0f, 0.0f } } });

    for (const float position : { 1.0f, 2.0f, 3.0f })
    {
        Run run ({ thresholdDb, position, 2.0f, 2.0f });
        Chart::Series curve { settingText (controls::ratio, position), stepColours[(int) position - 1], {} };
        for (float levelDb = -40.0f; levelDb <= 0.0f; levelDb += 1.0f)
        {
            const auto output = run.play (levelDb, 0.3);
            const auto settled = output.size() / 3;
            curve.points.push_back ({ levelDb, peakDb (output.data() + output.size() - settled, settled) });
        }

        chart.series.push_back (curve);
    }

    return chart;
}

// The gain through the plug-in in 1 ms windows (one cycle of the tone), from the moment the
// tone steps from -30 to -6 dBFS, and again from the moment it steps back.
std::vector<float> gainAfterSteps (const Settings& settings, double& upAt, double& downAt)
{
    constexpr double quiet = 0.2, loud = 0.6, after = 1.0;
    Run run (settings);
    auto output = run.play (-30.0f, quiet);
    const auto loudPart = run.play (-6.0f, loud);
    const auto quietPart = run.play (-30.0f, after);
    output.insert (output.end(), loudPart.begin(), loudPart.end());
    output.insert (output.end(), quietPart.begin(), quietPart.end());

    // The output lags the input by the filters' delay; gain compares like with like.
    const auto delay = (size_t) std::lround (run.latency());
    const auto window = (size_t) (sampleRate / toneHz);
    const auto levelAt = [&] (size_t start) { return start < (size_t) (quiet * sampleRate) || start >= (size_t) ((quiet + loud) * sampleRate) ? -30.0f : -6.0f; };

    std::vector<float> gainDb;
    for (size_t start = 0; start + delay + window <= output.size(); start += window)
        gainDb.push_back (peakDb (output.data() + start + delay, window) - levelAt (start));

    upAt = quiet;
    downAt = quiet + loud;
    return gainDb;
}

Chart envelopes (controls::Index varied, float spanMs)
{
    const auto upward = varied == controls::attack;
    Chart chart { upward ? "Tone steps up from -30 to -6 dBFS (threshold -24 dB, ratio 3:1)" : "Tone steps back down to -30 dBFS",
                  { upward ? "Time after the step up (ms)" : "Time after the step down (ms)", 0.0f, spanMs, spanMs / 8.0f },
                  { "Gain (dB)", -14.0f, 2.0f, 2.0f }, {}, upward };

    for (const float position : { 1.0f, 2.0f, 3.0f })
    {
        Settings settings { -24.0f, 2.0f, upward ? position : 2.0f, upward ? 2.0f : position };
        double upAt = 0.0, downAt = 0.0;
        const auto gainDb = gainAfterSteps (settings, upAt, downAt);
        const auto stepAt = upward ? upAt : downAt;

        Chart::Series curve { settingText (varied, position), stepColours[(int) position - 1], {} };
        for (size_t i = 0; i < gainDb.size(); ++i)
        {
            const auto ms = (float) (((double) i / toneHz - stepAt) * 1000.0);
            if (ms >= 0.0f && ms <= spanMs)
                curve.points.push_back ({ ms, gainDb[i] });
        }

        chart.series.push_back (curve);
    }

    return chart;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tavelin-curves DIR\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! directory.isDirectory())
    {
        std::cerr << "tavelin-curves: no such folder: " << directory.getFullPathName() << "\n";
        return 1;
    }

    const auto staticImage = drawPanels ({ staticCurves (-24.0f), staticCurves (-12.0f) }, panelWidth, panelHeight);
    const auto envelopeImage = drawPanels ({ envelopes (controls::attack, 80.0f), envelopes (controls::release, 400.0f) },
                                           panelWidth, panelHeight);

    for (const auto& [name, image] : { std::pair { "controls-static.png", staticImage }, std::pair { "controls-envelopes.png", envelopeImage } })
        if (! writePngFile (image, directory.getChildFile (name)))
        {
            std::cerr << "tavelin-curves: cannot write " << directory.getChildFile (name).getFullPathName() << "\n";
            return 1;
        }

    return 0;
}
