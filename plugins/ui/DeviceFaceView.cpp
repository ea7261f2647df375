/*
 * Shows a device's front panel: artwork with live controls on top, each bound to a plugin
 * parameter. The constructor turns the description's controls into parts, which are child
 * components holding their own parameter attachments. Positions are kept in face units;
 * faceToComponent maps them to pixels for the parts in resized and for the artwork, title and
 * labels in paint. User input goes from a part through its attachment to the parameter, and the
 * attachment's callback brings changes back as repaints. Labels are drawn by the view itself, not
 * by the parts.
 */
#include "plugins/ui/DeviceFaceView.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"
#include "plugins/ui/UpperCase.h"

#include <cmath>
#include <numbers>

namespace talvik::plugins::ui
{
namespace
{
constexpr float pi = std::numbers::pi_v<float>;

// The result is in face units, centred on the control's x and y except for a treadle, which brings
// its own area. Toggles and selectors are taller than wide: size 30 gives 30 by 50.
juce::Rectangle<float> rectangleOf (const FaceControl& control)
{
    switch (control.kind)
    {
        case FaceControl::toggle:
        case FaceControl::selector:
        {
            const float h = control.size * 5.0f / 3.0f;
            return { control.x - control.size / 2.0f, control.y - h / 2.0f, control.size, h };
        }
        case FaceControl::treadle: return control.area;
        default:
            return { control.x - control.size / 2.0f, control.y - control.size / 2.0f, control.size, control.size };
    }
}

// Six digits are padded to an opaque colour, so "#e8e8ea" becomes ffe8e8ea; eight digits keep
// their own alpha.
juce::Colour colourFromText (juce::String text)
{
    while (text.startsWithChar ('#'))
        text = text.substring (1);
    return juce::Colour ((juce::uint32)text.paddedLeft ('f', 8).getHexValue64());
}

// With no text box, the popup is where the value can be read, both while dragging and for two
// seconds on hover.
void setUpPopup (juce::Slider& slider)
{
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setPopupDisplayEnabled (true, true, nullptr, 2000);
}
} // namespace

//==============================================================================
class DeviceFaceView::Knob final : public Part, public juce::Slider
{
public:
    Knob (FaceControl faceControl, juce::RangedAudioParameter& parameter, const AssetLibrary& assets,
          juce::Colour colour)
        : Part (std::move (faceControl)), library (assets), labelColour (colour), attachment (parameter, *this, nullptr)
    {
        setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        setUpPopup (*this);
        // The sweep is 1.5 pi, or 270 degrees. These limits are the -0.75 pi and 0.75 pi used in
        // paint plus a full turn, so the drag range and the drawn angle agree.
        setRotaryParameters (1.25f * pi, 2.75f * pi, true);
        setTooltip (parameter.getName (64));
        setTitle (parameter.getName (64));
        setWantsKeyboardFocus (true);
        setHasFocusOutline (true);
        // getDefaultValue is normalised while the slider works in the parameter's own range, so
        // the default has to be converted.
        setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));
    }

    juce::Component& component() override { return *this; }
    bool isBound() const override { return true; }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // Wraps the key's change in a drag start and end, which the attachment passes on as one
        // gesture. Without it the host would get a value change outside any gesture.
        ScopedDragNotification gesture (*this);
        return juce::Slider::keyPressed (key);
    }

    void paint (juce::Graphics& g) override
    {
        const auto b = getLocalBounds().toFloat();
        const float r = b.getWidth() / 2.0f;
        const juce::Point<float> centre (b.getX() + r, b.getY() + b.getHeight() / 2.0f);
        // Takes the position along the travel, not the raw value, so a skewed range still turns
        // evenly. At p = 0.5 the angle is 0 and the knob points straight up.
        const float p = (float)valueToProportionOfLength (getValue());
        const float angle = -0.75f * pi + p * 1.5f * pi;

        g.setColour (labelColour.withAlpha (0.7f));
        for (int i = 0; i <= 10; ++i)
        {
            const float theta = -0.75f * pi + ((float)i / 10.0f) * 1.5f * pi;
            // Angle 0 points up and grows clockwise; the cosine is negated because y runs
            // downwards. The eleven ticks span the cap's sweep, with the two ends and the middle
            // drawn thicker.
            const juce::Point<float> direction (std::sin (theta), -std::cos (theta));
            const auto from = centre + direction * (0.86f * r);
            const auto to = centre + direction * r;
            g.drawLine ({ from, to }, (i == 0 || i == 5 || i == 10) ? 1.6f : 1.0f);
        }

        // The cap is inset by a fifth of the radius to leave room for the ticks: a 100 px knob has
        // r = 50 and a cap of 80 px.
        const juce::Rectangle<float> cap (b.getX() + 0.2f * r, b.getY() + 0.2f * r,
                                          juce::jmax (0.0f, b.getWidth() - 0.4f * r),
                                          juce::jmax (0.0f, b.getHeight() - 0.4f * r));
        // The shadow's id is derived from the cap's, "knob/a" giving "knob-shadow/a", and is
        // optional. It is drawn first to lie beneath the cap, and without the angle, so the light
        // seems to stay put while the cap turns.
        const auto shadow = control.assetId.replace ("knob/", "knob-shadow/");
        if (library.hasArtwork (shadow, {}))
            library.draw (g, shadow, cap.translated (0.04f * r, 0.06f * r));
        library.draw (g, control.assetId, cap, {}, angle);
    }

