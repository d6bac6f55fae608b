// Draws the editor's six pictures and writes them as PNGs into the artwork directory, each
// once at its size in the editor and once drawn at twice that resolution for high-density
// screens (the same name with "_2x"):
//   tavelin-artwork ARTWORK_DIR
// The look of the plug-in lives here; change it here and regenerate.

#include <Controls.h>
#include <EditorLayout.h>
#include <PngFile.h>

#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int wellDiameter = 118;

// Pictures are drawn in the editor's pixels; at a scale of 2 each of those is 2 x 2 pixels.
constexpr int scales[] = { 1, 2 };

// Where the centre of an image pixel lies in editor pixels. At a scale of 1 it is the pixel's
// own coordinate exactly, so the 1x pictures stay what they always were.
float editorCoordinate (int pixel, int scale)
{
    return ((float) pixel + 0.5f) / (float) scale - 0.5f;
}

const juce::File serifFont { "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf" };
const juce::File serifBoldFont { "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf" };

juce::Font fontFrom (const juce::File& file, float height)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        std::cerr << "tavelin-artwork: cannot read " << file.getFullPathName() << " (install fonts-dejavu-core)\n";
        std::exit (1);
    }

    return juce::Font (juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize())).withHeight (height);
}

// Smooth value noise, for the blotches of a leather grain.
class ValueNoise
{
public:
    ValueNoise (int cellSize, juce::int64 seed) : cell (cellSize)
    {
        juce::Random random (seed);
        for (auto& v : lattice)
            v = random.nextFloat();
    }

    float at (float x, float y) const
    {
        const auto gx = x / (float) cell, gy = y / (float) cell;
        const auto ix = (int) std::floor (gx), iy = (int) std::floor (gy);
        const auto fx = smooth (gx - (float) ix), fy = smooth (gy - (float) iy);
        const auto a = juce::jmap (fx, node (ix, iy), node (ix + 1, iy));
        const auto b = juce::jmap (fx, node (ix, iy + 1), node (ix + 1, iy + 1));
        return juce::jmap (fy, a, b);
    }

private:
    static float smooth (float t) { return t * t * (3.0f - 2.0f * t); }
    float node (int x, int y) const { return lattice[(size_t) (((x * 73856093) ^ (y * 19349663)) & (size - 1))]; }

    static constexpr int size = 4096;
    int cell;
    std::array<float, size> lattice {};
};

//==============================================================================
void paintLeatherPanel (juce::Image& image, int scale)
{
    const ValueNoise coarse (23, 11), fine (5, 12);
    juce::Random grain (13);
    const juce::Colour khaki (0xff8b8553);

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto px = editorCoordinate (x, scale), py = editorCoordinate (y, scale);

            // Darker toward the left and bottom edges, lighter toward the right. The editor
            // writes its values in white straight onto the band under the wells (y 230 to
            // 265), so the lower half darkens enough to keep them readable there: white on
            // the panel's texture stays above 4.5:1 even under the lightest knob at the right.
            const auto across = px / (float) editorLayout::width;
            const auto down = py / (float) editorLayout::height;
            auto light = 0.80f + 0.17f * across - 0.35f * down * down;
            light -= 0.22f * std::pow (1.0f - juce::jmin (1.0f, px / 60.0f), 2.0f);

            // Leather: pebbled blotches, their creases, and a fine grain.
            const auto blotch = coarse.at (px, py);
            const auto crease = std::abs (fine.at (px, py) - 0.5f) < 0.035f ? -0.05f : 0.0f;
            light += 0.10f * (blotch - 0.5f) + crease + 0.035f * (grain.nextFloat() - 0.5f);

            pixels.setPixelColour (x, y, khaki.withMultipliedBrightness (light));
        }
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float slotAngle)
{
    const auto r = 7.5f;
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (centre.x - r + 0.8f, centre.y - r + 1.2f, 2 * r, 2 * r);

    juce::ColourGradient metal (juce::Colour (0xffd8d8d2), centre.x - 3, centre.y - 4,
                                juce::Colour (0xff55554f), centre.x + 4, centre.y + 5, true);
    g.setGradientFill (metal);
    g.fillEllipse (centre.x - r, centre.y - r, 2 * r, 2 * r);
    g.setColour (juce::Colour (0xff3a3a36));
    g.drawEllipse (centre.x - r, centre.y - r, 2 * r, 2 * r, 0.8f);

    juce::Path groove;
    groove.addLineSegment ({ centre.x - 5.5f, centre.y, centre.x + 5.5f, centre.y }, 1.8f);
    groove.applyTransform (juce::AffineTransform::rotation (slotAngle, centre.x, centre.y));
    g.setColour (juce::Colour (0xff26261f));
    g.fillPath (groove);
}

