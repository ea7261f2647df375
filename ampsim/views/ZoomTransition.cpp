/*
 * Covers an area with an animated zoom between two still pictures, an outer one and a detail that
 * grows out of a focus rectangle in it. Both start overloads go through begin, which resets the
 * state and starts the timer; each tick derives progress from the clock, and paint turns it into
 * two rectangles and two opacities through depth and frameAt. The run ends in finish, which hides
 * the component and releases the pictures.
 */
#include "ampsim/views/ZoomTransition.h"

#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::ampsim
{

ZoomTransition::ZoomTransition()
{
    // While visible, the overlay takes the mouse clicks itself, so they don't reach what lies
    // beneath it.
    setInterceptsMouseClicks (true, false);
    // An opaque component must cover its whole area, which is why paint fills the background
    // before anything else.
    setOpaque (true);
    setVisible (false);
}

// A smooth step, slow at both ends: 0.25 gives 0.0625 * 2.5, about 0.156. Progress outside 0 to 1
// is clamped first, as the cubic would leave the range.
double ZoomTransition::eased (double p)
{
    p = juce::jlimit (0.0, 1.0, p);
    return p * p * (3.0 - 2.0 * p);
}

// Depth 0 is the full outer picture and 1 the full detail; zooming out runs the same path from 1
// down to 0.
double ZoomTransition::depth (double p, bool in) { return in ? eased (p) : 1.0 - eased (p); }

// Without at least 24 by 24 of the request inside the overlay, a centred area of 30 percent per
// side replaces it: an overlay of 1000 by 600 gives (350, 210) and 300 by 180.
juce::Rectangle<float> ZoomTransition::usableFocus (juce::Rectangle<float> requested, juce::Rectangle<float> local)
{
    // Rectangle::getIntersection clamps to empty, so an off-overlay focus comes back 0 x 0.
    const auto f = requested.getIntersection (local);
    if (f.getWidth() < 24.0f || f.getHeight() < 24.0f)
    {
        const float w = local.getWidth(), h = local.getHeight();
        return { (w - 0.3f * w) * 0.5f, (h - 0.3f * h) * 0.5f, 0.3f * w, 0.3f * h };
    }
    return f;
}

ZoomTransition::Frame ZoomTransition::frameAt (double d, juce::Rectangle<float> focusArea, juce::Point<int> outerSize,
                                               juce::Point<int> detailSize)
{
    const auto dw = static_cast<float> (detailSize.x), dh = static_cast<float> (detailSize.y);
    const auto ow = static_cast<float> (outerSize.x), oh = static_cast<float> (outerSize.y);
    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (juce::Rectangle<float> (0.0f, 0.0f, dw, dh), focusArea);
    // The scale that makes the fitted detail area fill the detail's size, so both pictures stay
    // aligned as they grow. With both 1000 by 600 and the focus at (350, 210, 300, 180), s is 3.33
    // and the outer ends at about (-1167, -700), 3333 by 2000. A fitted width of 1 or less is not
    // divided by.
    const float s = fitted.getWidth() > 1.0f ? dw / fitted.getWidth() : dw;
    const juce::Rectangle<float> zoomed (-s * fitted.getX(), -s * fitted.getY(), s * ow, s * oh);
    const juce::Rectangle<float> fullOuter (0.0f, 0.0f, ow, oh), fullDetail (0.0f, 0.0f, dw, dh);

    const auto lerp = [] (juce::Rectangle<float> a, juce::Rectangle<float> b, float t)
    {
        return juce::Rectangle<float> (a.getX() + (b.getX() - a.getX()) * t, a.getY() + (b.getY() - a.getY()) * t,
                                       a.getWidth() + (b.getWidth() - a.getWidth()) * t,
                                       a.getHeight() + (b.getHeight() - a.getHeight()) * t);
    };
    const auto t = static_cast<float> (d);
    // The fades overlap: the detail appears from t of about 0.09 and is full at 0.72, while the
    // outer is gone at 0.71. At 0.5 they stand at 0.65 and 0.3.
    return { lerp (fullOuter, zoomed, t), juce::jlimit (0.0f, 1.0f, 1.0f - 1.4f * t), lerp (fitted, fullDetail, t),
             juce::jlimit (0.0f, 1.0f, 1.6f * t - 0.15f) };
}

void ZoomTransition::start (juce::Image from, juce::Image to, juce::Rectangle<int> area, juce::Rectangle<int> focusArea,
                            bool in)
{
    begin (std::move (from), area, focusArea, in, juce::Time::getMillisecondCounterHiRes());
    // Must follow begin, which clears both the after image and its maker.
    toImage = std::move (to);
}

void ZoomTransition::start (juce::Image from, std::function<juce::Image()> makeTo, juce::Rectangle<int> area,
                            juce::Rectangle<int> focusArea, bool in, double askedAtMs)
{
    // askedAtMs must come from getMillisecondCounterHiRes, the clock the ticks compare it with.
    // Time already spent since then counts as part of the move.
    begin (std::move (from), area, focusArea, in, askedAtMs);
    makeToImage = std::move (makeTo);
}

void ZoomTransition::begin (juce::Image from, juce::Rectangle<int> area, juce::Rectangle<int> focusArea, bool in,
                            double startMs)
{
    fromImage = std::move (from);
    toImage = {};
    makeToImage = nullptr;
    zoomIn = in;
    setBounds (area);
    // The focus arrives in the same coordinates as area and is made relative to the overlay.
    // setBounds has to run first, because getLocalBounds must give the new size.
    focus = usableFocus (focusArea.translated (-area.getX(), -area.getY()).toFloat(), getLocalBounds().toFloat());
    progress = 0.0;
    startTime = startMs;
    setVisible (true);
    toFront (false);
    startTimerHz (60);
    repaint();
}

// Also ends a run early; an after image not yet made is then never made, since its maker is
// dropped uncalled.
void ZoomTransition::finish()
{
    stopTimer();
    progress = 1.0;
    setVisible (false);
    fromImage = {};
    toImage = {};
    makeToImage = nullptr;
}

void ZoomTransition::setProgressForTest (double p)
{
    // Made before the start time is set back, so the time it takes doesn't add to the progress
    // asked for.
    makePendingImage();
    startTime = juce::Time::getMillisecondCounterHiRes() - p * durationMs;
    timerCallback();
    // The tick computed progress from a clock that had moved on slightly, so the exact value is
    // put back. From 1 on, the tick has already finished the run.
    if (p < 1.0)
        progress = p;
}

void ZoomTransition::makePendingImage()
{
    if (makeToImage)
    {
        toImage = makeToImage();
        makeToImage = nullptr;
    }
}

void ZoomTransition::timerCallback()
{
    // The after image is made on the first tick and not in start, so the before image can be
    // painted meanwhile. The clock is read afterwards, so slow making skips ahead in the move and
    // does not lengthen it.
    makePendingImage();
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - startTime;
    progress = elapsed / durationMs;
    if (progress >= 1.0)
    {
        finish();
        return;
    }
    repaint();
    // The last tick lands on the end rather than up to a frame after it.
    const double left = durationMs - elapsed;
    // With 5.2 ms left the timer is set to 6 ms: rounding up keeps the last tick from coming just
    // before the end.
    if (left < 1000.0 / 60.0)
        startTimer (juce::jmax (1, juce::roundToInt (std::ceil (left))));
}

void ZoomTransition::paint (juce::Graphics& g)
{
    g.fillAll (plugins::ui::theme::backgroundBase);
    if (! fromImage.isValid())
        return;
    if (! toImage.isValid())
    {
        // Before the after image is made: the first frame, the before image as it stands.
        if (makeToImage)
            g.drawImageAt (fromImage, 0, 0);
        return;
    }
    // from and to follow time, outer and detail follow depth: zooming out starts on the detail, so
    // the roles swap.
    const auto& outer = zoomIn ? fromImage : toImage;
    const auto& detail = zoomIn ? toImage : fromImage;
    const auto frame = frameAt (depth (progress, zoomIn), focus, { outer.getWidth(), outer.getHeight() },
                                { detail.getWidth(), detail.getHeight() });
    const juce::RectanglePlacement stretch (juce::RectanglePlacement::stretchToFit);
    // An image at no opacity costs a full resampling pass for nothing.
    // Nearest pixels: a smoothed resampling of two window-sized pictures takes more than a frame
    // period, and in a 280 ms move with the fades the blocks do not show.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    if (frame.outerOpacity > 0.0f)
    {
        g.setOpacity (frame.outerOpacity);
        g.drawImage (outer, frame.outer, stretch);
    }
    if (frame.detailOpacity > 0.0f)
    {
        g.setOpacity (frame.detailOpacity);
        g.drawImage (detail, frame.detail, stretch);
    }
    g.setOpacity (1.0f);
}

} // namespace talvik::ampsim
