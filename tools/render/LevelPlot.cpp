/*
 * Gathers peak levels and gain reduction into windows of at least 20 ms and draws them into an RGB
 * image with two panels: input and output level in dBFS above, gain reduction below. add() merges
 * each stretch into the current window, keeping the highest peaks and the deepest reduction, and
 * closes the window once it holds enough samples. draw() adds any unfinished window, scales time
 * to all samples added, and strokes one line per series.
 */
#include "LevelPlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
// Plot width is 1200 - 70 - 20 = 1110 px. The reduction panel runs from 40 + 330 + 50 = 420 to
// 570, which leaves the space below it for the time labels.
constexpr int width = 1200, height = 640;
constexpr int left = 70, right = 20, top = 40;
constexpr int levelHeight = 330, gap = 50, reductionHeight = 150;
constexpr float floorDb = -60.0f;
// At 48 kHz this is 960 samples per window.
constexpr double windowSeconds = 0.02;

const auto backgroundColour = juce::Colour (0xff1d1e1a);
const auto gridColour = juce::Colour (0xff3a3b34);
const auto textColour = juce::Colour (0xffd0d0c8);
const auto inputColour = juce::Colour (0xff8c8f7a);
const auto outputColour = juce::Colour (0xffffa500);
const auto reductionColour = juce::Colour (0xffe0503c);

// Silence (peak 0) and anything under -60 dB sit on the floor, so the level traces never leave
// their panel.
float levelDb (float peak) { return juce::jmax (floorDb, juce::Decibels::gainToDecibels (peak, floorDb)); }

// Rounds the raw step up to 1, 2, 5 or 10 times a power of ten. For example, span 13.7 with 4
// ticks gives raw 3.425 and magnitude 1, so the step is 5.
double niceStep (double span, int wantedTicks)
{
    const auto raw = span / wantedTicks;
    const auto magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    for (const auto factor : { 1.0, 2.0, 5.0, 10.0 })
        if (raw <= factor * magnitude)
            return factor * magnitude;

    return 10.0 * magnitude;
}
} // namespace

LevelPlot::LevelPlot (double rate)
    : sampleRate (rate), samplesPerWindow (juce::jmax (1, (int) (rate * windowSeconds)))
{
}

void LevelPlot::add (float inputPeak, float outputPeak, float gainReductionDb, int numSamples)
{
    current.inputPeak = juce::jmax (current.inputPeak, inputPeak);
    current.outputPeak = juce::jmax (current.outputPeak, outputPeak);
    // Reductions are negative dB, so jmin keeps the deepest one.
    current.gainReductionDb = juce::jmin (current.gainReductionDb, gainReductionDb);
    samplesInWindow += numSamples;
    samplesAdded += numSamples;

    // The window closes on the stretch that fills it, so it may run past samplesPerWindow. With
    // 512-sample blocks and 960 per window, it closes after 1024 samples. The next window then
    // starts at samplesAdded.
    if (samplesInWindow >= samplesPerWindow)
    {
        windows.push_back (current);
        current = {};
        current.firstSample = samplesAdded;
        samplesInWindow = 0;
    }
}

