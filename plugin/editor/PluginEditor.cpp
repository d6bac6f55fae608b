/*
 * Draws the editor from bitmap pictures while invisible rotary sliders, attached to the
 * processor's parameters, take the mouse. The constructor loads the 1x pictures, sets up the
 * sliders in control order and starts a timer. Each tick, noticeChanges compares the bar width and
 * every slider value with those last noted, and a repaint follows only when one moved. paint uses
 * the 2x pictures, loaded on first need, when the context has more than one physical pixel per
 * editor pixel.
 */
#include "PluginEditor.h"
#include "EditorLayout.h"
#include "EditorRules.h"

#include <BinaryData.h>

#include <cmath>
#include <utility>

namespace
{
// About sixty checks a second (1000 / 16 = 62.5); a check only repaints when something moved.
constexpr auto refreshIntervalMs = 16;
// How much finer the 2x pictures are drawn than the editor's pixels.
constexpr auto detailedPictureScale = 2.0f;

constexpr auto valueTextGap = 20;
constexpr auto valueTextHeight = 20;
constexpr auto valueTextFontHeight = 15.0f;
const auto valueTextColour = juce::Colour (0xffffffff);

constexpr auto barX = 100;
constexpr auto barY = 350;
constexpr auto barHeight = 20;
const auto barColour = juce::Colours::orange.withAlpha ((juce::uint8) 0xb2);

// A slider must move more than this from the value last noted before it counts as a change.
constexpr auto controlChange = 0.001f;

struct KnobResource
{
    const char* imageData;
    int imageSize;
};

// The knob pictures in the order of controls::Index.
const std::array<KnobResource, controls::count> knobResources {
    { { BinaryData::knob_threshold_png, BinaryData::knob_threshold_pngSize },
      { BinaryData::knob_ratio_png, BinaryData::knob_ratio_pngSize },
      { BinaryData::knob_attack_png, BinaryData::knob_attack_pngSize },
      { BinaryData::knob_release_png, BinaryData::knob_release_pngSize },
      { BinaryData::knob_makeup_png, BinaryData::knob_makeup_pngSize } }
};

// Looked up only when paint first needs detailed pictures; the 1x set is loaded in the
// constructor.
const std::array<KnobResource, controls::count> knobResources2x {
    { { BinaryData::knob_threshold_2x_png, BinaryData::knob_threshold_2x_pngSize },
      { BinaryData::knob_ratio_2x_png, BinaryData::knob_ratio_2x_pngSize },
      { BinaryData::knob_attack_2x_png, BinaryData::knob_attack_2x_pngSize },
      { BinaryData::knob_release_2x_png, BinaryData::knob_release_2x_pngSize },
      { BinaryData::knob_makeup_2x_png, BinaryData::knob_makeup_2x_pngSize } }
};
} // namespace

TavelinAudioProcessorEditor::TavelinAudioProcessorEditor (TavelinAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (editorLayout::width, editorLayout::height);

    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    for (size_t i = 0; i < knobImages.size(); ++i)
        knobImages[i] = juce::ImageCache::getFromMemory (knobResources[i].imageData, knobResources[i].imageSize);

    // The sliders are invisible: they take the mouse while paint draws the knobs.
    for (auto* slider : sliders())
    {
        slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider->setSize (editorLayout::knobSize, editorLayout::knobSize);
        slider->setAlpha (0.0f);
        addAndMakeVisible (*slider);
    }

    // Each slider takes the bounds and step of the table entry at its index, so sliders() must
    // list them in controls::table order.
    const auto allSliders = sliders();
    for (size_t i = 0; i < allSliders.size(); ++i)
        allSliders[i]->setRange (controls::table[i].start, controls::table[i].end, controls::table[i].interval);

    // Each attachment links a slider to the parameter whose id the table gives and keeps the two
    // in step while it lives.
    auto attach = [this] (controls::Index control)
    {
        return std::make_unique<SliderAttachment> (processorRef.parameterState, controls::table[control].id, *sliders()[control]);
    };
    thresholdAttachment = attach (controls::threshold);
    ratioAttachment = attach (controls::ratio);
    attackAttachment = attach (controls::attack);
    releaseAttachment = attach (controls::release);
    makeupAttachment = attach (controls::makeup);

    startTimer (refreshIntervalMs);
}

TavelinAudioProcessorEditor::~TavelinAudioProcessorEditor()
{
    stopTimer();
}

// The same order as controls::Index: every loop here pairs slider i with table entry i and picture
// i.
std::array<juce::Slider*, TavelinAudioProcessorEditor::numControls> TavelinAudioProcessorEditor::sliders() noexcept
{
    return { &thresholdSlider, &ratioSlider, &attackSlider, &releaseSlider, &makeupSlider };
}

void TavelinAudioProcessorEditor::loadDetailedPictures()
{
    // exchange sets the flag and returns its old value, so only the first detailed paint loads the
    // pictures; later ones return at once.
    if (std::exchange (detailedPicturesLoaded, true))
        return;

    backgroundImage2x = juce::ImageCache::getFromMemory (BinaryData::background_2x_png, BinaryData::background_2x_pngSize);
    for (size_t i = 0; i < knobImages2x.size(); ++i)
        knobImages2x[i] = juce::ImageCache::getFromMemory (knobResources2x[i].imageData, knobResources2x[i].imageSize);
}