// Light letters pressed into the panel: a dark edge above-left, a highlight below-right.
void drawEmbossedText (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                       juce::Rectangle<int> area, juce::Colour face)
{
    g.setFont (font);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawText (text, area.translated (1, 2), juce::Justification::centred, false);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawText (text, area.translated (-1, -1), juce::Justification::centred, false);
    g.setColour (face);
    g.drawText (text, area, juce::Justification::centred, false);
}

// The product title in embossed letters, scaled and spaced so that the letters themselves
// (not their advance boxes) cover `area` exactly.
void drawTitle (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                juce::Rectangle<float> area, juce::Colour face)
{
    const auto outline = [&] (float spacing)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font.withExtraKerningFactor (spacing), text, 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        return path;
    };

    // The spacing widens the lettering linearly and leaves its height alone: choose the one
    // that gives the lettering the area's proportions, then scale it into the area.
    const auto plain = outline (0.0f).getBounds(), wide = outline (1.0f).getBounds();
    const auto wantedWidth = area.getWidth() * plain.getHeight() / area.getHeight();
    auto lettering = outline ((wantedWidth - plain.getWidth()) / (wide.getWidth() - plain.getWidth()));
    const auto bounds = lettering.getBounds();
    lettering.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                  .scaled (area.getWidth() / bounds.getWidth(), area.getHeight() / bounds.getHeight())
                                  .translated (area.getX(), area.getY()));

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillPath (lettering, juce::AffineTransform::translation (1.0f, 2.0f));
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillPath (lettering, juce::AffineTransform::translation (-1.0f, -1.0f));
    g.setColour (face);
    g.fillPath (lettering);
}

void drawWell (juce::Graphics& g, juce::Point<float> centre)
{
    const auto r = wellDiameter / 2.0f;
    const auto bounds = juce::Rectangle<float> (2 * r, 2 * r).withCentre (centre);

    // A bevel lit from above: light lip at the bottom, shadow at the top edge of the hole.
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.fillEllipse (bounds.expanded (3.0f).translated (0, 1.5f));
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillEllipse (bounds.expanded (3.0f).translated (0, -1.0f));

    juce::ColourGradient hollow (juce::Colour (0xff2e2c20), centre.x, centre.y - r,
                                 juce::Colour (0xff5b5638), centre.x, centre.y + r, false);
    g.setGradientFill (hollow);
    g.fillEllipse (bounds);

    // The dark shadow the knob casts along the well's lower edge.
    for (int i = 0; i < 6; ++i)
    {
        g.setColour (juce::Colours::black.withAlpha (0.12f));
        g.fillEllipse (bounds.reduced ((float) i).translated (0, 2.0f + (float) i * 0.6f));
    }
}

