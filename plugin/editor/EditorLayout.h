#pragma once

// Where the editor's knobs lie, in editor pixels: the editor puts its controls there and the
// artwork is drawn for those places.

#include "Controls.h"

#include <cstddef>

namespace editorLayout
{
constexpr int width = 800;
constexpr int height = 400;

// One row of square knobs in control order, with equal whole-pixel gaps between them and
// before the first; what the division leaves over goes to the right.
constexpr int knobSize = 120;
constexpr int knobTop = 100;
constexpr int knobGap = (width - (int) controls::count * knobSize) / ((int) controls::count + 1);

constexpr int knobLeft (size_t control) noexcept
{
    return ((int) control + 1) * knobGap + (int) control * knobSize;
}

constexpr int knobCentreX (size_t control) noexcept { return knobLeft (control) + knobSize / 2; }
constexpr int knobCentreY = knobTop + knobSize / 2;
} // namespace editorLayout
