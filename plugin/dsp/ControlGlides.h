#pragma once

#include "CompressorCell.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// How the chain takes the controls' values, block by block: the first block after
// preparation (or after the host has released the chain) takes them at once, so that a
// project or an offline render starts at its settings; later changes glide, so that a turned
// knob or moving automation neither clicks nor zips.
//
// The makeup gain moves linearly from the old gain to the new one, one step per host sample;
// the cells' gains move likewise after a change of threshold or ratio (CompressorCell::Glide).
// Both take glideSeconds, the same number of host samples at every block size. A change
// while a glide runs starts from where it stands. Attack and release change only how fast
// the envelope moves from where it stands, and are taken at once.
class ControlGlides
{
public:
    // Long enough that a step of makeup or threshold becomes a ramp with nothing above the
    // lowest audible frequencies, short enough that a knob still answers at once.
    static constexpr double glideSeconds = 0.02;

    // Sets the glides' length for the host's sample rate; the next block takes its values at once.
    void prepare (double hostSampleRate) noexcept;
    // Nothing plays until the next block, which takes its values at once.
    void stop() noexcept;

    // Hands a block's values to the cells and the makeup.
    void takeBlockValues (std::array<CompressorCell, 2>& cells, const CellSettings& settings, float makeupGain) noexcept;

    // Applies the makeup to the next host samples.
    void applyMakeup (juce::dsp::AudioBlock<float> block) noexcept;

private:
    juce::SmoothedValue<float> makeup { 1.0f };
    int glideSteps = 0;
    bool playing = false;
};