private:
    const AssetLibrary& library;
    juce::Colour labelColour;
    juce::SliderParameterAttachment attachment;
};

//==============================================================================
class DeviceFaceView::Toggle final : public Part, public juce::Component, public juce::SettableTooltipClient
{
public:
    Toggle (FaceControl faceControl, juce::RangedAudioParameter& boundParameter, const AssetLibrary& assets,
            std::function<void()> changed)
        : Part (std::move (faceControl)),
          parameter (boundParameter),
          library (assets),
          attachment (boundParameter,
                      [this, changed] (float)
                      {
                          // The view draws a selector's value text outside this component's
                          // bounds, so repainting the toggle alone would leave the old text on
                          // screen; changed repaints the view.
                          repaint();
                          if (changed)
                              changed();
                      })
    {
        setTooltip (parameter.getName (64));
        setTitle (parameter.getName (64));
        setWantsKeyboardFocus (true);
        setHasFocusOutline (true);
        attachment.sendInitialUpdate();
    }

    juce::Component& component() override { return *this; }
    bool isBound() const override { return true; }

    // An empty result gives the control a one-line label, which is what a plain toggle gets. A
    // selector shows its choice text, or the parameter's own text when the description lists no
    // choices.
    juce::String valueText() const override
    {
        if (control.kind != FaceControl::selector)
            return {};
        if (control.choices.isEmpty())
            return parameter.getCurrentValueAsText();
        // The value is used as an index from 0 and clamped, so a value of 5 with three choices
        // shows the last one.
        const int index = juce::jlimit (0, control.choices.size() - 1, juce::roundToInt (currentValue()));
        return control.choices[index];
    }

    // The two cases run in opposite directions. A three-step selector goes from "up" at 0 through
    // "mid" at 0.5 to "down" at 1, while everything else is "down" at 0 and "up" from 0.5.
    juce::String stateName() const
    {
        const float v = parameter.getValue();
        if (control.kind == FaceControl::selector && parameter.getNumSteps() == 3)
            return v < 0.25f ? "up" : v < 0.75f ? "mid" : "down";
        return v >= 0.5f ? "up" : "down";
    }

    void paint (juce::Graphics& g) override
    {
        library.draw (g, control.assetId, getLocalBounds().toFloat(), stateName());
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // Releasing outside the bounds cancels the click.
        if (getLocalBounds().contains (e.getPosition()))
            step();
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // Unhandled keys return false so that the parent components can still use them.
        if (key != juce::KeyPress::spaceKey && key != juce::KeyPress::returnKey)
            return false;
        step();
        return true;
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<juce::AccessibilityHandler> (
            *this, juce::AccessibilityRole::button,
            juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { step(); }));
    }

