#pragma once

#include <juce_core/juce_core.h>

// Why a file could not be mastered, in one line.
struct MasteringFailure
{
    juce::String message;
};