juce::Image LevelPlot::draw() const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (backgroundColour);
    g.setFont (14.0f);

    const auto plotWidth = width - left - right;
    const juce::Rectangle<float> levelArea ((float) left, (float) top, (float) plotWidth, (float) levelHeight);
    const juce::Rectangle<float> reductionArea ((float) left, levelArea.getBottom() + gap, (float) plotWidth, (float) reductionHeight);

    // Works on a copy so that draw() stays const and the partly filled window is plotted too.
    auto all = windows;
    if (samplesInWindow > 0)
        all.push_back (current);

    // At least one window's length, so xFor never divides by zero when nothing was added.
    const auto seconds = juce::jmax (windowSeconds, (double) samplesAdded / sampleRate);
    // Starting at -1 makes the reduction axis span at least 1 dB even when nothing was reduced.
    auto deepest = -1.0f;
    for (const auto& window : all)
        deepest = juce::jmin (deepest, window.gainReductionDb);
    // The range is rounded up to a whole number of steps. For a deepest reduction of -7.3,
    // niceStep(7.3, 4) is 2 and ceil(7.3 / 2) is 4, so the axis spans 8 dB.
    const auto reductionRange = (float) (niceStep (-deepest, 4) * std::ceil (-deepest / niceStep (-deepest, 4)));

    auto xFor = [&] (double t) { return (float) left + (float) (t / seconds) * (float) plotWidth; };
    // 0 dB is at the panel's top and -60 dB at its bottom, linear in dB.
    auto levelY = [&] (float db) { return levelArea.getY() + levelArea.getHeight() * db / floorDb; };
    auto reductionY = [&] (float db) { return reductionArea.getY() + reductionArea.getHeight() * db / -reductionRange; };

    // Grid and axes: dB on the left, seconds along the bottom of each panel.
    g.setColour (textColour);
    g.drawText ("Level (dBFS): input grey, output orange", left, 8, plotWidth, 22, juce::Justification::centredLeft);
    g.drawText ("Gain reduction (dB)", left, (int) levelArea.getBottom() + 16, plotWidth, 22, juce::Justification::centredLeft);

    for (float db = 0.0f; db >= floorDb; db -= 12.0f)
    {
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) levelY (db), levelArea.getX(), levelArea.getRight());
        g.setColour (textColour);
        g.drawText (juce::String ((int) db), 0, (int) levelY (db) - 8, left - 8, 16, juce::Justification::centredRight);
    }

    const auto reductionStep = niceStep (reductionRange, 4);
    for (double db = 0.0; db <= reductionRange + 1.0e-6; db += reductionStep)
    {
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) reductionY ((float) -db), reductionArea.getX(), reductionArea.getRight());
        g.setColour (textColour);
        // Zero is labelled 0. Steps between 0 and 1 dB get one decimal, so 0.5 dB steps read 0,
        // -0.5, -1.0 and so on; deeper steps are whole numbers.
        g.drawText (juce::String (db > 0.0 ? -db : 0.0, db < 1.0 && db > 0.0 ? 1 : 0), 0, (int) reductionY ((float) -db) - 8, left - 8, 16,
                    juce::Justification::centredRight);
    }

    const auto timeStep = niceStep (seconds, 10);
    // As many decimals as the step has: 0.05 s steps are labelled 0.05, 0.10, ...
    const auto timeDecimals = juce::jmax (0, (int) -std::floor (std::log10 (timeStep) + 1.0e-9));
    // The tolerance lets a tick that falls exactly on the end be drawn despite rounding in tick *
    // timeStep.
    for (auto tick = 0; tick * timeStep <= seconds + 1.0e-9; ++tick)
    {
        const auto t = tick * timeStep;
        g.setColour (gridColour);
        g.drawVerticalLine ((int) xFor (t), levelArea.getY(), levelArea.getBottom());
        g.drawVerticalLine ((int) xFor (t), reductionArea.getY(), reductionArea.getBottom());
        g.setColour (textColour);
        const auto label = juce::String (t, timeDecimals) + " s";
        g.drawText (label, (int) xFor (t) - 40, (int) reductionArea.getBottom() + 4, 80, 18, juce::Justification::centred);
    }

    auto trace = [&] (auto valueOf, auto yFor, juce::Colour colour)
    {
        juce::Path path;
        for (size_t i = 0; i < all.size(); ++i)
        {
            // Each point sits at its window's start, so the last point lies one window or less
            // before the end of the audio.
            const auto point = juce::Point<float> (xFor ((double) all[i].firstSample / sampleRate), yFor (valueOf (all[i])));
            if (i == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }

        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (1.5f));
    };

    trace ([] (const Window& w) { return levelDb (w.inputPeak); }, levelY, inputColour);
    trace ([] (const Window& w) { return levelDb (w.outputPeak); }, levelY, outputColour);
    trace ([] (const Window& w) { return w.gainReductionDb; }, reductionY, reductionColour);

    g.setColour (textColour);
    g.drawRect (levelArea);
    g.drawRect (reductionArea);
    return image;
}