private:
    // Advances by one and wraps: with three choices, 2 becomes (2 + 1) % 3 = 0. The minimum of two
    // steps keeps the modulo from dividing by zero or sticking at 0. The attachment expects a
    // value in the parameter's own range, so the index is passed on unscaled.
    void step()
    {
        const int n = ! control.choices.isEmpty() ? control.choices.size() : juce::jmax (2, parameter.getNumSteps());
        const int current = juce::roundToInt (currentValue());
        attachment.setValueAsCompleteGesture ((float)((current + 1) % n));
    }

    float currentValue() const { return parameter.convertFrom0to1 (parameter.getValue()); }

    juce::RangedAudioParameter& parameter;
    const AssetLibrary& library;
    juce::ParameterAttachment attachment;
};

//==============================================================================
class DeviceFaceView::Footswitch final : public Part, public juce::Component, public juce::SettableTooltipClient
{
public:
    Footswitch (FaceControl faceControl, juce::RangedAudioParameter& boundParameter, const AssetLibrary& assets)
        : Part (std::move (faceControl)),
          parameter (boundParameter),
          library (assets),
          attachment (boundParameter, [this] (float) { repaint(); })
    {
        setTooltip (TRANS ("On/off (bypass)"));
        setTitle (TRANS ("On/off (bypass)"));
        setWantsKeyboardFocus (true);
        setHasFocusOutline (true);
        attachment.sendInitialUpdate();
    }

    juce::Component& component() override { return *this; }
    bool isBound() const override { return true; }
    bool isPressed() const { return pressed; }

    void paint (juce::Graphics& g) override
    {
        // The picture follows the press, not the parameter's value.
        library.draw (g, control.assetId, getLocalBounds().toFloat(), pressed ? "down" : "up");
    }

    void mouseDown (const juce::MouseEvent&) override
    {
        pressed = true;
        repaint();
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // Cleared before the bounds test, so the switch springs back even when the release lands
        // outside and flips nothing.
        pressed = false;
        repaint();
        if (getLocalBounds().contains (e.getPosition()))
            flip();
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key != juce::KeyPress::spaceKey && key != juce::KeyPress::returnKey)
            return false;
        flip();
        return true;
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<juce::AccessibilityHandler> (
            *this, juce::AccessibilityRole::button,
            juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { flip(); }));
    }

private:
    // Goes to the far end of the range, whatever the value was: a normalised 0.5 or less becomes
    // 1, anything above becomes 0. Both ends are converted because the attachment takes values in
    // the parameter's own range.
    void flip()
    {
        attachment.setValueAsCompleteGesture (parameter.getValue() <= 0.5f ? parameter.convertFrom0to1 (1.0f)
                                                                           : parameter.convertFrom0to1 (0.0f));
    }

    juce::RangedAudioParameter& parameter;
    const AssetLibrary& library;
    juce::ParameterAttachment attachment;
    bool pressed = false;
};

//==============================================================================
class DeviceFaceView::Indicator final : public Part, public juce::Component
{
public:
    // The parameter may be null. The indicator then has no attachment, stays lit as initialised
    // and does not count as bound.
    Indicator (FaceControl faceControl, juce::RangedAudioParameter* parameter, const AssetLibrary& assets)
        : Part (std::move (faceControl)), library (assets)
    {
        setInterceptsMouseClicks (false, false);
        if (parameter != nullptr)
        {
            attachment = std::make_unique<juce::ParameterAttachment> (*parameter,
                                                                      [this] (float v)
                                                                      {
                                                                          // Inverted suits a bypass parameter: 1 turns the
                                                                          // light off and 0 turns it on.
                                                                          lit = control.inverted ? v < 0.5f : v >= 0.5f;
                                                                          repaint();
                                                                      });
            attachment->sendInitialUpdate();
        }
    }

    juce::Component& component() override { return *this; }
    bool isBound() const override { return attachment != nullptr; }
    bool isLit() const { return lit; }

    void paint (juce::Graphics& g) override
    {
        library.draw (g, control.assetId, getLocalBounds().toFloat(), lit ? "on" : "off");
    }

private:
    const AssetLibrary& library;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    bool lit = true;
};

