// The embedded pictures measured against the look the editor is drawn for: their format, and
// where the background's title, names, wells, value band, subtitle and meter slot lie; the
// pictures for high-density screens against them.

#include <BinaryData.h>
#include <EditorLayout.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <array>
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

// An embedded PNG's header: its size, 8 bits per channel, RGBA, not interlaced.
void expectRgbaPng (const char* data, int size, int width, int height)
{
    ASSERT_GT (size, 33);

    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    const auto bigEndian = [bytes] (int at) { return (int) juce::ByteOrder::bigEndianInt (bytes + at); };
    EXPECT_EQ (juce::String::fromUTF8 (data + 12, 4), "IHDR");
    EXPECT_EQ (bigEndian (16), width);
    EXPECT_EQ (bigEndian (20), height);
    EXPECT_EQ (bytes[24], 8) << "bits per channel";
    EXPECT_EQ (bytes[25], 6) << "colour type RGBA";
    EXPECT_EQ (bytes[28], 0) << "not interlaced";
}

// Mean difference per channel (premultiplied, 0 to 255) between a picture and a picture of
// twice its size with each 2 x 2 block averaged, over one area of the smaller picture.
float meanDifferenceFromHalved (const juce::Image& image, const juce::Image& detailed, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData finer (detailed, juce::Image::BitmapData::readOnly);

    auto sum = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y).getPixelARGB();
            std::array<float, 4> block {};
            for (int i = 0; i < 4; ++i)
            {
                const auto f = finer.getPixelColour (2 * x + i % 2, 2 * y + i / 2).getPixelARGB();
                block[0] += f.getAlpha() / 4.0f;
                block[1] += f.getRed() / 4.0f;
                block[2] += f.getGreen() / 4.0f;
                block[3] += f.getBlue() / 4.0f;
            }

            sum += std::abs (block[0] - c.getAlpha()) + std::abs (block[1] - c.getRed())
                 + std::abs (block[2] - c.getGreen()) + std::abs (block[3] - c.getBlue());
        }

    return sum / (4.0f * (float) (area.getWidth() * area.getHeight()));
}

// The six pictures by the names the editor paints from, each beside its version drawn at twice
// the resolution.
struct Picture
{
    const char* data;
    int size;
    const char* data2x;
    int size2x;
    int width, height;
    float tileDifference; // the most that any small tile of the two may differ when halved
};

// The knobs differ only by their grain. The background's 1x letters have their baselines
// on whole pixels, the 2x ones on half pixels, so small letters sit up to half a pixel apart.
constexpr float grain = 4.0f, letters = 20.0f;
constexpr int knob = editorLayout::knobSize;

const Picture pictures[] = {
    { BinaryData::knob_threshold_png, BinaryData::knob_threshold_pngSize, BinaryData::knob_threshold_2x_png, BinaryData::knob_threshold_2x_pngSize, knob, knob, grain },
    { BinaryData::knob_ratio_png, BinaryData::knob_ratio_pngSize, BinaryData::knob_ratio_2x_png, BinaryData::knob_ratio_2x_pngSize, knob, knob, grain },
    { BinaryData::knob_attack_png, BinaryData::knob_attack_pngSize, BinaryData::knob_attack_2x_png, BinaryData::knob_attack_2x_pngSize, knob, knob, grain },
    { BinaryData::knob_release_png, BinaryData::knob_release_pngSize, BinaryData::knob_release_2x_png, BinaryData::knob_release_2x_pngSize, knob, knob, grain },
    { BinaryData::knob_makeup_png, BinaryData::knob_makeup_pngSize, BinaryData::knob_makeup_2x_png, BinaryData::knob_makeup_2x_pngSize, knob, knob, grain },
    { BinaryData::background_png, BinaryData::background_pngSize, BinaryData::background_2x_png, BinaryData::background_2x_pngSize,
      editorLayout::width, editorLayout::height, letters },
};

// The panel's letters (title, names, subtitle) are light grey; the panel itself never is.
constexpr float letterLevel = 180.0f;

//==============================================================================
TEST (Artwork, SixRgbaPngsOfTheirSizes)
{
    for (int i = 0; i < 6; ++i)
    {
        const auto& r = pictures[i];
        SCOPED_TRACE (i);
        expectRgbaPng (r.data, r.size, r.width, r.height);
    }

    EXPECT_EQ (BinaryData::knob_attack_pngSize, BinaryData::knob_release_pngSize);
    EXPECT_EQ (std::memcmp (BinaryData::knob_attack_png, BinaryData::knob_release_png, (size_t) BinaryData::knob_attack_pngSize), 0);
}

