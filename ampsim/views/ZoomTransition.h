#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvik::ampsim
{

// The overlay that animates a change of the rig editor's view for 280 ms: the shallower view
// zooms into the focus rectangle while the deeper view grows out of it and fades in (or the
// reverse going back). It blocks clicks while shown, and it is opaque, so nothing under it is
// painted while it runs. Message thread only.
class ZoomTransition : public juce::Component, private juce::Timer
{
public:
    static constexpr double durationMs = 280.0;

    // Where and how opaque both images are at one depth (0 = shallower view, 1 = deeper view).
    struct Frame
    {
        juce::Rectangle<float> outer;
        float outerOpacity = 1.0f;
        juce::Rectangle<float> detail;
        float detailOpacity = 0.0f;
    };

    ZoomTransition();

    void start (juce::Image from, juce::Image to, juce::Rectangle<int> area, juce::Rectangle<int> focus, bool zoomIn);
    // The same with the after image made on the first tick: the first frames show only the before
    // image (the after one is not seen before a depth of 0.094 going in, 0.286 going out), so the
    // move shows at once and the dearer picture of the new view is taken once it runs. The move
    // counts from `askedAtMs` (`juce::Time::getMillisecondCounterHiRes()` when the change was
    // asked for), so the time spent picturing the old view is part of its 280 ms.
    void start (juce::Image from, std::function<juce::Image()> makeTo, juce::Rectangle<int> area,
                juce::Rectangle<int> focus, bool zoomIn, double askedAtMs);
    void finish();
    bool isRunning() const { return isTimerRunning(); }
    double getProgress() const { return progress; }
    juce::Rectangle<float> getFocus() const { return focus; }

    // Smoothstep of the clamped progress, and the depth it gives in either direction.
    static double eased (double progress);
    static double depth (double progress, bool zoomIn);
    // The focus an overlay of this size uses: the requested one, or its central 30 % when the
    // request is off the overlay or smaller than 24 pixels.
    static juce::Rectangle<float> usableFocus (juce::Rectangle<float> requested, juce::Rectangle<float> local);
    static Frame frameAt (double depth, juce::Rectangle<float> focus, juce::Point<int> outerSize,
                          juce::Point<int> detailSize);

    // For tests: advance to a given progress as if that much time had passed.
    void setProgressForTest (double p);

    void paint (juce::Graphics& g) override;

private:
    void begin (juce::Image from, juce::Rectangle<int> area, juce::Rectangle<int> focus, bool zoomIn, double startMs);
    void makePendingImage();
    void timerCallback() override;

    juce::Image fromImage, toImage;
    std::function<juce::Image()> makeToImage;
    juce::Rectangle<float> focus;
    bool zoomIn = true;
    double startTime = 0.0;
    double progress = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomTransition)
};

} // namespace talvik::ampsim