//==============================================================================
class DeviceFaceView::Treadle final : public Part, public juce::Slider
{
public:
    // Unlike the knob it takes no artwork; it draws just a position bar over the face picture
    // behind it.
    Treadle (FaceControl faceControl, juce::RangedAudioParameter& parameter, juce::Colour colour)
        : Part (std::move (faceControl)), labelColour (colour), attachment (parameter, *this, nullptr)
    {
        setSliderStyle (juce::Slider::LinearVertical);
        setUpPopup (*this);
        setTooltip (parameter.getName (64));
        setTitle (parameter.getName (64));
        setWantsKeyboardFocus (true);
        setHasFocusOutline (true);
    }

    juce::Component& component() override { return *this; }
    bool isBound() const override { return true; }

    bool keyPressed (const juce::KeyPress& key) override
    {
        ScopedDragNotification gesture (*this);
        return juce::Slider::keyPressed (key);
    }

    void paint (juce::Graphics& g) override
    {
        const float p = (float)valueToProportionOfLength (getValue());
        g.setColour (labelColour.withAlpha (0.6f));
        // The bar is 4 px high and centred on the value, with the maximum at the top: at height
        // 100 and p = 0.25 its top is at 73 and its middle at 75. At either end half of it is
        // clipped.
        g.fillRoundedRectangle (4.0f, (1.0f - p) * (float)getHeight() - 2.0f, (float)getWidth() - 8.0f, 4.0f, 2.0f);
    }

private:
    juce::Colour labelColour;
    juce::SliderParameterAttachment attachment;
};

//==============================================================================
DeviceFaceView::DeviceFaceView (juce::AudioProcessorValueTreeState& parameterState, const AssetLibrary& assets,
                                FaceDescription face)
    : state (parameterState), library (assets), description (std::move (face))
{
    // An empty size is not taken over, because scale() and getHeightForWidth divide by these two.
    if (const auto [w, h] = library.logicalSize (description.artworkId); w > 0 && h > 0)
    {
        faceWidth = w;
        faceHeight = h;
    }

    // Settled before the parts are made, since knobs and treadles copy the colour. The literal
    // 0xffe8e8ea stands for "not set", so a record that names exactly this colour also gets the
    // manifest's.
    if (! library.hasArtwork (description.artworkId, {}))
        description.labelColour = theme::textPrimary;
    else if (const auto label = library.getAssetInfo (description.artworkId)["style"]["label"].toString();
             label.isNotEmpty() && description.labelColour == juce::Colour (0xffe8e8ea))
        description.labelColour = colourFromText (label); // a colour the record set wins over the manifest

    for (const auto& control : description.controls)
    {
        // Stays null for an empty or unknown id. Controls that need a parameter are then skipped
        // and get no label either; lights are still made.
        auto* parameter = control.parameterId.isNotEmpty() ? state.getParameter (control.parameterId) : nullptr;
        std::unique_ptr<Part> part;
        switch (control.kind)
        {
            case FaceControl::knob:
                if (parameter != nullptr)
                    part = std::make_unique<Knob> (control, *parameter, library, description.labelColour);
                break;
            case FaceControl::toggle:
            case FaceControl::selector:
                if (parameter != nullptr)
                    part = std::make_unique<Toggle> (control, *parameter, library, [this] { repaint(); });
                break;
            case FaceControl::footswitch:
                if (parameter != nullptr)
                    part = std::make_unique<Footswitch> (control, *parameter, library);
                break;
            case FaceControl::treadle:
                if (parameter != nullptr)
                    part = std::make_unique<Treadle> (control, *parameter, description.labelColour);
                break;
            case FaceControl::led:
            case FaceControl::lamp: part = std::make_unique<Indicator> (control, parameter, library); break;
            default: break;
        }
        if (part == nullptr)
            continue;
        // The parent only refers to the child; the part in the vector owns it. Later controls lie
        // above earlier ones.
        addAndMakeVisible (part->component());
        parts.push_back (std::move (part));
    }
}

