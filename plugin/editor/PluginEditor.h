#pragma once

#include "Controls.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class TavelinAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          public juce::Timer
{
public:
    explicit TavelinAudioProcessorEditor (TavelinAudioProcessor&);
    ~TavelinAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    static constexpr auto numControls = controls::count;

    // Compares the meter bar's width and the controls with the values last noticed and
    // remembers the ones that moved; true when something visible changed.
    bool noticeChanges();

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // The sliders in the order of controls::Index.
    std::array<juce::Slider*, numControls> sliders() noexcept;

    // Decodes the 2x pictures the first time it is called.
    void loadDetailedPictures();

    TavelinAudioProcessor& processorRef;

    juce::Image backgroundImage;
    std::array<juce::Image, numControls> knobImages;
    // The same pictures drawn at twice the resolution, for screens with more than one
    // physical pixel to an editor pixel; decoded only once such a screen shows the editor,
    // so that editors on other screens never hold them.
    juce::Image backgroundImage2x;
    std::array<juce::Image, numControls> knobImages2x;
    bool detailedPicturesLoaded = false;

    juce::Slider thresholdSlider;
    juce::Slider ratioSlider;
    juce::Slider attackSlider;
    juce::Slider releaseSlider;
    juce::Slider makeupSlider;

    std::unique_ptr<SliderAttachment> thresholdAttachment;
    std::unique_ptr<SliderAttachment> ratioAttachment;
    std::unique_ptr<SliderAttachment> attackAttachment;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    std::unique_ptr<SliderAttachment> makeupAttachment;

    // The meter bar's width in editor pixels at the last noticed change.
    int lastBarWidth = 0;
    // Control values at the last noticed change, kept per editor so that two open instances
    // with different settings do not keep repainting each other.
    std::array<float, numControls> lastValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavelinAudioProcessorEditor)
};