// The same six drawn at twice the resolution for high-density screens; nothing else embedded.
TEST (Artwork, DetailedPicturesAreTwiceTheSizeAndTheSameWhenHalved)
{
    constexpr int tile = 8;

    ASSERT_EQ (BinaryData::namedResourceListSize, 12);
    for (int i = 0; i < 6; ++i)
    {
        const auto& p = pictures[i];
        SCOPED_TRACE (i);

        const auto image = juce::ImageCache::getFromMemory (p.data, p.size);
        const auto detailed = juce::ImageCache::getFromMemory (p.data2x, p.size2x);
        ASSERT_TRUE (image.isValid());
        expectRgbaPng (p.data2x, p.size2x, image.getWidth() * 2, image.getHeight() * 2);
        ASSERT_EQ (detailed.getBounds(), image.getBounds() * 2);

        // Alike on the whole and in every small tile: nothing moved, missing or added.
        EXPECT_LT (meanDifferenceFromHalved (image, detailed, image.getBounds()), 2.0f);
        auto worstTile = 0.0f;
        for (int y = 0; y < image.getHeight(); y += tile)
            for (int x = 0; x < image.getWidth(); x += tile)
                worstTile = juce::jmax (worstTile, meanDifferenceFromHalved (image, detailed, { x, y, tile, tile }));
        EXPECT_LT (worstTile, p.tileDifference);
    }

    EXPECT_EQ (BinaryData::knob_attack_2x_pngSize, BinaryData::knob_release_2x_pngSize);
    EXPECT_EQ (std::memcmp (BinaryData::knob_attack_2x_png, BinaryData::knob_release_2x_png, (size_t) BinaryData::knob_attack_2x_pngSize), 0);
}

TEST (Artwork, BackgroundIsOpaqueExceptTheMeterWindow)
{
    const auto image = background();
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (editorLayout::width, editorLayout::height));

    const juce::Rectangle<int> window (102, 353, 594, 15);
    for (int y = 0; y < editorLayout::height; ++y)
        for (int x = 0; x < editorLayout::width; ++x)
            if (! window.contains (x, y))
            {
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
            }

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

    for (size_t i = 0; i < controls::count; ++i)
    {
        const auto centreX = editorLayout::knobCentreX (i);
        const auto name = lightPixels (image, { centreX - 75, 62, 150, 34 }, letterLevel);
        ASSERT_FALSE (name.isEmpty()) << i;
        EXPECT_NEAR (name.getCentreX(), centreX, 3) << i;
        EXPECT_GE (name.getY(), 66) << i;
        EXPECT_LE (name.getBottom(), 92) << i;
    }

    const auto subtitle = lightPixels (image, { 100, 268, 600, 36 }, letterLevel);
    EXPECT_NEAR (subtitle.getCentreX(), editorLayout::width / 2, 4);
    EXPECT_GE (subtitle.getY(), 273);
    EXPECT_LE (subtitle.getBottom(), 302);

    const auto credit = lightPixels (image, { 100, 304, 600, 30 }, 150.0f);
    EXPECT_NEAR (credit.getCentreX(), editorLayout::width / 2, 4);
    EXPECT_GE (credit.getY(), 308);
    EXPECT_LE (credit.getBottom(), 328);
    EXPECT_LT (credit.getHeight(), subtitle.getHeight());
}

TEST (Artwork, WellsAreDarkUnderTheKnobsAndScrewsSitInTheCorners)
{
    const auto image = background();
    const auto panel = luma (image.getPixelAt (170, 120));

    for (size_t i = 0; i < controls::count; ++i)
    {
        const auto x = editorLayout::knobCentreX (i);
        const auto knobCentreY = editorLayout::knobCentreY;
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
    for (int x0 = 0; x0 < editorLayout::width; x0 += strip)
    {
        const auto mean = stripMean (x0, panelRows);
        for (const auto y : panelRows)
            for (int x = x0; x < x0 + strip; ++x)
                textureReach = juce::jmax (textureReach, std::abs (luma (image.getPixelAt (x, y)) - mean));
    }

    EXPECT_GT (textureReach, 3.0f) << "the panel has a texture";
    EXPECT_LT (textureReach, 30.0f);

    for (int x0 = 0; x0 < editorLayout::width; x0 += strip)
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

    for (size_t i = 0; i < controls::count; ++i)
    {
        const auto centre = editorLayout::knobCentreX (i);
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
