// The embedded pictures measured against the look the editor is drawn for: their format, and
// where the background's title, names, wells, value band, subtitle and meter slot lie.

#include <BinaryData.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
juce::Image background()
{
    return juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
}

// Perceived grey level, 0 to 255.
float luma (juce::Colour c)
{
    return 0.299f * c.getRed() + 0.587f * c.getGreen() + 0.114f * c.getBlue();
}

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relativeLuminance (juce::Colour c)
{
    const auto linear = [] (juce::uint8 channel)
    {
        const auto v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

double contrastOfWhiteOn (double luminance) { return 1.05 / (luminance + 0.05); }

// The smallest rectangle holding every pixel of `area` at least as light as `level`.
juce::Rectangle<int> lightPixels (const juce::Image& image, juce::Rectangle<int> area, float level)
{
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (luma (image.getPixelAt (x, y)) >= level)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    return right < left ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

constexpr int knobCentresX[] = { 93, 246, 399, 552, 705 };
constexpr int knobCentreY = 160;

// The panel's letters (title, names, subtitle) are light grey; the panel itself never is.
constexpr float letterLevel = 180.0f;

//==============================================================================
TEST (Artwork, SixRgbaPngsOfTheirSizesInTheirOrder)
{
    struct Resource
    {
        const char* data;
        int size;
        int width, height;
    };

    const Resource resources[] = {
        { BinaryData::knob_threshold_png, BinaryData::knob_threshold_pngSize, 120, 120 },
        { BinaryData::knob_ratio_png, BinaryData::knob_ratio_pngSize, 120, 120 },
        { BinaryData::knob_attack_png, BinaryData::knob_attack_pngSize, 120, 120 },
        { BinaryData::knob_release_png, BinaryData::knob_release_pngSize, 120, 120 },
        { BinaryData::knob_makeup_png, BinaryData::knob_makeup_pngSize, 120, 120 },
        { BinaryData::background_png, BinaryData::background_pngSize, 800, 400 },
    };

    for (int i = 0; i < 6; ++i)
    {
        const auto& r = resources[i];

        // Embedded in this order, as temp_binary_data_0 to _5.
        int size = 0;
        ASSERT_EQ (BinaryData::getNamedResource (BinaryData::namedResourceList[i], size), r.data) << i;
        ASSERT_EQ (size, r.size) << i;
        ASSERT_GT (r.size, 33);

        const auto* bytes = reinterpret_cast<const juce::uint8*> (r.data);
        const auto bigEndian = [bytes] (int at) { return (int) juce::ByteOrder::bigEndianInt (bytes + at); };
        EXPECT_EQ (juce::String::fromUTF8 (r.data + 12, 4), "IHDR") << i;
        EXPECT_EQ (bigEndian (16), r.width) << i;
        EXPECT_EQ (bigEndian (20), r.height) << i;
        EXPECT_EQ (bytes[24], 8) << "bits per channel, picture " << i;
        EXPECT_EQ (bytes[25], 6) << "colour type RGBA, picture " << i;
        EXPECT_EQ (bytes[28], 0) << "not interlaced, picture " << i;
    }

    EXPECT_EQ (BinaryData::knob_attack_pngSize, BinaryData::knob_release_pngSize);
    EXPECT_EQ (std::memcmp (BinaryData::knob_attack_png, BinaryData::knob_release_png, (size_t) BinaryData::knob_attack_pngSize), 0);
}

TEST (Artwork, BackgroundIsOpaqueExceptTheMeterWindow)
{
    const auto image = background();
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (800, 400));

    const juce::Rectangle<int> window (102, 353, 594, 15);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 800; ++x)
            if (! window.contains (x, y))
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;

    // Translucent grey, about 215 at the edges and 128 across the middle.
    const auto middle = image.getPixelAt (399, 360);
    EXPECT_NEAR (middle.getAlpha(), 128, 4);
    EXPECT_NEAR (middle.getRed(), 80, 8);
    EXPECT_EQ (middle.getRed(), middle.getBlue());
    for (const auto& edge : { juce::Point<int> (102, 360), juce::Point<int> (695, 360), juce::Point<int> (399, 353), juce::Point<int> (399, 367) })
        EXPECT_NEAR (image.getPixelAt (edge.x, edge.y).getAlpha(), 215, 4) << edge.toString();

    // The dark frame around it, grey about 16 to 25.
    for (const auto& frame : { juce::Point<int> (99, 360), juce::Point<int> (698, 360), juce::Point<int> (399, 350), juce::Point<int> (399, 371) })
        EXPECT_NEAR (luma (image.getPixelAt (frame.x, frame.y)), 20.0f, 6.0f) << frame.toString();
}

TEST (Artwork, TitleLettersSpanTheTopOfThePanel)
{
    // Light pixels between the screws, above the control names.
    const auto title = lightPixels (background(), { 40, 0, 720, 66 }, letterLevel);

    EXPECT_NEAR (title.getX(), 189, 3);
    EXPECT_NEAR (title.getRight() - 1, 627, 3);
    EXPECT_NEAR (title.getY(), 11, 3);
    EXPECT_NEAR (title.getBottom() - 1, 61, 3);
}

TEST (Artwork, NamesSubtitleAndCreditLieWhereTheEditorExpectsThem)
{
    const auto image = background();

    for (int i = 0; i < 5; ++i)
    {
        const auto name = lightPixels (image, { knobCentresX[i] - 75, 62, 150, 34 }, letterLevel);
        ASSERT_FALSE (name.isEmpty()) << i;
        EXPECT_NEAR (name.getCentreX(), knobCentresX[i], 3) << i;
        EXPECT_GE (name.getY(), 66) << i;
        EXPECT_LE (name.getBottom(), 92) << i;
    }

    const auto subtitle = lightPixels (image, { 100, 268, 600, 36 }, letterLevel);
    EXPECT_NEAR (subtitle.getCentreX(), 400, 4);
    EXPECT_GE (subtitle.getY(), 273);
    EXPECT_LE (subtitle.getBottom(), 302);

    const auto credit = lightPixels (image, { 100, 304, 600, 30 }, 150.0f);
    EXPECT_NEAR (credit.getCentreX(), 400, 4);
    EXPECT_GE (credit.getY(), 308);
    EXPECT_LE (credit.getBottom(), 328);
    EXPECT_LT (credit.getHeight(), subtitle.getHeight());
}

TEST (Artwork, WellsAreDarkUnderTheKnobsAndScrewsSitInTheCorners)
{
    const auto image = background();
    const auto panel = luma (image.getPixelAt (170, 120));

    for (const auto x : knobCentresX)
    {
        EXPECT_LT (luma (image.getPixelAt (x, knobCentreY)), panel - 20.0f) << x;
        // About 118 across: dark just inside the rim, much lighter panel just outside it.
        EXPECT_LT (luma (image.getPixelAt (x - 55, knobCentreY)), panel - 20.0f) << x;
        EXPECT_LT (luma (image.getPixelAt (x + 55, knobCentreY)), panel - 20.0f) << x;
        EXPECT_GT (luma (image.getPixelAt (x - 64, knobCentreY)), luma (image.getPixelAt (x - 55, knobCentreY)) + 20.0f) << x;
        EXPECT_GT (luma (image.getPixelAt (x + 64, knobCentreY)), luma (image.getPixelAt (x + 55, knobCentreY)) + 20.0f) << x;
    }

    for (const auto& screw : { juce::Point<int> (22, 10), juce::Point<int> (783, 10), juce::Point<int> (23, 384), juce::Point<int> (783, 385) })
    {
        // Grey metal, not khaki.
        const auto c = image.getPixelAt (screw.x + 3, screw.y + 3);
        EXPECT_LT (std::abs (c.getRed() - c.getBlue()), 16) << screw.toString();
    }
}

// The band under the wells, where the editor writes the values in white, is bare panel: its
// pixels stay within the range of the panel's own texture just above and below it.
TEST (Artwork, BandUnderTheWellsIsBarePanel)
{
    const auto image = background();
    constexpr int bandTop = 230, bandBottom = 266; // rows 230 to 265
    const std::vector<int> panelRows { 225, 226, 227, 228, 229, 266, 267, 268, 269, 270, 271, 272 };
    constexpr int strip = 16; // columns compared at a time

    // How far the texture strays from its local mean, on the panel rows beside the band.
    const auto stripMean = [&] (int x0, auto&& rows)
    {
        double sum = 0;
        int count = 0;
        for (const auto y : rows)
            for (int x = x0; x < x0 + strip; ++x, ++count)
                sum += luma (image.getPixelAt (x, y));
        return (float) (sum / count);
    };

    std::vector<int> bandRows;
    for (int y = bandTop; y < bandBottom; ++y)
        bandRows.push_back (y);

    auto textureReach = 0.0f;
    for (int x0 = 0; x0 < 800; x0 += strip)
    {
        const auto mean = stripMean (x0, panelRows);
        for (const auto y : panelRows)
            for (int x = x0; x < x0 + strip; ++x)
                textureReach = juce::jmax (textureReach, std::abs (luma (image.getPixelAt (x, y)) - mean));
    }

    EXPECT_GT (textureReach, 3.0f) << "the panel has a texture";
    EXPECT_LT (textureReach, 30.0f);

    for (int x0 = 0; x0 < 800; x0 += strip)
    {
        const auto panelMean = stripMean (x0, panelRows);
        // No plate, not even a faint one: the band's tone is the panel's beside it (the
        // texture's blotches alone move a strip's mean by up to about 5).
        EXPECT_NEAR (stripMean (x0, bandRows), panelMean, 8.0f) << "columns " << x0 << " to " << x0 + strip - 1;

        for (const auto y : bandRows)
            for (int x = x0; x < x0 + strip; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                ASSERT_LE (std::abs (luma (c) - panelMean), textureReach + 4.0f) << x << ", " << y;
                // Khaki, not grey: the panel's olive hue shows through everywhere.
                ASSERT_GE (c.getRed() - c.getBlue(), c.getRed() * 3 / 10) << x << ", " << y;
            }
    }
}

// White text of the editor's value texts (boxes 120 by 20 at y 240, under each knob) stays
// readable on the bare panel: at least 4.5 to 1 (the usual threshold for text of this size)
// against the panel's average in each box, and against every single pixel of its texture.
TEST (Artwork, WhiteValueTextsStandOutFromTheBand)
{
    const auto image = background();

    for (const auto centre : knobCentresX)
    {
        double sum = 0, lightest = 0;
        int count = 0;
        for (int y = 240; y < 260; ++y)
            for (int x = centre - 60; x < centre + 60; ++x, ++count)
            {
                const auto luminance = relativeLuminance (image.getPixelAt (x, y));
                sum += luminance;
                lightest = juce::jmax (lightest, luminance);
            }

        EXPECT_GE (contrastOfWhiteOn (sum / count), 4.5) << "average under the knob at x " << centre;
        EXPECT_GE (contrastOfWhiteOn (lightest), 4.5) << "lightest pixel under the knob at x " << centre;
    }
}
} // namespace
