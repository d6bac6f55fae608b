// The editor painted into an image without a display, at scale 1 and at the scale 2 of a
// high-density screen, its controls and its refresh logic.

#include "Signals.h"

#include <EditorLayout.h>
#include <EditorRules.h>
#include <PluginEditor.h>

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Editor = TavelinAudioProcessorEditor;

struct EditorFixture : public ::testing::Test
{
    TavelinAudioProcessor processor;
    std::unique_ptr<Editor> editor { static_cast<Editor*> (processor.createEditor()) };

    juce::Slider& slider (int index) { return *dynamic_cast<juce::Slider*> (editor->getChildComponent (index)); }

    // The editor painted as a screen with `scale` pixels to an editor pixel shows it.
    juce::Image painted (int scale = 1)
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth() * scale, editor->getHeight() * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        editor->paint (g);
        return image;
    }

};

// What a screen of each scale shows: the pictures drawn for it, one to one, and rows of its
// pixels that lie clear of the knobs, the value texts and the bar.
struct Scale
{
    int factor;
    const char* background;
    int backgroundSize;
    const char* ratioKnob;
    int ratioKnobSize;
    std::vector<int> clearRows;
};

const Scale scales[] = {
    { 1, BinaryData::background_png, BinaryData::background_pngSize, BinaryData::knob_ratio_png, BinaryData::knob_ratio_pngSize,
      { 0, 30, 70, 90, 280, 300, 320, 340, 380, 399 } },
    { 2, BinaryData::background_2x_png, BinaryData::background_2x_pngSize, BinaryData::knob_ratio_2x_png, BinaryData::knob_ratio_2x_pngSize,
      { 0, 30, 61, 123, 140, 180, 560, 600, 640, 680, 760, 799 } },
};

struct EditorAtScale : public EditorFixture, public ::testing::WithParamInterface<Scale>
{
    const int scale = GetParam().factor;

    juce::Image background() const { return juce::ImageCache::getFromMemory (GetParam().background, GetParam().backgroundSize); }
    juce::Image ratioKnob() const { return juce::ImageCache::getFromMemory (GetParam().ratioKnob, GetParam().ratioKnobSize); }
};

int differingPixelsInRow (const juce::Image& a, const juce::Image& b, int y)
{
    int count = 0;
    for (int x = 0; x < a.getWidth(); ++x)
        count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}

// Direction of the darkest point on a ring around a knob's centre (in editor pixels): its
// engraved indicator, in degrees clockwise from 12 o'clock.
float indicatorDegrees (const juce::Image& image, juce::Point<int> centre, int scale = 1)
{
    auto darkest = 1.0f;
    auto direction = 0.0f;
    const auto ring = 35.0 * scale;

    for (int degree = 0; degree < 360; ++degree)
    {
        const auto angle = juce::degreesToRadians ((float) degree);
        const auto x = centre.x * scale + (int) std::lround (ring * std::sin (angle));
        const auto y = centre.y * scale - (int) std::lround (ring * std::cos (angle));
        const auto brightness = image.getPixelAt (x, y).getBrightness();
        if (brightness < darkest)
        {
            darkest = brightness;
            direction = (float) degree;
        }
    }

    return direction;
}

// The smallest rectangle holding every white pixel of `area`.
juce::Rectangle<int> whitePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Rectangle<int> found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.95f)
                found = found.getUnion ({ x, y, 1, 1 });

    return found;
}

float angularDistance (float a, float b)
{
    const auto d = std::fmod (std::abs (a - b), 360.0f);
    return juce::jmin (d, 360.0f - d);
}

