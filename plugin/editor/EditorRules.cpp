/*
 * Turns a control's value into its label and its knob's turn, and a gain-reduction level into a
 * bar length, from the control table and fixed constants.
 */
#include "EditorRules.h"

#include <cmath>

namespace
{
constexpr auto barMaxWidth = 600;
constexpr auto barMinWidth = 5;
constexpr auto barPixelsPerDb = -900.0f;
constexpr auto barVisibleLimitDb = 0.1f;

// Angles in single precision: the knob pictures the tests hold are turned by these floats.
constexpr auto pi = 3.1415927f;
constexpr auto thirdOfPi = 1.0471976f;
constexpr auto twoThirdsOfPi = 2.0943952f;
constexpr auto firstStepEnd = 0.33f;
constexpr auto secondStepEnd = 0.66f;

// Three straight pieces, each third of the range turning pi / 3, so 0.33 gives pi / 3, 0.5 about
// 1.59 and 1 gives pi.
float steppedKnobAngle (float d) noexcept
{
    if (d < firstStepEnd)
        return d * thirdOfPi / firstStepEnd;

    if (d < secondStepEnd)
        return (d - firstStepEnd) * thirdOfPi / firstStepEnd + thirdOfPi;

    return (d - secondStepEnd) * thirdOfPi / (1.0f - secondStepEnd) + twoThirdsOfPi;
}
} // namespace

namespace editorRules
{
juce::String valueText (controls::Index control, float value)
{
    const auto& definition = controls::table[control];
    if (definition.isStepped())
        return definition.steps->texts[controls::stepPosition (value)];

    return juce::String ((double) value, 1) + " " + definition.unit;
}

float knobAngle (controls::Index control, float proportion) noexcept
{
    // Continuous controls turn 2 pi times the proportion: 0.25 gives pi / 2.
    return controls::table[control].isStepped() ? steppedKnobAngle (proportion) : (proportion + proportion) * pi;
}

int gainReductionBarWidth (float gainReductionDb) noexcept
{
    // A negative level gives positive pixels: -0.05 dB is 45, and -1 dB (900) is capped at 600.
    const auto scaled = gainReductionDb * barPixelsPerDb;
    // Minus infinity, or anything past the cap, draws the whole bar.
    auto width = scaled >= (float) barMaxWidth ? barMaxWidth : (int) scaled;

    // At 0.1 dB or more either way the bar is at least 5 pixels, even where the scaled width is
    // negative.
    if (std::abs (gainReductionDb) >= barVisibleLimitDb)
        width = juce::jmax (width, barMinWidth);

    return juce::jmin (width, barMaxWidth);
}
} // namespace editorRules
