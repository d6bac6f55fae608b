#pragma once

// The five controls: what the host, the mapping onto the compressor cells, the editor and the
// offline tool know of each. A range, default or step setting changes here and nowhere else.

#include <array>
#include <cstddef>

namespace controls
{
// The order of the parameter layout, the host's parameter list and the editor's sliders.
enum Index : size_t
{
    threshold,
    ratio,
    attack,
    release,
    makeup,
    count
};

// Ratio, attack and release hold 1, 2 or 3; their positions are told apart at these points.
constexpr float lowerStepLimit = 1.5f;
constexpr float upperStepLimit = 2.5f;

constexpr size_t stepPosition (float value) noexcept
{
    if (value < lowerStepLimit)
        return 0;

    return value < upperStepLimit ? 1 : 2;
}

// What each position of a three-position control sets on the cells, and how the editor reads it.
struct Steps
{
    std::array<float, 3> settings;
    std::array<const char*, 3> texts;
};

inline constexpr Steps ratioSteps { { 1.3f, 3.0f, 9.0f }, { "1.3:1", "3:1", "9:1" } };
inline constexpr Steps attackStepsMs { { 0.3f, 3.0f, 30.0f }, { "0.3 ms", "3.0 ms", "30.0 ms" } };
inline constexpr Steps releaseStepsMs { { 3.0f, 30.0f, 300.0f }, { "3.0 ms", "30.0 ms", "300.0 ms" } };

struct Control
{
    // Hosts store the ID in their projects and the plug-in's saved state names it: never change it.
    const char* id;
    const char* name;
    float start, end, interval, defaultValue;
    // Continuous controls: the unit written after the value. Stepped controls: their positions.
    const char* unit;
    const Steps* steps;

    constexpr bool isStepped() const noexcept { return steps != nullptr; }
};

inline constexpr std::array<Control, count> table { {
    { "threshold", "Threshold", -24.0f, 0.0f, 0.1f, 0.0f, "dB", nullptr },
    { "ratio", "Ratio", 1.0f, 3.0f, 1.0f, 1.0f, "", &ratioSteps },
    { "attack", "Attack", 1.0f, 3.0f, 1.0f, 2.0f, "", &attackStepsMs },
    { "release", "Release", 1.0f, 3.0f, 1.0f, 2.0f, "", &releaseStepsMs },
    { "makeup", "Makeup", 0.0f, 24.0f, 0.1f, 0.0f, "dB", nullptr },
} };

// What a stepped control at this value sets on the cells.
constexpr float stepSetting (Index control, float value) noexcept
{
    return table[control].steps->settings[stepPosition (value)];
}
} // namespace controls