TEST_F (EditorFixture, SlidersSitOverTheWellsAndFollowTheParameters)
{
    const double ranges[][3] = { { -24.0, 0.0, 0.1f }, { 1, 3, 1 }, { 1, 3, 1 }, { 1, 3, 1 }, { 0, 24, 0.1f } };

    ASSERT_EQ (editor->getWidth(), editorLayout::width);
    ASSERT_EQ (editor->getHeight(), editorLayout::height);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 5);

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (slider (i).getBounds(), juce::Rectangle<int> (editorLayout::knobLeft ((size_t) i), editorLayout::knobTop,
                                                                 editorLayout::knobSize, editorLayout::knobSize)) << i;
        EXPECT_EQ (slider (i).getAlpha(), 0.0f);
        EXPECT_EQ (slider (i).getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider (i).getMinimum(), ranges[i][0]);
        EXPECT_EQ (slider (i).getMaximum(), ranges[i][1]);
        EXPECT_EQ (slider (i).getInterval(), ranges[i][2]);
    }

    EXPECT_EQ (slider (1).getValue(), 1.0);
    EXPECT_EQ (slider (2).getValue(), 2.0);

    // A double-click returns each knob to its parameter's default.
    const double defaults[] = { 0.0, 1.0, 2.0, 2.0, 0.0 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE (slider (i).isDoubleClickReturnEnabled()) << i;
        EXPECT_EQ (slider (i).getDoubleClickReturnValue(), defaults[i]) << i;
    }

    fixtures::setParameter (processor, "threshold", -13.5f);
    EXPECT_DOUBLE_EQ (slider (0).getValue(), -13.5f);

    slider (3).setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameterState.getRawParameterValue ("release")->load(), 3.0f);

    // Dragging between steps lands on a step.
    slider (1).setValue (2.4, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameterState.getRawParameterValue ("ratio")->load(), 2.0f);
}

// Presses the left button on the middle of a slider, moves it up by `pixels` and lets go.
void dragUp (juce::Slider& slider, float pixels)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto start = slider.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();

    auto event = [&] (juce::Point<float> position, bool dragged)
    {
        return juce::MouseEvent (source, position, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &slider, &slider, now, start, now, 1, dragged);
    };

    slider.mouseDown (event (start, false));
    for (auto moved = 5.0f; moved <= pixels; moved += 5.0f)
        slider.mouseDrag (event (start.translated (0.0f, -moved), true));
    slider.mouseUp (event (start.translated (0.0f, -pixels), true));
}

TEST_F (EditorFixture, DraggingAKnobTurnsItsParameter)
{
    // A vertical drag of 250 pixels spans a whole range.
    fixtures::setParameter (processor, "threshold", -24.0f);
    dragUp (slider (0), 125.0f);
    EXPECT_FLOAT_EQ (processor.parameterState.getRawParameterValue ("threshold")->load(), -12.0f);

    // Three-position knobs move in whole steps: a quarter of the drag range reaches the next.
    const std::pair<float, float> steps[] = { { 40.0f, 1.0f }, { 90.0f, 2.0f }, { 200.0f, 3.0f }, { 400.0f, 3.0f } };
    for (const auto& [pixels, expected] : steps)
    {
        fixtures::setParameter (processor, "ratio", 1.0f);
        dragUp (slider (1), pixels);
        EXPECT_EQ (processor.parameterState.getRawParameterValue ("ratio")->load(), expected) << pixels << " pixels";
    }
}

TEST_F (EditorFixture, PaintsOnlyItsOwnPicturesNotTheSliders)
{
    juce::Image whole (juce::Image::ARGB, 800, 400, true);
    {
        juce::Graphics g (whole);
        editor->paintEntireComponent (g, false);
    }

    const auto own = painted();
    for (int y = 0; y < 400; y += 7)
        ASSERT_EQ (differingPixelsInRow (whole, own, y), 0) << "row " << y;
}

TEST_P (EditorAtScale, BackgroundIsCopiedOneToOne)
{
    const auto image = painted (scale);
    const auto expected = background();
    ASSERT_EQ (image.getBounds(), expected.getBounds());

    for (const auto y : GetParam().clearRows)
        EXPECT_EQ (differingPixelsInRow (image, expected, y), 0) << "row " << y;
}

