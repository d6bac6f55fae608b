/*
 * Draws the compressor's five knob pictures, their value labels and a gain-reduction bar over a
 * background picture, with invisible sliders over the knobs taking the mouse and bound to the
 * processor's parameters. The slider order in sliders() and the order of controlResources and
 * knobImages must agree, because every pairing goes by index. A timer polls the sliders and the
 * processor's published gainReductionDb and repaints only when one has moved by more than its
 * threshold.
 */
#include "PluginEditor.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
constexpr auto editorWidth = 800;
constexpr auto editorHeight = 400;
constexpr auto knobSize = 120;
constexpr auto knobTop = 100;
constexpr auto refreshIntervalMs = 16;

constexpr auto valueTextGap = 20;
constexpr auto valueTextHeight = 20;
constexpr auto valueTextFontHeight = 15.0f;
const auto valueTextColour = juce::Colour (0xffffffff);

constexpr auto barX = 100;
constexpr auto barY = 350;
constexpr auto barHeight = 20;
constexpr auto barMaxWidth = 600;
constexpr auto barMinWidth = 5;
// Reductions are negative, so the width is positive: -0.3 dB draws 270 pixels, and anything from
// about -0.67 dB deeper fills all 600.
constexpr auto barPixelsPerDb = -900.0f;
constexpr auto barVisibleLimitDb = 0.1f;
const auto barColour = juce::Colours::orange.withAlpha ((juce::uint8) 0xb2);

constexpr auto gainReductionChangeDb = 0.1f;
constexpr auto controlChange = 0.001f;

// Angles of the knob pictures, in single precision.
constexpr auto pi = 3.1415927f;
// pi / 3 and 2 pi / 3, the boundaries of the three-step knobs' segments.
constexpr auto thirdOfPi = 1.0471976f;
constexpr auto twoThirdsOfPi = 2.0943952f;
constexpr auto firstStepEnd = 0.33f;
constexpr auto secondStepEnd = 0.66f;

struct ControlResource
{
    const char* parameterId;
    const char* imageData;
    int imageSize;
};

// Same order as sliders(): threshold, ratio, attack, release, makeup; the constructor pairs
// picture, slider and parameter by this index.
const std::array<ControlResource, 5> controlResources {
    { { "threshold", BinaryData::knob_threshold_png, BinaryData::knob_threshold_pngSize },
      { "ratio", BinaryData::knob_ratio_png, BinaryData::knob_ratio_pngSize },
      { "attack", BinaryData::knob_attack_png, BinaryData::knob_attack_pngSize },
      { "release", BinaryData::knob_release_png, BinaryData::knob_release_pngSize },
      { "makeup", BinaryData::knob_makeup_png, BinaryData::knob_makeup_pngSize } }
};

float steppedKnobAngle (float d) noexcept
{
    if (d < firstStepEnd)
        return d * thirdOfPi / firstStepEnd;

    if (d < secondStepEnd)
        return (d - firstStepEnd) * thirdOfPi / firstStepEnd + thirdOfPi;

    return (d - secondStepEnd) * thirdOfPi / (1.0f - secondStepEnd) + twoThirdsOfPi;
}

juce::String stepText (float value, const char* first, const char* second, const char* third)
{
    if (value < TavelinAudioProcessor::lowerStepLimit)
        return first;

    return value < TavelinAudioProcessor::upperStepLimit ? second : third;
}
} // namespace

TavelinAudioProcessorEditor::TavelinAudioProcessorEditor (TavelinAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (editorWidth, editorHeight);

    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    for (size_t i = 0; i < knobImages.size(); ++i)
        knobImages[i] = juce::ImageCache::getFromMemory (controlResources[i].imageData, controlResources[i].imageSize);

    for (auto* slider : sliders())
    {
        slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider->setSize (knobSize, knobSize);
        // The slider is only a transparent hit area; paint draws the knob picture underneath it.
        slider->setAlpha (0.0f);
        addAndMakeVisible (*slider);
    }

    thresholdSlider.setRange (-24.0, 0.0, 0.1f);
    ratioSlider.setRange (1.0, 3.0, 1.0);
    attackSlider.setRange (1.0, 3.0, 1.0);
    releaseSlider.setRange (1.0, 3.0, 1.0);
    makeupSlider.setRange (0.0, 24.0, 0.1f);

    // Binds slider `index` to the parameter whose ID sits at the same index in controlResources.
    auto attach = [this] (int index)
    {
        return std::make_unique<SliderAttachment> (processorRef.parameterState,
                                                   controlResources[(size_t) index].parameterId,
                                                   *sliders()[(size_t) index]);
    };
    thresholdAttachment = attach (0);
    ratioAttachment = attach (1);
    attackAttachment = attach (2);
    releaseAttachment = attach (3);
    makeupAttachment = attach (4);

    startTimer (refreshIntervalMs);
}

TavelinAudioProcessorEditor::~TavelinAudioProcessorEditor()
{
    // Stopped first so no callback can reach members while they are being destroyed.
    stopTimer();
}