//==============================================================================
void TavelinAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A host's content scale, or the screen's, reaches paint as the context's transform.
    const auto detailed = g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f;
    if (detailed)
        loadDetailedPictures();

    const auto& background = detailed ? backgroundImage2x : backgroundImage;
    const auto& knobs = detailed ? knobImages2x : knobImages;
    const auto pictureScale = detailed ? detailedPictureScale : 1.0f;

    // Stretched onto the editor's bounds: one to one at scale 1, and the 2x picture halved.
    if (background.isValid())
        g.drawImage (background, 0, 0, getWidth(), getHeight(),
                     0, 0, background.getWidth(), background.getHeight());

    auto drawKnob = [&g, pictureScale] (const juce::Image& image, const juce::Slider& slider, controls::Index control)
    {
        const auto bounds = slider.getBounds();
        const auto range = slider.getMaximum() - slider.getMinimum();
        // d is the value's place in the slider's range: 0 at the minimum, 1 at the maximum.
        const auto d = (float) ((slider.getValue() - slider.getMinimum()) / range);
        const auto angle = editorRules::knobAngle (control, d);

        const auto cx = (float) (bounds.getX() + bounds.getWidth() / 2);
        const auto cy = (float) (bounds.getY() + bounds.getHeight() / 2);
        // The picture's size in editor pixels.
        const auto iw = (float) image.getWidth() / pictureScale;
        const auto ih = (float) image.getHeight() / pictureScale;
        const auto w = (float) bounds.getWidth();
        const auto h = (float) bounds.getHeight();

        // The scale turns picture pixels into editor pixels, the shift places the picture and the
        // rotation turns it about the knob's centre. A picture as wide as bounds of 120 at x 33
        // has cx 93 and its left edge at 93 - 60 = 33.
        const auto transform = juce::AffineTransform::scale (1.0f / pictureScale)
                                   .translated (cx - iw / 2.0f + (w - iw) / 2.0f, cy - ih / 2.0f + (h - ih) / 2.0f)
                                   .rotated (angle, cx, cy);
        if (image.isValid())
            g.drawImageTransformed (image, transform, false);
    };

    auto drawValueText = [&g] (const juce::Slider& slider, controls::Index control)
    {
        const auto text = editorRules::valueText (control, (float) slider.getValue());

        const auto bounds = slider.getBounds();
        // The text box starts 20 pixels below the knob's bottom edge: a knob at top 100 and 120
        // high puts it at 240.
        const auto textTop = bounds.getY() + bounds.getHeight() + valueTextGap;
        g.drawText (text,
                    juce::Rectangle<float> ((float) bounds.getX(), (float) textTop, (float) bounds.getWidth(), (float) valueTextHeight),
                    juce::Justification::centred,
                    true);
    };

    const auto allSliders = sliders();
    for (size_t i = 0; i < allSliders.size(); ++i)
        drawKnob (knobs[i], *allSliders[i], (controls::Index) i);

    // Colour and font are set once for every value text; the bar sets its own colour afterwards.
    g.setColour (valueTextColour);
    g.setFont (valueTextFontHeight);
    for (size_t i = 0; i < allSliders.size(); ++i)
        drawValueText (*allSliders[i], (controls::Index) i);

    g.setColour (barColour);
    g.fillRect (barX, barY, editorRules::gainReductionBarWidth (processorRef.gainReductionDb.load()), barHeight);
}

void TavelinAudioProcessorEditor::resized()
{
    const auto allSliders = sliders();

    // Positions are fixed in editor pixels whatever the editor's size. With five controls the gap
    // is (800 - 600) / 6 = 33, so the knobs start at 33, 186, 339, 492 and 645.
    for (size_t i = 0; i < allSliders.size(); ++i)
        allSliders[i]->setBounds (editorLayout::knobLeft (i), editorLayout::knobTop, editorLayout::knobSize, editorLayout::knobSize);
}

void TavelinAudioProcessorEditor::timerCallback()
{
    // Nothing is repainted on a tick where neither the bar nor any slider moved.
    if (noticeChanges())
        repaint();
}

bool TavelinAudioProcessorEditor::noticeChanges()
{
    // Every check runs instead of stopping at the first change, so each stored width and value is
    // brought up to date in one tick.
    auto changed = false;

    // The bar is 900 pixels to the dB: it is redrawn whenever it would come out a pixel longer
    // or shorter, however small the change in decibels.
    const auto barWidth = editorRules::gainReductionBarWidth (processorRef.gainReductionDb.load());
    if (barWidth != lastBarWidth)
    {
        lastBarWidth = barWidth;
        changed = true;
    }

    const auto allSliders = sliders();
    for (size_t i = 0; i < allSliders.size(); ++i)
    {
        const auto value = (float) allSliders[i]->getValue();
        // A value is stored only when it passes the threshold, so a slow drift builds up against
        // the stored one and still triggers a repaint once it exceeds 0.001 in total.
        if (std::abs (value - lastValues[i]) > controlChange)
        {
            lastValues[i] = value;
            changed = true;
        }
    }

    return changed;
}