TEST_P (EditorAtScale, ValueTextsAreWrittenInWhiteStraightOntoThePanel)
{
    const auto image = painted (scale);
    const auto expected = background();
    const auto atScaleOne = painted (1);

    // Each text lies in its 120 by 20 box under its knob, in white, where it lies at scale 1...
    std::vector<juce::Rectangle<int>> boxes;
    for (int i = 0; i < 5; ++i)
    {
        const auto knob = slider (i).getBounds();
        boxes.push_back (juce::Rectangle<int> (knob.getX(), knob.getBottom() + 20, knob.getWidth(), 20) * scale);

        int white = 0;
        for (int y = boxes.back().getY(); y < boxes.back().getBottom(); ++y)
            for (int x = boxes.back().getX(); x < boxes.back().getRight(); ++x)
                white += image.getPixelAt (x, y).getPerceivedBrightness() > 0.95f ? 1 : 0;

        EXPECT_GT (white, 15) << "value text of control " << i;

        // Searched across the band under the wells, wider than the text's box.
        const auto band = juce::Rectangle<int> (knob.getX() - 10, 228, 140, 40);
        const auto text = whitePixels (atScaleOne, band);
        const auto scaled = whitePixels (image, band * scale).toFloat() / (float) scale;
        ASSERT_FALSE (text.isEmpty()) << i;
        EXPECT_NEAR (scaled.getX(), text.getX(), 1.0f) << i;
        EXPECT_NEAR (scaled.getRight(), text.getRight(), 1.0f) << i;
        EXPECT_NEAR (scaled.getY(), text.getY(), 1.0f) << i;
        EXPECT_NEAR (scaled.getBottom(), text.getBottom(), 1.0f) << i;
    }

    // ...and the rest of the band under the wells is the background untouched.
    for (int y = 230 * scale; y < 266 * scale; ++y)
        for (int x = 0; x < editorLayout::width * scale; ++x)
            if (std::none_of (boxes.begin(), boxes.end(), [&] (const auto& box) { return box.contains (x, y); }))
            {
                ASSERT_EQ (image.getPixelAt (x, y), expected.getPixelAt (x, y)) << x << ", " << y;
            }
}

TEST_P (EditorAtScale, BarLengthFollowsTheGainReduction)
{
    struct Case
    {
        float gainReductionDb;
        int width;
    };

    const Case cases[] = {
        { 0.0f, 0 }, { -0.1f, 90 }, { -0.5f, 450 }, { -1.0f, 600 }, { -60.0f, 600 },
        { -std::numeric_limits<float>::infinity(), 600 }, { -0.0001f, 0 },
    };

    // The bar's rows and its left end, in editor pixels.
    constexpr int barTop = 350, barBottom = 370, barLeft = 100;

    processor.gainReductionDb = 0.0f;
    const auto withoutBar = painted (scale);

    for (const auto& c : cases)
    {
        EXPECT_EQ (editorRules::gainReductionBarWidth (c.gainReductionDb), c.width) << c.gainReductionDb;

        processor.gainReductionDb = c.gainReductionDb;
        const auto image = painted (scale);
        const auto left = barLeft * scale, width = c.width * scale;
        for (const auto y : { barTop * scale, (barTop + barBottom) / 2 * scale, barBottom * scale - 1 })
        {
            EXPECT_EQ (differingPixelsInRow (image, withoutBar, y), width) << c.gainReductionDb << ", row " << y;
            if (width > 0)
            {
                EXPECT_NE (image.getPixelAt (left, y), withoutBar.getPixelAt (left, y));
                EXPECT_NE (image.getPixelAt (left + width - 1, y), withoutBar.getPixelAt (left + width - 1, y));
                EXPECT_EQ (image.getPixelAt (left + width, y), withoutBar.getPixelAt (left + width, y));
            }
        }

        EXPECT_EQ (differingPixelsInRow (image, withoutBar, barTop * scale - 1), 0) << c.gainReductionDb;
        EXPECT_EQ (differingPixelsInRow (image, withoutBar, barBottom * scale), 0) << c.gainReductionDb;
    }
}

TEST_P (EditorAtScale, KnobsTurnWithTheirValues)
{
    struct Case
    {
        int control;
        const char* id;
        float value;
        float indicatorDegrees;
    };

    // Each picture's indicator rests at its own direction; the value turns it from there.
    const Case cases[] = {
        { 0, "threshold", -24.0f, 135.0f },
        { 0, "threshold", -12.0f, 315.0f },
        { 0, "threshold", 0.0f, 135.0f },
        { 1, "ratio", 1.0f, 225.0f },
        { 1, "ratio", 2.0f, 225.0f + 90.909f },
        { 1, "ratio", 3.0f, 45.0f },
        { 2, "attack", 3.0f, 180.0f },
        { 4, "makeup", 12.0f, 45.0f },
    };

    for (const auto& c : cases)
    {
        fixtures::setParameter (processor, c.id, c.value);
        const auto centre = slider (c.control).getBounds().getCentre();
        EXPECT_LE (angularDistance (indicatorDegrees (painted (scale), centre, scale), c.indicatorDegrees), 2.0f)
            << c.id << " at " << c.value;
    }
}

