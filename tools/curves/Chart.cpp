/*
 * Renders a line chart into a rectangle and lays several charts side by side in one image.
 * Chart::draw trims fixed margins to get the plot area, maps axis values linearly into it through
 * xFor and yFor, and then draws in order: title, grid lines with tick labels, x title and frame,
 * the series clipped to the plot, the legend, and last the rotated y title. drawPanels fills the
 * background once and gives each chart a panel-wide slice, saving the graphics state around each
 * call so the rotation a chart leaves behind does not reach the next.
 */
#include "Chart.h"

namespace
{
const auto backgroundColour = juce::Colour (0xff1d1e1a);
const auto gridColour = juce::Colour (0xff3a3b34);
const auto textColour = juce::Colour (0xffd0d0c8);

constexpr int marginLeft = 60, marginRight = 20, marginTop = 40, marginBottom = 50;
constexpr float fontHeight = 14.0f;
constexpr int legendLineHeight = 18;

// Fractional steps get one decimal: value 2.5 at step 0.5 gives "2.5", value 20 at step 10 gives
// "20".
juce::String tickText (float value, float step)
{
    return juce::String (value, step < 1.0f ? 1 : 0);
}
} // namespace

void Chart::draw (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto plot = area.withTrimmedLeft (marginLeft).withTrimmedRight (marginRight)
                          .withTrimmedTop (marginTop).withTrimmedBottom (marginBottom).toFloat();
    auto xFor = [&] (float value) { return plot.getX() + plot.getWidth() * (value - x.minimum) / (x.maximum - x.minimum); };
    // The y mapping is flipped so the minimum lands on the plot's bottom; with y from -60 to 0 and
    // a plot 300 high, -30 sits 150 above the bottom.
    auto yFor = [&] (float value) { return plot.getBottom() - plot.getHeight() * (value - y.minimum) / (y.maximum - y.minimum); };

    g.setFont (fontHeight);
    g.setColour (textColour);
    g.drawText (title, area.getX() + marginLeft, area.getY() + 8, (int) plot.getWidth(), 22, juce::Justification::centredLeft);

    const auto ticks = [] (const Axis& axis, auto drawTick)
    {
        // Rounding absorbs float error in the ratio; a range of 60 with step 10 gives count 6 and
        // seven ticks, both ends included.
        const auto count = (int) std::round ((axis.maximum - axis.minimum) / axis.tickStep);
        for (int i = 0; i <= count; ++i)
            drawTick (axis.minimum + (float) i * axis.tickStep);
    };

    ticks (x, [&] (float value)
    {
        g.setColour (gridColour);
        g.drawVerticalLine ((int) xFor (value), plot.getY(), plot.getBottom());
        g.setColour (textColour);
        g.drawText (tickText (value, x.tickStep), (int) xFor (value) - 30, (int) plot.getBottom() + 4, 60, 16, juce::Justification::centred);
    });

    ticks (y, [&] (float value)
    {
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) yFor (value), plot.getX(), plot.getRight());
        g.setColour (textColour);
        g.drawText (tickText (value, y.tickStep), area.getX(), (int) yFor (value) - 8, marginLeft - 8, 16, juce::Justification::centredRight);
    });

    g.setColour (textColour);
    g.drawText (x.title, plot.toNearestInt().withY ((int) plot.getBottom() + 24).withHeight (18), juce::Justification::centred);
    g.drawRect (plot);

    g.saveState();
    // Clipping keeps lines that leave the axis range out of the margins; restoreState lifts the
    // clip before the legend and labels.
    g.reduceClipRegion (plot.toNearestInt());
    for (const auto& line : series)
    {
        juce::Path path;
        for (size_t i = 0; i < line.points.size(); ++i)
        {
            const juce::Point<float> point { xFor (line.points[i].x), yFor (line.points[i].y) };
            if (i == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }

        g.setColour (line.colour);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }
    g.restoreState();

    // The legend sits in a right-hand corner of the panel, over the grid.
    auto corner = plot.toNearestInt().reduced (10);
    // Each series takes one 18-pixel row, so three series need a 54-pixel block, taken from the
    // top or bottom of the inset plot and 170 wide at its right.
    const auto legendHeight = legendLineHeight * (int) series.size();
    auto legend = (legendAtTop ? corner.removeFromTop (legendHeight) : corner.removeFromBottom (legendHeight)).removeFromRight (170);
    for (const auto& line : series)
    {
        auto row = legend.removeFromTop (legendLineHeight);
        g.setColour (line.colour);
        g.fillRect (row.removeFromLeft (24).withSizeKeepingCentre (24, 3));
        g.setColour (textColour);
        g.drawText (line.label, row.withTrimmedLeft (8), juce::Justification::centredLeft);
    }

    g.setColour (textColour);
    // Rotating a quarter turn back about a point 12 pixels inside the panel makes the y title read
    // upward; this transform stays on the context after draw returns.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) area.getX() + 12.0f, plot.getCentreY()));
    g.drawText (y.title, juce::Rectangle<float> ((float) area.getX() + 12.0f - plot.getHeight() / 2.0f, plot.getCentreY() - 9.0f, plot.getHeight(), 18.0f),
                juce::Justification::centred);
}

juce::Image drawPanels (const std::vector<Chart>& charts, int panelWidth, int panelHeight)
{
    juce::Image image (juce::Image::RGB, panelWidth * (int) charts.size(), panelHeight, true);
    juce::Graphics g (image);
    g.fillAll (backgroundColour);

    for (size_t i = 0; i < charts.size(); ++i)
    {
        // Restoring per chart removes the rotation each draw leaves, so every panel starts with a
        // clean transform.
        juce::Graphics::ScopedSaveState state (g);
        charts[i].draw (g, { (int) i * panelWidth, 0, panelWidth, panelHeight });
    }

    return image;
}
