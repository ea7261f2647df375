/*
 * Samples a response function into two paths, the curve and a fill that reaches to 0 dB, and draws
 * them. setScale and refresh both rebuild the paths and ask for a repaint. Painting never calls
 * the response; it reuses the stroked outline until the curve or the pixel scale changes.
 */
#include "plugins/ui/CurveView.h"

#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{

CurveView::CurveView (std::function<float (float)> source) : response (std::move (source))
{
    setInterceptsMouseClicks (false, false);
}

void CurveView::setScale (const FrequencyScale& newScale)
{
    scale = newScale;
    computePaths();
    repaint();
}

void CurveView::refresh()
{
    computePaths();
    repaint();
}

void CurveView::computePaths()
{
    curve.clear();
    fill.clear();
    // No real pixel scale is 0, so this marks the outline as stale and the next paint strokes the
    // new curve, even an empty one.
    outlineScale = 0.0f;
    const auto& area = scale.area;
    // Written as negated comparisons so that a NaN size also ends here, with both paths empty.
    if (! response || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return;

    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float dbSpan = scale.maxDb - scale.minDb;
    const auto rowOf = [&] (float db) { return y + h - h * (db - scale.minDb) / dbSpan; };
    const float zeroY = rowOf (0.0f);

    // A width of 300.5 gives n = 300, hence 301 points one pixel apart.
    const int n = static_cast<int> (w);
    for (int i = 0; i <= n; ++i)
    {
        const float px = x + static_cast<float> (i);
        const float t = juce::jlimit (0.0f, 1.0f, (px - x) / w);
        // Equal steps of t are equal frequency ratios: between 20 and 20000 Hz, t = 0.5 gives
        // about 632 Hz.
        const float frequency = scale.minHz * std::pow (scale.maxHz / scale.minHz, t);
        const float db = juce::jlimit (scale.minDb - overshootDb, scale.maxDb + overshootDb, response (frequency));
        const float py = rowOf (db);
        if (i == 0)
        {
            curve.startNewSubPath (px, py);
            fill.startNewSubPath (px, zeroY);
            fill.lineTo (px, py);
        }
        else
        {
            curve.lineTo (px, py);
            fill.lineTo (px, py);
        }
    }
    fill.lineTo (x + w, zeroY);
    fill.closeSubPath();
}

void CurveView::paint (juce::Graphics& g)
{
    g.setColour (theme::solo.withAlpha (0.15f));
    g.fillPath (fill);
    g.setColour (theme::solo);
    // As Graphics::strokePath makes it, whose accuracy follows the physical pixel scale.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (pixelScale != outlineScale)
    {
        juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath (outline, curve, {}, pixelScale);
        outlineScale = pixelScale;
    }
    g.fillPath (outline);
}

} // namespace talvik::plugins::ui
