#pragma once

// What the editor draws for a value, apart from any component: the text under a knob, the
// turn of its picture and the length of the meter bar.

#include "Controls.h"

#include <juce_core/juce_core.h>

namespace editorRules
{
// The text written under a control's knob.
juce::String valueText (controls::Index control, float value);

// The turn of a knob's picture in radians, from the control's position in its range (0 to 1):
// continuous controls turn a full circle, stepped ones a third of one per step.
float knobAngle (controls::Index control, float proportion) noexcept;

// Length in pixels of the gain-reduction bar.
int gainReductionBarWidth (float gainReductionDb) noexcept;
} // namespace editorRules