TEST_P (EditorAtScale, KnobAtRestIsItsPictureExactly)
{
    fixtures::setParameter (processor, "ratio", 1.0f);
    const auto image = painted (scale);
    const auto knob = ratioKnob();
    const auto origin = slider (1).getPosition() * scale;
    const auto centre = editorLayout::knobSize / 2 * scale;
    const auto discRadius = 50 * scale;

    // Inside the disc the picture is opaque and covers the well.
    for (int y = centre - discRadius; y < centre + discRadius; ++y)
        for (int x = centre - discRadius; x < centre + discRadius; ++x)
        {
            if (juce::Point<int> (x, y).getDistanceFrom ({ centre, centre }) >= discRadius)
                continue;

            ASSERT_EQ (image.getPixelAt (origin.x + x, origin.y + y), knob.getPixelAt (x, y)) << x << ", " << y;
        }
}

void PrintTo (const Scale& scale, std::ostream* os) { *os << "scale " << scale.factor; }

std::string scaleName (const ::testing::TestParamInfo<Scale>& info) { return "scale" + std::to_string (info.param.factor); }

INSTANTIATE_TEST_SUITE_P (Scales, EditorAtScale, ::testing::ValuesIn (scales), scaleName);

//==============================================================================
// Perceived grey level, 0 to 255.
float luma (juce::Colour c)
{
    return 0.299f * c.getRed() + 0.587f * c.getGreen() + 0.114f * c.getBlue();
}

// How steep the edges in an area are: the largest step in grey level between neighbouring
// pixels along each row and each column, averaged over the rows and columns. A picture
// enlarged from fewer pixels spreads each step over two and loses about half of it.
float edgeContrast (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    auto steepest = [&] (juce::Point<int> start, juce::Point<int> step, int count)
    {
        auto largest = 0.0f;
        for (auto p = start; --count > 0; p += step)
            largest = juce::jmax (largest, std::abs (luma (pixels.getPixelColour (p.x + step.x, p.y + step.y))
                                                     - luma (pixels.getPixelColour (p.x, p.y))));
        return largest;
    };

    auto sum = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        sum += steepest ({ area.getX(), y }, { 1, 0 }, area.getWidth());
    for (int x = area.getX(); x < area.getRight(); ++x)
        sum += steepest ({ x, area.getY() }, { 0, 1 }, area.getHeight());

    return sum / (float) (area.getWidth() + area.getHeight());
}

TEST_F (EditorFixture, HostContentScaleReachesPaintThroughTheEditorsTransform)
{
    // What the framework's VST3 wrapper does with the content scale a host sets.
    editor->setScaleFactor (2.0f);
    juce::Component hostView;
    hostView.addAndMakeVisible (*editor);
    hostView.setSize (1600, 800);

    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (800, 400)) << "the size stays in editor pixels";
    EXPECT_EQ (editor->getBoundsInParent(), juce::Rectangle<int> (1600, 800));

    const auto shown = hostView.createComponentSnapshot (hostView.getLocalBounds());
    const auto expected = painted (2);
    ASSERT_EQ (shown.getBounds(), expected.getBounds());
    for (int y = 0; y < 800; ++y)
        ASSERT_EQ (differingPixelsInRow (shown, expected, y), 0) << "row " << y;
}

TEST_F (EditorFixture, AtScaleTwoEdgesStayAsSharpAsTheDetailedArtwork)
{
    struct Edge
    {
        const char* what;
        juce::Rectangle<int> area; // in editor pixels
    };

    // Ratio at 1 points its indicator down-left; threshold at -12 dB points it up-left.
    const Edge edges[] = {
        { "title", { 189, 11, 439, 51 } },
        { "control name", { 23, 68, 140, 22 } },
        { "ratio knob's indicator", { 200, 165, 40, 40 } },
        { "threshold knob's rim", { 30, 130, 12, 60 } },
        { "value text", { 33, 240, 120, 20 } },
    };

    fixtures::setParameter (processor, "ratio", 1.0f);
    fixtures::setParameter (processor, "threshold", -12.0f);
    const auto sharp = painted (2);
    // What a host without the content scale would show: the editor's pixels enlarged.
    const auto enlarged = painted (1).rescaled (1600, 800, juce::Graphics::highResamplingQuality);

    for (const auto& edge : edges)
    {
        const auto area = edge.area * 2;
        const auto kept = edgeContrast (sharp, area);
        const auto blurred = edgeContrast (enlarged, area);
        EXPECT_GT (kept, 1.5f * blurred) << edge.what << ": " << kept << " against " << blurred << " enlarged";
    }
}