juce::String TavelinAudioProcessorEditor::valueText (size_t controlIndex, float value)
{
    switch (controlIndex)
    {
        // Index 1 is ratio, 2 attack and 3 release, each shown as one of three labels chosen by
        // comparing with the processor's step limits; threshold and makeup show one decimal, so
        // -12.34 reads "-12.3 dB".
        case 1: return stepText (value, "1.3:1", "3:1", "9:1");
        case 2: return stepText (value, "0.3 ms", "3.0 ms", "30.0 ms");
        case 3: return stepText (value, "3.0 ms", "30.0 ms", "300.0 ms");
        default: return juce::String ((double) value, 1) + " dB";
    }
}

int TavelinAudioProcessorEditor::gainReductionBarWidth (float gainReductionDb) noexcept
{
    const auto scaled = gainReductionDb * barPixelsPerDb;
    // Minus infinity, or anything past the cap, draws the whole bar.
    auto width = scaled >= (float) barMaxWidth ? barMaxWidth : (int) scaled;

    if (std::abs (gainReductionDb) >= barVisibleLimitDb)
        width = juce::jmax (width, barMinWidth);

    return juce::jmin (width, barMaxWidth);
}

std::array<juce::Slider*, TavelinAudioProcessorEditor::numControls> TavelinAudioProcessorEditor::sliders() noexcept
{
    return { &thresholdSlider, &ratioSlider, &attackSlider, &releaseSlider, &makeupSlider };
}

//==============================================================================
void TavelinAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, 0, 0, getWidth(), getHeight(),
                     0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());

    auto drawKnob = [this, &g] (const juce::Image& image, const juce::Slider& slider)
    {
        const auto bounds = slider.getBounds();
        const auto range = slider.getMaximum() - slider.getMinimum();
        const auto d = (float) ((slider.getValue() - slider.getMinimum()) / range);

        const auto turnsFully = &slider == &thresholdSlider || &slider == &makeupSlider;
        // Threshold and makeup turn a full circle, 2d pi: -12 dB on the threshold's range of -24
        // to 0 gives d 0.5 and half a turn.
        const auto angle = turnsFully ? (d + d) * pi : steppedKnobAngle (d);

        const auto cx = (float) (bounds.getX() + bounds.getWidth() / 2);
        const auto cy = (float) (bounds.getY() + bounds.getHeight() / 2);
        const auto iw = (float) image.getWidth();
        const auto ih = (float) image.getHeight();
        const auto w = (float) bounds.getWidth();
        const auto h = (float) bounds.getHeight();

        // When the picture is the knob's size this translation is the bounds' corner, and the
        // picture turns about its own centre.
        const auto transform = juce::AffineTransform::translation (cx - iw / 2.0f + (w - iw) / 2.0f,
                                                                   cy - ih / 2.0f + (h - ih) / 2.0f)
                                   .rotated (angle, cx, cy);
        if (image.isValid())
            g.drawImageTransformed (image, transform, false);
    };

    auto drawValueText = [&g] (const juce::Slider& slider, size_t controlIndex)
    {
        const auto text = valueText (controlIndex, (float) slider.getValue());

        const auto bounds = slider.getBounds();
        // Labels sit 20 pixels below each knob: from 240 to 260 for knobs at the top of 100 and
        // 120 high.
        const auto textTop = bounds.getY() + bounds.getHeight() + valueTextGap;
        g.drawText (text,
                    juce::Rectangle<float> ((float) bounds.getX(), (float) textTop, (float) bounds.getWidth(), (float) valueTextHeight),
                    juce::Justification::centred,
                    true);
    };

    const auto allSliders = sliders();
    for (size_t i = 0; i < allSliders.size(); ++i)
        drawKnob (knobImages[i], *allSliders[i]);

    g.setColour (valueTextColour);
    g.setFont (valueTextFontHeight);
    for (size_t i = 0; i < allSliders.size(); ++i)
        drawValueText (*allSliders[i], i);

    g.setColour (barColour);
    g.fillRect (barX, barY, gainReductionBarWidth (processorRef.gainReductionDb.load()), barHeight);
}

void TavelinAudioProcessorEditor::resized()
{
    // At 800 wide the gap is (800 - 600) / 6 = 33, putting the knobs at x = 33, 186, 339, 492 and
    // 645.
    const auto gap = (getWidth() - numControls * knobSize) / (numControls + 1);
    const auto allSliders = sliders();

    for (int i = 0; i < numControls; ++i)
        allSliders[(size_t) i]->setBounds ((i + 1) * gap + i * knobSize, knobTop, knobSize, knobSize);
}

void TavelinAudioProcessorEditor::timerCallback()
{
    if (noticeChanges())
        repaint();
}

bool TavelinAudioProcessorEditor::noticeChanges()
{
    auto changed = false;

    const auto gainReduction = processorRef.gainReductionDb.load();
    // Each value is compared with the one last noted, not the previous tick's, so a slow drift
    // builds up until it crosses the threshold and then triggers one repaint.
    if (std::abs (gainReduction - lastGainReductionDb) > gainReductionChangeDb)
    {
        lastGainReductionDb = gainReduction;
        changed = true;
    }

    const auto allSliders = sliders();
    for (size_t i = 0; i < allSliders.size(); ++i)
    {
        const auto value = (float) allSliders[i]->getValue();
        if (std::abs (value - lastValues[i]) > controlChange)
        {
            lastValues[i] = value;
            changed = true;
        }
    }

    return changed;
}
