/*
 * Takes each block's control values: the first block after prepare or stop sets the cells and the
 * makeup at once, and later blocks glide toward them over glideSteps host samples.
 */
#include "ControlGlides.h"

void ControlGlides::prepare (double hostSampleRate) noexcept
{
    // At 48000 Hz, 0.02 seconds rounds to 960 steps.
    glideSteps = juce::roundToInt (hostSampleRate * glideSeconds);
    makeup.reset (glideSteps);
    stop();
}

void ControlGlides::stop() noexcept
{
    playing = false;
}

void ControlGlides::takeBlockValues (std::array<CompressorCell, 2>& cells, const CellSettings& settings, float makeupGain) noexcept
{
    if (playing)
    {
        for (auto& cell : cells)
            cell.glideTo (settings, glideSteps);

        makeup.setTargetValue (makeupGain);
        return;
    }

    for (auto& cell : cells)
        cell.setSettings (settings);

    makeup.setCurrentAndTargetValue (makeupGain);
    // Only this first block jumps; later blocks glide from where they stand.
    playing = true;
}

// A gain of exactly 1 leaves the samples alone: multiplying by it would flush denormals.
void ControlGlides::applyMakeup (juce::dsp::AudioBlock<float> block) noexcept
{
    if (makeup.isSmoothing())
        block.multiplyBy (makeup);
    else if (makeup.getTargetValue() != 1.0f)
        block.multiplyBy (makeup.getTargetValue());
}