// Parts go while the view is still whole, because they detach from it as their parent and a
// toggle's callback repaints it.
DeviceFaceView::~DeviceFaceView() { parts.clear(); }

// The smaller ratio lets the whole face fit: a 200 by 300 face in 400 by 450 px gets min (2, 1.5)
// = 1.5.
float DeviceFaceView::scale() const
{
    return juce::jmin ((float)getWidth() / (float)faceWidth, (float)getHeight() / (float)faceHeight);
}

// Scales first, then centres what is left over. In a 400 by 450 view, a 200 by 300 face becomes
// 300 px wide and moves right by 50.
juce::AffineTransform DeviceFaceView::faceToComponent() const
{
    const float s = scale();
    return juce::AffineTransform::scale (s).translated (((float)getWidth() - (float)faceWidth * s) / 2.0f,
                                                        ((float)getHeight() - (float)faceHeight * s) / 2.0f);
}

int DeviceFaceView::getHeightForWidth (int width) const
{
    return juce::roundToInt ((float)faceHeight * (float)width / (float)faceWidth);
}

int DeviceFaceView::getNumBoundControls() const
{
    int count = 0;
    for (const auto& part : parts)
        count += part->isBound() ? 1 : 0;
    return count;
}

void DeviceFaceView::resized()
{
    const auto t = faceToComponent();
    for (auto& part : parts)
    {
        // Computed from face units each time, so rounding errors do not build up over repeated
        // resizes.
        const auto r = rectangleOf (part->control).transformedBy (t);
        part->component().setBounds (juce::roundToInt (r.getX()), juce::roundToInt (r.getY()),
                                     juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()));
    }
}

// Returns labels in component pixels. The first pass collects texts and anchors, because the
// second needs all the neighbours to decide how wide each label may be. Values are read afresh on
// each call, so paint shows the current ones.
std::vector<DeviceFaceView::Label> DeviceFaceView::layoutLabels() const
{
    struct Entry
    {
        juce::String name, value;
        juce::Point<float> anchor;
    };
    std::vector<Entry> entries;
    for (const auto& part : parts)
    {
        const auto& c = part->control;
        if (! c.showLabel
            || (c.kind != FaceControl::knob && c.kind != FaceControl::toggle && c.kind != FaceControl::selector))
            continue;
        auto name = c.label;
        if (name.isEmpty())
            if (auto* parameter = state.getParameter (c.parameterId))
                name = parameter->getName (32);
        // The same heights as in rectangleOf; the anchor is the label's top centre, 4 units below
        // the control. A knob of size 40 at y = 100 has its anchor at 124.
        const float h = c.kind == FaceControl::knob ? c.size : c.size * 5.0f / 3.0f;
        entries.push_back ({ upperCase (name), upperCase (part->valueText()), { c.x, c.y + h / 2.0f + 4.0f } });
    }

    const float s = scale();
    const auto t = faceToComponent();
    std::vector<Label> labels;
    for (const auto& e : entries)
    {
        // Half the allowed width in face units: at most 70, and 6 units clear of both face edges.
        float half = juce::jmin (70.0f, e.anchor.x - 6.0f, (float)faceWidth - 6.0f - e.anchor.x);
        // Anchors less than 18 units apart vertically count as one row and share the space between
        // them. At x = 60 and 120 each gets 60 / 2 - 3 = 27, leaving a gap of 6 units.
        for (const auto& o : entries)
            if (&o != &e && std::abs (o.anchor.y - e.anchor.y) < 18.0f)
                half = juce::jmin (half, std::abs (o.anchor.x - e.anchor.x) / 2.0f - 3.0f);
        float w = 2.0f * half * s;
        // Controls at the same spot or close to an edge can make the width negative, and the font
        // size is scaled by it below.
        if (w <= 1.0f)
            w = 1.0f;

        const int lines = e.value.isNotEmpty() ? 2 : 1;
        const float base = lines == 2 ? 10.5f : 13.0f;
        float f = juce::jmax (8.0f, base * s);
        // The wider of the two lines counts, so name and value share one font size.
        auto measure = [&] (float height)
        {
            const juce::Font font (height, juce::Font::bold);
            return juce::jmax (font.getStringWidthFloat (e.value), font.getStringWidthFloat (e.name));
        };
        float textWidth = measure (f);
        if (textWidth > w)
        {
            // Shrinks in proportion, 13 px becoming 10.4 when 100 px of text must fit 80, and
            // measures again. At the 8 px floor the text may still be too wide; the box is then
            // cut to w and paint narrows the text.
            f = juce::jmax (8.0f, f * w / textWidth);
            textWidth = measure (f);
        }
        const float box = juce::jmin (textWidth, w);
        auto p = e.anchor;
        t.transformPoint (p.x, p.y);
        labels.push_back ({ e.name, e.value, { p.x - box / 2.0f, p.y, box, f * 1.1f * (float)lines }, f });
    }
    return labels;
}

