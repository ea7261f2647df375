/*
 * Fills the framework's colour table from the theme and draws knobs, combo boxes, toggles and the
 * focus outline itself. The constructor does all the colour setup; the draw methods keep no state
 * and work out their geometry afresh from the size they are given. Knobs and combo boxes look up
 * their main colours through the component, so a colour set on one control still wins there, while
 * toggles, knob caps and pointers take theirs straight from the theme.
 */
#include "plugins/ui/PluginLookAndFeel.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{
namespace
{
// Leaves 2 px above and below the track and stops growing at 18 px: a 16 px high button gets a 12
// px track, and 22 px or more gets 18.
float trackHeight (float height) { return juce::jmin (height - 4.0f, 18.0f); }
} // namespace

PluginLookAndFeel::PluginLookAndFeel()
{
    // The nine colours are matched by position to the scheme's slots, from window background to
    // menu text, so their order matters. Setting the scheme rewrites the standard colour ids.
    setColourScheme ({ theme::backgroundBase, theme::backgroundPanel, theme::backgroundElevated, theme::borderStrong,
                       theme::textPrimary, theme::backgroundInput, theme::textPrimary, theme::accent,
                       theme::textPrimary });

    // Set after the scheme, so these win over what the scheme gave the same ids.
    setColour (juce::ResizableWindow::backgroundColourId, theme::backgroundBase);
    setColour (juce::TextButton::buttonColourId, theme::backgroundElevated);
    setColour (juce::TextButton::buttonOnColourId, theme::accent);
    setColour (juce::TextButton::textColourOffId, theme::textPrimary);
    setColour (juce::TextButton::textColourOnId, theme::textPrimary);
    setColour (juce::ToggleButton::textColourId, theme::textPrimary);
    setColour (juce::ToggleButton::tickColourId, theme::accent);
    setColour (juce::ComboBox::backgroundColourId, theme::backgroundInput);
    setColour (juce::ComboBox::textColourId, theme::textPrimary);
    setColour (juce::ComboBox::outlineColourId, theme::borderSubtle);
    setColour (juce::ComboBox::arrowColourId, theme::textSecondary);
    setColour (juce::Label::textColourId, theme::textPrimary);
    setColour (juce::Slider::backgroundColourId, theme::backgroundInput);
    setColour (juce::Slider::trackColourId, theme::accent);
    setColour (juce::Slider::thumbColourId, theme::textPrimary);
    setColour (juce::Slider::rotarySliderFillColourId, theme::accent);
    setColour (juce::Slider::rotarySliderOutlineColourId, theme::borderStrong);
    setColour (juce::Slider::textBoxTextColourId, theme::textPrimary);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, theme::accentSoft);
    setColour (juce::ScrollBar::thumbColourId, theme::borderStrong);
    setColour (juce::PopupMenu::backgroundColourId, theme::backgroundElevated);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::accent);
    setColour (juce::TooltipWindow::backgroundColourId, theme::backgroundElevated);
    setColour (juce::TooltipWindow::textColourId, theme::textPrimary);
    setColour (juce::TooltipWindow::outlineColourId, theme::borderStrong);
}

PluginLookAndFeel::~PluginLookAndFeel() = default;

std::unique_ptr<juce::FocusOutline> PluginLookAndFeel::createFocusOutlineForComponent (juce::Component&)
{
    struct AccentOutline final : juce::FocusOutline::OutlineWindowProperties
    {
        juce::Rectangle<int> getOutlineBounds (juce::Component& focused) override { return focused.getScreenBounds(); }

        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            g.setColour (theme::accent);
            // A stroke straddles its path, so a 2 px line reaches 1 px to each side; the 1 px
            // inset keeps it from being cut off at the window's edge.
            g.drawRoundedRectangle (juce::Rectangle<float> ((float)width, (float)height).reduced (1.0f), 3.0f, 2.0f);
        }
    };
    return std::make_unique<juce::FocusOutline> (std::make_unique<AccentOutline>());
}

void PluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                          juce::Slider& slider)
{
    const juce::Rectangle<float> bounds ((float)x + 3.0f, (float)y + 3.0f, (float)juce::jmax (0, width - 6),
                                         (float)juce::jmax (0, height - 6));
    const float r = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto centre = bounds.getCentre();
    // The ring is 12% of the radius thick but at least 2 px, and its centre line is pulled in by
    // half of that so the outer edge lands on r. A 66 by 66 area gives r = 30, w = 3.6 and a =
    // 28.2.
    const float w = 0.12f * r > 2.0f ? 0.12f * r : 2.0f;
    const float a = r - w / 2.0f;
    const float v = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType stroke (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, a, a, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (track, stroke);

    // A bipolar range fills from its zero, placed linearly whatever the skew.
    const double minimum = slider.getMinimum();
    const double maximum = slider.getMaximum();
    // The fill starts at the low end unless zero lies strictly inside the range. For -12 to 24 it
    // starts 12 / 36, a third of the way along the sweep; 0 to 1 and -60 to 0 both fill from the
    // low end.
    float origin = rotaryStartAngle;
    if (minimum < 0.0 && maximum > 0.0)
        origin = rotaryStartAngle + (float)(-minimum / (maximum - minimum)) * (rotaryEndAngle - rotaryStartAngle);

    const bool enabled = slider.isEnabled();
    // A disabled knob shows the bare track without a value arc; its pointer still marks the
    // position.
    if (enabled)
    {
        juce::Path arc;
        // Sorting the two angles lets the same call draw values on either side of the origin.
        arc.addCentredArc (centre.x, centre.y, a, a, 0.0f, juce::jmin (origin, v), juce::jmax (origin, v), true);
        g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
        g.strokePath (arc, stroke);
    }

    // The cap stops one ring width short of the ring's inner edge: the half ring inside the centre
    // line plus a full ring of gap. With a = 28.2 and w = 3.6, k is 22.8.
    const float k = a - 1.5f * w;
    g.setColour (enabled ? theme::backgroundElevated : theme::backgroundPanel);
    g.fillEllipse (centre.x - k, centre.y - k, 2.0f * k, 2.0f * k);
    g.setColour (theme::borderStrong);
    g.drawEllipse (centre.x - k, centre.y - k, 2.0f * k, 2.0f * k, 1.0f);

    juce::Path pointer;
    // Built around (0, 0) pointing straight up, from 3 px inside the cap's rim inwards. Rotation
    // must come before translation, since it turns about the origin. Arc angles and rotation both
    // run clockwise from the top, so v serves for both.
    pointer.addRoundedRectangle (-w / 2.0f, -(k - 3.0f), w, 0.45f * k, w / 2.0f);
    pointer.applyTransform (juce::AffineTransform::rotation (v).translated (centre.x, centre.y));
    g.setColour (enabled ? theme::textPrimary : theme::textDisabled);
    g.fillPath (pointer);
}

void PluginLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                      juce::ComboBox& box)
{
    // The half-pixel inset centres the 1 px outline on pixel centres, which keeps its straight
    // edges sharp.
    const juce::Rectangle<float> rect (0.5f, 0.5f, (float)juce::jmax (0, width - 1), (float)juce::jmax (0, height - 1));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (rect, 4.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (rect, 4.0f, 1.0f);

    // The arrow gets a square as wide as the box is high at the right end, or the whole box when
    // that is narrower, less 6 px on each side. At 100 by 24 it runs from x = 81.5 to 93.5. The
    // button rectangle passed in by the framework is not used.
    auto zone = rect.getWidth() < (float)height ? rect : rect.withLeft (rect.getRight() - (float)height);
    zone = juce::Rectangle<float> (zone.getX() + 6.0f, zone.getY() + 6.0f, juce::jmax (0.0f, zone.getWidth() - 12.0f),
                                   juce::jmax (0.0f, zone.getHeight() - 12.0f));

    juce::Path arrow;
    arrow.startNewSubPath (zone.getX(), zone.getCentreY() - 2.0f);
    arrow.lineTo (zone.getCentreX(), zone.getCentreY() + 3.0f);
    arrow.lineTo (zone.getRight(), zone.getCentreY() - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 1.0f : 0.4f));
    g.strokePath (arrow, juce::PathStrokeType (1.5f));
}

void PluginLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                          bool shouldDrawButtonAsHighlighted, bool)
{
    const auto b = button.getLocalBounds().toFloat();
    const float t = trackHeight (b.getHeight());
    const juce::Rectangle<float> track (b.getX() + 2.0f, b.getCentreY() - t / 2.0f, 1.8f * t, t);
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();

    // Accent needs both on and enabled, so a disabled toggle that is on differs from an off one by
    // its thumb position alone.
    g.setColour (enabled && on ? theme::accent : theme::backgroundInput);
    g.fillRoundedRectangle (track, t / 2.0f);
    g.setColour (shouldDrawButtonAsHighlighted ? theme::textSecondary : theme::borderStrong);
    g.drawRoundedRectangle (track, t / 2.0f, 1.0f);

    const float d = t - 4.0f;
    // The thumb keeps 2 px from the track at either end. With an 18 px track, 32.4 px wide, d is
    // 14 and the thumb's left edge moves from 4 to 18.4.
    const float thumbX = on ? track.getRight() - 2.0f - d : track.getX() + 2.0f;
    const auto thumbColour = enabled ? theme::textPrimary : theme::textDisabled;
    // No other colour is set before the caption is drawn, so the caption follows the thumb and
    // dims with it when disabled.
    g.setColour (thumbColour);
    g.fillEllipse (thumbX, track.getY() + 2.0f, d, d);

    const float captionX = toggleCaptionLeft (b.getHeight());
    const juce::Rectangle<float> caption (captionX, b.getY(), juce::jmax (0.0f, b.getRight() - captionX),
                                          b.getHeight());
    g.setFont (labelFont());
    RecordedText::drawFitted (g, button.getButtonText(), caption.toNearestInt(), juce::Justification::centredLeft, 1);
}

// The label's own font is passed over, so calling setFont on a label does not change how it is
// drawn under this look.
juce::Font PluginLookAndFeel::getLabelFont (juce::Label&) { return labelFont(); }

juce::Font PluginLookAndFeel::labelFont() { return juce::Font (12.0f); }

// Shares trackHeight with drawToggleButton, so a control that sizes itself by this agrees with
// what is drawn: 38.4 for a 24 px high button, 27.6 for 16 px.
float PluginLookAndFeel::toggleCaptionLeft (float buttonHeight)
{
    // The track starts 2 px in, is 1.8 times as wide as high, and the caption keeps 4 px from it.
    return 2.0f + 1.8f * trackHeight (buttonHeight) + 4.0f;
}

} // namespace talvik::plugins::ui