TEST (EditorTexts, ValueTextsForEveryControl)
{
    struct Case
    {
        controls::Index control;
        float value;
        const char* text;
    };

    const Case cases[] = {
        { controls::threshold, -12.3f, "-12.3 dB" }, { controls::threshold, 0.0f, "0.0 dB" },
        { controls::threshold, -24.0f, "-24.0 dB" }, { controls::threshold, -12.5f, "-12.5 dB" },
        { controls::makeup, 0.1f, "0.1 dB" }, { controls::makeup, 24.0f, "24.0 dB" },
        { controls::ratio, 1.0f, "1.3:1" }, { controls::ratio, 2.0f, "3:1" }, { controls::ratio, 3.0f, "9:1" },
        { controls::attack, 1.0f, "0.3 ms" }, { controls::attack, 2.0f, "3.0 ms" }, { controls::attack, 3.0f, "30.0 ms" },
        { controls::release, 1.0f, "3.0 ms" }, { controls::release, 2.0f, "30.0 ms" }, { controls::release, 3.0f, "300.0 ms" },
        { controls::attack, 1.5f, "3.0 ms" }, { controls::release, 2.5f, "300.0 ms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (editorRules::valueText (c.control, c.value), c.text) << c.control << " at " << c.value;
}

TEST (EditorTexts, KnobAnglesForContinuousAndSteppedControls)
{
    struct Case
    {
        controls::Index control;
        float proportion;
        float degrees;
    };

    // Continuous controls turn once round over their range; stepped ones turn 60 degrees per
    // third of their range, so positions 1, 2 and 3 sit at 0, 90.9 and 180 degrees.
    const Case cases[] = {
        { controls::threshold, 0.0f, 0.0f }, { controls::threshold, 0.5f, 180.0f }, { controls::makeup, 1.0f, 360.0f },
        { controls::ratio, 0.0f, 0.0f }, { controls::ratio, 0.5f, 90.909f }, { controls::release, 1.0f, 180.0f },
        { controls::attack, 0.33f, 60.0f }, { controls::attack, 0.66f, 120.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (juce::radiansToDegrees (editorRules::knobAngle (c.control, c.proportion)), c.degrees, 0.01f)
            << c.control << " at " << c.proportion;
}

TEST_F (EditorFixture, RefreshOnlyWhenSomethingVisibleMoved)
{
    // The first look notices the controls that are away from zero.
    EXPECT_TRUE (editor->noticeChanges());
    EXPECT_FALSE (editor->noticeChanges());

    fixtures::setParameter (processor, "threshold", -0.1f);
    EXPECT_TRUE (editor->noticeChanges());
    EXPECT_FALSE (editor->noticeChanges());
}

TEST_F (EditorFixture, MeterBarIsRedrawnWheneverItsWidthWouldChange)
{
    struct Reading
    {
        float gainReductionDb;
        bool redraws;
    };

    // One after another, each against the bar as last redrawn: 900 pixels to the dB, at least
    // 90 from -0.1 dB on, at most 600.
    const Reading readings[] = {
        { 0.0f, false },
        { -0.5f, true },     // 450 pixels
        { -0.5005f, false }, // 450.45: still 450
        { -0.5012f, true },  // 451: a thousandth of a dB moves the bar by a pixel
        { -0.6f, true },
        { -0.67f, true },    // 603: the whole bar
        { -3.0f, false },
        { -60.0f, false },
        { -std::numeric_limits<float>::infinity(), false },
        { -0.2f, true },
        { -0.1f, true },     // 90
        { -0.0999f, true },  // 89.9: below the shortest bar's reading, 89
        { 0.0f, true },
        { 0.0f, false },
    };

    editor->noticeChanges();
    for (const auto& reading : readings)
    {
        processor.gainReductionDb = reading.gainReductionDb;
        EXPECT_EQ (editor->noticeChanges(), reading.redraws) << reading.gainReductionDb;
    }
}

TEST_F (EditorFixture, TwoEditorsKeepTheirOwnMemory)
{
    TavelinAudioProcessor other;
    fixtures::setParameter (other, "threshold", -20.0f);
    std::unique_ptr<Editor> second { static_cast<Editor*> (other.createEditor()) };

    editor->noticeChanges();
    second->noticeChanges();
    for (int tick = 0; tick < 3; ++tick)
    {
        EXPECT_FALSE (editor->noticeChanges());
        EXPECT_FALSE (second->noticeChanges());
    }
}
} // namespace
