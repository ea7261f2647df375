/*
 * Renders icons at device resolution and adds a rim where the outline would be hard to see on its
 * ground. draw() turns the target area into a pixel size and asks picture() for an image. That
 * renders the icon, measures its edge contrast, adds the rim if needed and stores the result for
 * the next call.
 */
#include "plugins/graph/NodeIconPainter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvik::plugins::graph
{
namespace
{
// WCAG 2 relative luminance.
double luminance (juce::Colour c)
{
    const auto channel = [] (float v)
    { return v <= 0.03928f ? v / 12.92 : std::pow ((static_cast<double> (v) + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel (c.getFloatRed()) + 0.7152 * channel (c.getFloatGreen())
        + 0.0722 * channel (c.getFloatBlue());
}

// The order of the colours does not matter. The result runs from 1 for equal luminance to 21 for
// black on white, 1.05 / 0.05.
double contrast (juce::Colour a, juce::Colour b)
{
    const double la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

// Positions outside the picture count as uncovered, so a shape that reaches the border still has
// edge pixels there.
bool covered (const juce::Image::BitmapData& data, int x, int y)
{
    return x >= 0 && y >= 0 && x < data.width && y < data.height && data.getPixelColour (x, y).getAlpha() >= 128;
}
} // namespace

NodeIconPainter::NodeIconPainter (const ui::AssetLibrary& assets) : library (assets) {}

double NodeIconPainter::edgeContrast (const juce::Image& picture, juce::Colour ground)
{
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    std::vector<double> edge;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            if (covered (data, x, y)
                && ! (covered (data, x - 1, y) && covered (data, x + 1, y) && covered (data, x, y - 1)
                      && covered (data, x, y + 1)))
                edge.push_back (contrast (ground.overlaidWith (data.getPixelColour (x, y)), ground));
    // A picture without covered pixels reports the lowest contrast and so takes the rim path.
    if (edge.empty())
        return 1.0;
    // nth_element orders only as far as needed; for four values this picks the third smallest.
    const auto middle = edge.begin() + static_cast<std::ptrdiff_t> (edge.size() / 2);
    std::nth_element (edge.begin(), middle, edge.end());
    return *middle;
}

juce::Image NodeIconPainter::picture (const juce::String& iconId, int width, int height, juce::Colour ground) const
{
    // The ground belongs in the key because it decides whether a rim is added.
    const auto key = std::make_tuple (iconId, width, height, ground.getARGB());
    if (const auto found = pictures.find (key); found != pictures.end())
        return found->second;

    // The inner block ends the drawing before the pixels are read.
    juce::Image icon (juce::Image::ARGB, std::max (1, width), std::max (1, height), true);
    {
        juce::Graphics g (icon);
        library.draw (g, iconId, icon.getBounds().toFloat());
    }
    if (edgeContrast (icon, ground) < leastContrast)
    {
        // The rim: the icon's coverage grown by one pixel each way, in the light colour, under it.
        juce::Image rimmed (juce::Image::ARGB, icon.getWidth(), icon.getHeight(), true);
        {
            const juce::Image::BitmapData in (icon, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData out (rimmed, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < in.height; ++y)
                for (int x = 0; x < in.width; ++x)
                {
                    // Takes the strongest alpha of the 3 by 3 block, which keeps soft edges soft.
                    // Neighbours outside the image are skipped.
                    juce::uint8 alpha = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (x + dx >= 0 && y + dy >= 0 && x + dx < in.width && y + dy < in.height)
                                alpha = std::max (alpha, in.getPixelColour (x + dx, y + dy).getAlpha());
                    out.setPixelColour (x, y, rim.withAlpha (alpha));
                }
        }
        juce::Graphics g (rimmed);
        g.drawImageAt (icon, 0, 0);
        icon = rimmed;
    }
    // A display scale that keeps changing would otherwise keep every size it passed through.
    if (pictures.size() >= 256)
        pictures.clear();
    pictures[key] = icon;
    return icon;
}

void NodeIconPainter::draw (juce::Graphics& g, const juce::String& iconId, juce::Rectangle<float> area,
                            juce::Colour ground) const
{
    // An area of 20 by 20 at scale 1.5 is rendered as 30 by 30 pixels, then drawn back into the
    // original area.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixels = (area * scale).getSmallestIntegerContainer();
    if (pixels.isEmpty())
        return;
    const auto image = picture (iconId, pixels.getWidth(), pixels.getHeight(), ground);
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}

} // namespace talvik::plugins::graph