// An opaque component must cover all its pixels, so the flag is set only for a colour with full
// alpha, and paint fills the ground only when the flag is set.
void DeviceFaceView::setGround (juce::Colour colour)
{
    ground = colour;
    setOpaque (colour.isOpaque());
    repaint();
}

void DeviceFaceView::paint (juce::Graphics& g)
{
    if (isOpaque())
        g.fillAll (ground);
    const float s = scale();
    const auto t = faceToComponent();
    const auto face = juce::Rectangle<float> (0.0f, 0.0f, (float)faceWidth, (float)faceHeight).transformedBy (t);
    library.draw (g, description.artworkId, face);

    // A tint with zero alpha means none. It lies over the artwork but under the title, the labels
    // and the parts, which are painted later.
    if (description.tint.getAlpha() != 0)
    {
        g.setColour (description.tint);
        g.fillRoundedRectangle (face, 6.0f * s);
    }

    if (description.custom || ! library.hasImage (description.artworkId, {}))
    {
        // An empty title zone falls back to a strip 40 units high, 36 from the top and 12 in from
        // each side.
        auto zone = description.titleZone;
        if (zone.getWidth() <= 0.0f || zone.getHeight() <= 0.0f)
            zone = { 12.0f, 36.0f, (float)faceWidth - 24.0f, 40.0f };
        g.setColour (description.labelColour);
        // A name too long for the zone at that size is set smaller, never squeezed.
        const auto box = zone.transformedBy (t).toNearestInt();
        juce::Font font (juce::jlimit (10.0f, 40.0f, 0.6f * zone.getHeight() * s), juce::Font::bold);
        // A 24 px title that measures 310 px in a 200 px box becomes 15.4 px. Rounding down to a
        // tenth keeps the text from coming out wider than the box again.
        if (const auto natural = font.getStringWidthFloat (description.title); natural > (float)box.getWidth())
            font.setHeight (
                juce::jmax (10.0f, std::floor (font.getHeight() * (float)box.getWidth() / natural * 10.0f) / 10.0f));
        g.setFont (font);
        RecordedText::drawFitted (g, description.title, box, juce::Justification::centred, 1);
    }

    g.setColour (description.labelColour);
    for (const auto& label : layoutLabels())
    {
        g.setFont (juce::Font (label.fontHeight, juce::Font::bold));
        const int lines = label.value.isNotEmpty() ? 2 : 1;
        const auto b = label.bounds;
        const float lineHeight = b.getHeight() / (float)lines;
        // At the 8 px floor a label may be narrowed by up to 5 %, no more, to keep it whole.
        RecordedText::drawFitted (g, label.name, b.withHeight (lineHeight).getSmallestIntegerContainer(),
                                  juce::Justification::centred, 1, 0.95f);
        if (lines == 2)
        {
            // Rounded outwards so the value row loses no height: a label at y = 10.4 with 11 px
            // lines gives rows 21 to 33.
            const int top = (int)std::floor (b.getY() + lineHeight);
            const int bottom = (int)std::ceil (b.getBottom());
            const auto container = b.getSmallestIntegerContainer();
            RecordedText::drawFitted (g, label.value, container.getX(), top, container.getWidth(), bottom - top,
                                      juce::Justification::centred, 1, 0.95f);
        }
    }
}

} // namespace talvik::plugins::ui
