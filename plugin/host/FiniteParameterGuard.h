#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Keeps a processor's parameters finite. A host may set a normalised value of NaN, which the
// framework's parameters hold as it comes; the guard puts the parameter's default in its place
// at once, so that the editor, the saved state and the audio all see the default.
//
// Both wrappers ignore what a parameter reports while the host's own change is being applied
// (they take it for an echo), so the host cannot hear of the correction there; it is announced
// again from the audio thread at the next block, where the VST3 wrapper passes it on as an
// output parameter change and the LV2 wrapper as a patch message.
class FiniteParameterGuard final : private juce::AudioProcessorParameter::Listener
{
public:
    // Watches every parameter that the processor holds at this point.
    explicit FiniteParameterGuard (juce::AudioProcessor& processor);
    ~FiniteParameterGuard() override;

    // Called on the audio thread before each block. Takes the parameters' listener lock only
    // when a correction waits, that is after a host sent a NaN.
    void announceCorrections();

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    const juce::Array<juce::AudioProcessorParameter*>& parameters;
    // One bit per parameter index.
    std::atomic<juce::uint32> correctionsToAnnounce { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteParameterGuard)
};