void drawMeterSlot (juce::Graphics& g, juce::Image& image, int scale)
{
    const juce::Rectangle<int> frame (97, 348, 604, 25);
    const juce::Rectangle<int> window (102, 353, 594, 15);

    for (int i = 4; i > 0; --i)
    {
        g.setColour (juce::Colours::black.withAlpha (0.07f * (float) (5 - i)));
        g.fillRoundedRectangle (frame.toFloat().expanded ((float) i).translated (0, 1.0f), 3.0f + (float) i);
    }

    juce::ColourGradient recess (juce::Colour (0xff101010), 0, (float) frame.getY(),
                                 juce::Colour (0xff1b1b19), 0, (float) frame.getBottom(), false);
    g.setGradientFill (recess);
    g.fillRoundedRectangle (frame.toFloat(), 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.drawLine ((float) frame.getX() + 3, (float) frame.getBottom() + 0.5f,
                (float) frame.getRight() - 3, (float) frame.getBottom() + 0.5f, 1.0f);

    // The translucent window: what lies under the editor shows through it dimly.
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const auto first = window.getTopLeft().toFloat(), last = window.getBottomRight().toFloat() - juce::Point<float> (1, 1);
    for (int y = window.getY() * scale; y < window.getBottom() * scale; ++y)
        for (int x = window.getX() * scale; x < window.getRight() * scale; ++x)
        {
            const auto px = editorCoordinate (x, scale), py = editorCoordinate (y, scale);
            const auto edgeX = juce::jmin (px - first.x, last.x - px);
            const auto edgeY = juce::jmin (py - first.y, last.y - py);
            // The outermost finer pixels lie a little outside the editor pixel's centre.
            const auto edge = juce::jmax (0.0f, juce::jmin (edgeX, edgeY * 3));
            const auto alpha = juce::jmap (juce::jmin (1.0f, edge / 7.0f), 215.0f, 128.0f);
            const auto grey = (juce::uint8) (80 - 6 * (std::abs (py - (float) window.getCentreY()) > 5 ? 1 : 0));
            pixels.setPixelColour (x, y, juce::Colour (grey, grey, grey, (juce::uint8) alpha));
        }
}

juce::Image drawBackground (int scale)
{
    juce::Image image (juce::Image::ARGB, editorLayout::width * scale, editorLayout::height * scale, true);
    paintLeatherPanel (image, scale);

    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    const juce::Point<float> screws[] = { { 22, 10 }, { 783, 10 }, { 23, 384 }, { 783, 385 } };
    const float slotAngles[] = { 0.6f, -0.3f, 1.2f, 0.2f };
    for (size_t i = 0; i < std::size (screws); ++i)
        drawScrew (g, screws[i], slotAngles[i]);

    const auto face = juce::Colour (0xffdcdcd6);
    // The title's letters span x 189 to 627 and y 11 to 61.
    drawTitle (g, "TAVELIN", fontFrom (serifBoldFont, 64.0f), { 189.0f, 11.0f, 439.0f, 51.0f }, face);

    for (size_t i = 0; i < controls::count; ++i)
    {
        const auto centreX = editorLayout::knobCentreX (i);
        drawEmbossedText (g, controls::table[i].name, fontFrom (serifFont, 19.0f),
                          { centreX - 70, 68, 140, 22 }, face.withAlpha (0.95f));
        drawWell (g, { (float) centreX, (float) editorLayout::knobCentreY });
    }

    // The band under the wells stays bare panel: the editor writes the values there.

    drawEmbossedText (g, "Stereo Mastering Compressor", fontFrom (serifFont, 21.0f), { 150, 275, 500, 26 }, face);
    drawEmbossedText (g, "Designed and built by Brackenfield Audio", fontFrom (serifFont, 13.0f),
                      { 200, 310, 400, 17 }, face.withAlpha (0.85f));

    drawMeterSlot (g, image, scale);
    return image;
}

//==============================================================================
juce::Image drawKnob (float indicatorDegrees, int scale)
{
    const auto size = editorLayout::knobSize * scale;
    juce::Image image (juce::Image::ARGB, size, size, true);
    // In image pixels: the disc's surface is drawn at the image's own resolution.
    const auto radius = (float) size / 2.0f;
    const auto centre = radius;
    juce::Random texture (21);

    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        constexpr int subSamples = 4;

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Coverage of the disc's edge, sampled inside the pixel.
                int inside = 0;
                for (int sy = 0; sy < subSamples; ++sy)
                    for (int sx = 0; sx < subSamples; ++sx)
                    {
                        const auto px = (float) x + ((float) sx + 0.5f) / subSamples - centre;
                        const auto py = (float) y + ((float) sy + 0.5f) / subSamples - centre;
                        inside += px * px + py * py <= radius * radius ? 1 : 0;
                    }

                const auto noise = texture.nextFloat();
                if (inside == 0)
                    continue;

                const auto dx = (float) x + 0.5f - centre, dy = (float) y + 0.5f - centre;
                const auto r = std::sqrt (dx * dx + dy * dy) / radius;

                // Charcoal with a fine grain, a darker rim and a soft sheen from the top left.
                auto level = 52.0f + 7.0f * (noise - 0.5f);
                level -= 18.0f * juce::jlimit (0.0f, 1.0f, (r - 0.86f) / 0.14f);
                const auto sheenX = dx / radius + 0.35f, sheenY = dy / radius + 0.45f;
                level += 24.0f * std::exp (-(sheenX * sheenX + sheenY * sheenY) * 2.2f);
                level += 6.0f * std::cos (std::atan2 (dy, dx) * 2.0f - 0.8f) * r;

                const auto grey = (juce::uint8) juce::jlimit (0.0f, 255.0f, level);
                const auto alpha = (juce::uint8) (255 * inside / (subSamples * subSamples));
                pixels.setPixelColour (x, y, juce::Colour (grey, grey, (juce::uint8) juce::jmin (255, grey + 2), alpha));
            }
    }

    // The engraved indicator: a dark groove with a light edge, along a radius, in editor pixels.
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    const auto angle = juce::degreesToRadians (indicatorDegrees);
    const auto direction = juce::Point<float> (std::sin (angle), -std::cos (angle));
    const auto middle = juce::Point<float> (editorLayout::knobSize / 2.0f, editorLayout::knobSize / 2.0f);
    const auto from = middle + direction * 14.0f;
    const auto to = middle + direction * 57.0f;
    const auto normal = juce::Point<float> (-direction.y, direction.x);

    g.setColour (juce::Colour (0xffb9b9b4).withAlpha (0.8f));
    g.drawLine ({ from + normal * 1.4f + juce::Point<float> (0, 0.6f), to + normal * 1.4f + juce::Point<float> (0, 0.6f) }, 1.2f);
    g.setColour (juce::Colour (0xff0d0d0d));
    g.drawLine ({ from, to }, 3.0f);
    return image;
}

// The 1x pictures keep their names; the finer ones add their scale, in a form that the
// resource embedder keeps in its identifiers.
juce::String fileName (const char* picture, int scale)
{
    return juce::String (picture) + (scale == 1 ? juce::String() : "_" + juce::String (scale) + "x") + ".png";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tavelin-artwork ARTWORK_DIR\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File directory (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    for (const auto scale : scales)
    {
        const auto timeKnob = drawKnob (0.0f, scale);
        const std::pair<const char*, juce::Image> pictures[] = {
            { "knob_threshold", drawKnob (135.0f, scale) },
            { "knob_ratio", drawKnob (225.0f, scale) },
            { "knob_attack", timeKnob },
            { "knob_release", timeKnob },
            { "knob_makeup", drawKnob (225.0f, scale) },
            { "background", drawBackground (scale) },
        };

        for (const auto& [name, image] : pictures)
        {
            const auto file = directory.getChildFile (fileName (name, scale));
            if (! writePngFile (image, file))
            {
                std::cerr << "tavelin-artwork: cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
        }
    }

    return 0;
}
