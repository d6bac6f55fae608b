#pragma once

#include <juce_core/juce_core.h>

// Why a file could not be mastered, in one line. A refusal is a file the settings cannot be
// carried out on as asked (a container that cannot hold the samples, a target out of reach);
// anything else failed on the way.
struct MasteringFailure
{
    juce::String message;
    bool refused = false;
};
