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
    compute();
    repaint();
}

void CurveView::refresh()
{
    compute();
    repaint();
}

void CurveView::compute()
{
    curve.clear();
    fill.clear();
    const auto a = scale.area;
    if (! response || a.getWidth() <= 0.0f || a.getHeight() <= 0.0f)
        return;

    const int n = (int)a.getWidth();
    const float range = scale.maxDb - scale.minDb;
    const auto yFor = [&] (float db) { return a.getY() + a.getHeight() - a.getHeight() * (db - scale.minDb) / range; };
    const float zeroY = yFor (0.0f);
    for (int i = 0; i <= n; ++i)
    {
        const float px = a.getX() + (float)i;
        const float t = juce::jlimit (0.0f, 1.0f, (px - a.getX()) / a.getWidth());
        const float hz = scale.minHz * std::pow (scale.maxHz / scale.minHz, t);
        // The curve may run 6 dB past the area before it is cut off.
        const float d = juce::jlimit (scale.minDb - 6.0f, scale.maxDb + 6.0f, response (hz));
        const float py = yFor (d);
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
    fill.lineTo (a.getX() + a.getWidth(), zeroY);
    fill.closeSubPath();
}

void CurveView::paint (juce::Graphics& g)
{
    g.setColour (theme::solo.withAlpha (0.15f));
    g.fillPath (fill);
    g.setColour (theme::solo);
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace talvik::plugins::ui
