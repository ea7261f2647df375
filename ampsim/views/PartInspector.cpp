/*
 * Shows one part with its value, help and note, or an overview of the section or device when no
 * part is found. show keeps a copy of the part, and the slider, the entry field and the choice
 * buttons all read from that copy. User input leaves only through callbacks, and the copy changes
 * only when show is called again with a new description. The slider moves over 0 to 1, and
 * sliderPosition and valueAt translate between that and the part's value.
 */
#include "ampsim/views/PartInspector.h"

#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/i18n/Format.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;

namespace
{
// Gives a valid index for any count above zero: with three choices 7.2 becomes 2 and -1 becomes 0.
// With no choices at all the result is 0.
int roundedIndex (double value, int count)
{
    return std::clamp ((int)std::nearbyint (value), 0, std::max (0, count - 1)); // halves to even
}

// A range whose ends differ by more than a factor of 20 gets a logarithmic slider, so 1000 to
// 100000 does and 10 to 100 does not. The minimum has to be above zero, because the ratio and its
// logarithm need it.
bool logarithmic (const schematic::Component& part) { return part.minimum > 0.0 && part.maximum / part.minimum > 20.0; }

void readOnlyText (juce::TextEditor& t, float height, juce::Colour colour)
{
    t.setMultiLine (true, true);
    t.setReadOnly (true);
    t.setScrollbarsShown (true);
    t.setCaretVisible (false);
    t.setFont (juce::Font (height));
    t.setColour (juce::TextEditor::textColourId, colour);
    t.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    t.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    t.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
}

// A circuit pedal's description is one pedal circuit section (with its auxiliary blocks); an amp
// has tube stages and no such section.
bool showsPedal (const schematic::Description& d)
{
    return std::any_of (d.sections.begin(), d.sections.end(),
                        [] (const schematic::Section& s) { return s.type == schematic::Section::Type::pedalCircuit; });
}
} // namespace

// A blocked choice only looks different and can still be clicked, so that the click can report the
// reason. The detail is also the tooltip, since the button may be too small to show all of it.
PartInspector::ChoiceButton::ChoiceButton (const juce::String& name, const juce::String& detailText, bool isBlocked)
    : juce::Button (name), detail (detailText), blocked (isBlocked)
{
    setTooltip (detail);
}

void PartInspector::ChoiceButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    if (getToggleState())
    {
        g.setColour (theme::accentSoft);
        g.fillRoundedRectangle (bounds, 5);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (bounds.reduced (0.5f), 5, 1.2f);
    }
    else
    {
        g.setColour (highlighted ? theme::backgroundElevated.brighter (0.05f) : theme::backgroundElevated);
        g.fillRoundedRectangle (bounds, 5);
    }
    // The margins are clamped at zero so that a very small button does not produce a negative
    // size.
    auto inner = juce::Rectangle<float> (bounds.getX() + 10, bounds.getY() + 4, std::max (0.0f, bounds.getWidth() - 20),
                                         std::max (0.0f, bounds.getHeight() - 8));
    auto textArea = inner;
    if (blocked)
    {
        juce::Path lock;
        // The lock is drawn in a unit square and scaled to 12 by 14 below. It sits at the right
        // edge, or in the middle if the button is too narrow for that, and the text gives up 16
        // for it.
        lock.addRoundedRectangle (0.2f, 0.45f, 0.6f, 0.45f, 0.08f);
        lock.addCentredArc (0.5f, 0.45f, 0.2f, 0.28f, 0.0f, -juce::MathConstants<float>::halfPi,
                            juce::MathConstants<float>::halfPi, true);
        const float left = inner.getWidth() < 16 ? inner.getCentreX() - 6 : inner.getRight() - 14;
        lock.applyTransform (juce::AffineTransform::scale (12, 14).translated (left, inner.getCentreY() - 7));
        g.setColour (theme::textDisabled);
        g.strokePath (lock, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        textArea.setWidth (std::max (0.0f, textArea.getWidth() - 16));
    }
    // The name takes up to 17 and the detail gets the rest. A button 44 high has 36 inside, which
    // leaves 19 for the detail.
    const float labelHeight = std::min (textArea.getHeight(), 17.0f);
    g.setColour (blocked ? theme::textDisabled : getToggleState() ? theme::accent : theme::textPrimary);
    g.setFont (juce::Font (13, juce::Font::bold));
    plugins::ui::RecordedText::draw (g, getName(), textArea.withHeight (labelHeight), juce::Justification::centredLeft,
                                     true);
    g.setColour (blocked ? theme::textDisabled : theme::textSecondary);
    g.setFont (juce::Font (10.5f));
    plugins::ui::RecordedText::drawWrapped (g, detail, textArea.withTrimmedTop (labelHeight).toNearestInt(),
                                            juce::Justification::topLeft);
}

// Sets up the controls and connects them to the callbacks, each of which may be unset. The value
// controls start hidden, because no part is shown until show is called.
PartInspector::PartInspector()
    : resetButton (plugins::ui::IconButton::resetIcon(), TRANS ("Reset this part to the factory value"), false)
{
    factoryLabel.setFont (juce::Font (11.5f));
    factoryLabel.setColour (juce::Label::textColourId, theme::textSecondary);
    entry.setFont (juce::Font (16, juce::Font::bold));
    entry.setJustification (juce::Justification::centredLeft);
    entry.setSelectAllWhenFocused (true);
    entry.setTooltip (TRANS ("Type an exact value, for example 2.7k, 22n or 470, then press Enter"));
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The slider holds a position and not the value, so its range is the same for every part.
    slider.setRange (0.0, 1.0, 0.0);
    slider.setTooltip (TRANS ("Drag to change the value while you play"));
    readOnlyText (description, 12.5f, theme::textPrimary);
    readOnlyText (note, 11.5f, theme::textSecondary);

    for (juce::Component* c : { (juce::Component*)&factoryLabel, (juce::Component*)&entry, (juce::Component*)&slider,
                                (juce::Component*)&resetButton })
        addChildComponent (c);
    addAndMakeVisible (description);
    addAndMakeVisible (note);

    slider.onValueChange = [this]
    {
        // While refreshControls is setting the controls, a change does not come from the user and
        // must not be reported as one.
        if (updating || ! onLiveValue)
            return;
        onLiveValue (shownPart ? valueAt (*shownPart, slider.getValue()) : 0.0);
    };
    slider.onDragStart = [this]
    {
        if (onEditStart)
            onEditStart();
    };
    slider.onDragEnd = [this]
    {
        if (onEditEnd)
            onEditEnd();
    };
    entry.onReturnKey = [this] { confirmEntry(); };
    // Escape drops the typed text. The first refresh leaves the entry alone while it has the
    // focus, so the second one, after the focus is given away, is what puts the part's value back.
    entry.onEscapeKey = [this]
    {
        refreshControls();
        juce::Component::unfocusAllComponents();
        entry.giveAwayKeyboardFocus();
        refreshControls();
    };
    // Text that was not confirmed with Enter is replaced by the part's present value.
    entry.onFocusLost = [this] { refreshControls(); };
    resetButton.onClick = [this]
    {
        if (onReset)
            onReset();
    };
}

// The inverse of valueAt, apart from its rounding. On a logarithmic range from 1000 to 100000 the
// value 10000 lies at 0.5. A value below the minimum is raised to it first, so the logarithm does
// not go negative.
double PartInspector::sliderPosition (const schematic::Component& part, double value)
{
    const double lo = part.minimum, hi = part.maximum;
    const double p = logarithmic (part) ? std::log (std::max (lo, value) / lo) / std::log (hi / lo)
                                        : (value - lo) / (hi - lo);
    // If minimum and maximum are equal the division gives no finite number, and the slider rests
    // at 0.
    return std::isfinite (p) ? std::clamp (p, 0.0, 1.0) : 0.0;
}

// Turns a slider position into a value with three significant digits, so dragging gives readable
// numbers.
double PartInspector::valueAt (const schematic::Component& part, double position)
{
    const double lo = part.minimum, hi = part.maximum;
    const double v = logarithmic (part) ? lo * std::pow (hi / lo, position) : lo + position * (hi - lo);
    // Zero has no logarithm, so it must leave before the step is computed.
    if (v == 0.0)
        return 0.0;
    // For 12345 the logarithm rounds down to 4, the step is 100 and the result is 12300.
    const double step = std::pow (10.0, std::floor (std::log10 (std::abs (v))) - 2.0);
    const double r = step * std::round (v / step);
    // Rounding can step over the ends: with a minimum of 1.234 the value 1.234 rounds to 1.23 and
    // is put back to the minimum.
    return r < lo ? lo : std::min (r, hi);
}

// For a choice the value is an index into its names; otherwise it is a number with a unit.
juce::String PartInspector::valueText (const schematic::Component& part, double value)
{
    if (part.isChoice())
        return part.choices[roundedIndex (value, part.choices.size())];
    return schematic::formatValue (value, part.unit);
}

// Shows the part with this id, or the overview when the description has none. It can be called
// again for the same part to bring new values in.
void PartInspector::show (const schematic::Description& d, const juce::String& partId, const juce::String& sectionId)
{
    const auto* part = d.find (partId);
    // Has to be decided before shownPart is replaced below. Buttons are rebuilt only if the part,
    // its choices or its editable state differ; for a mere value change they are kept. Coming from
    // the overview, shownPart is empty, so the list of changed parts is cleared as well.
    const bool rebuild = part == nullptr || ! shownPart || shownPart->id != part->id
        || shownPart->choices != part->choices || shownPart->choiceWarnings != part->choiceWarnings
        || shownPart->editable != part->editable;
    if (rebuild)
    {
        for (auto& b : choiceButtons)
            removeChildComponent (b.get());
        choiceButtons.clear();
        for (auto& b : changedButtons)
            removeChildComponent (b.get());
        changedButtons.clear();
    }
    if (part == nullptr)
    {
        shownPart.reset();
        showOverview (d, sectionId);
        return;
    }
    // A copy, because the callbacks use the part long after this call, when the caller's
    // description may be gone.
    shownPart = *part;
    title = part->designator;
    secondTitle = part->name;
    const auto* section = d.findSection (part->section);
    subtitle = section != nullptr ? section->title : juce::String();

    const bool numeric = ! part->isChoice();
    entry.setVisible (numeric);
    slider.setVisible (numeric);
    entry.setEnabled (part->editable);
    slider.setEnabled (part->editable);
    factoryLabel.setVisible (true);
    resetButton.setVisible (true);
    resetButton.setEnabled (part->edited && part->editable);
    if (part->edited)
    {
        factoryLabel.setText (
            plugins::i18n::format (TRANS ("Factory: {value}"), { { "value", valueText (*part, part->stockValue) } }),
            juce::dontSendNotification);
        factoryLabel.setColour (juce::Label::textColourId, theme::solo);
    }
    else
    {
        factoryLabel.setText (TRANS ("Factory value"), juce::dontSendNotification);
        factoryLabel.setColour (juce::Label::textColourId, theme::textSecondary);
    }
    description.setText (part->help, false);
    note.setText (part->note, false);
    if (! numeric)
    {
        // With unchanged choices it is enough to move the selection to the current index.
        if (rebuild)
            buildChoices();
        else
            for (size_t j = 0; j < choiceButtons.size(); ++j)
                choiceButtons[j]->setToggleState ((int)j == roundedIndex (part->value, part->choices.size()),
                                                  juce::dontSendNotification);
    }
    else
        refreshControls();
    // Comes after the texts and visibilities are set, because the layout depends on both.
    resized();
    repaint();
}

// Describes a section, or the whole device if the section is not found, and lists the parts that
// differ from their factory value. The choice buttons are already gone, since show clears them
// whenever there is no part.
void PartInspector::showOverview (const schematic::Description& d, const juce::String& sectionId)
{
    const auto* section = d.findSection (sectionId);
    title = section != nullptr ? section->title : d.title;
    secondTitle.clear();
    subtitle = section != nullptr ? section->subtitle : d.subtitle;
    for (juce::Component* c : { (juce::Component*)&entry, (juce::Component*)&slider, (juce::Component*)&factoryLabel,
                                (juce::Component*)&resetButton })
        c->setVisible (false);
    for (auto& b : changedButtons)
        removeChildComponent (b.get());
    changedButtons.clear();
    for (const auto& c : d.components)
    {
        // With a section selected only its own changed parts are listed, otherwise those of the
        // whole device.
        if (! c.edited || (section != nullptr && c.section != section->id))
            continue;
        // The factory value stands on the left of the arrow and the current one on the right.
        auto button = std::make_unique<juce::TextButton> (c.designator + ":  " + valueText (c, c.stockValue)
                                                          + juce::String::fromUTF8 ("  →  ") + valueText (c, c.value));
        button->setTooltip (TRANS ("Show this changed part"));
        // The id is copied into the handler, because the component it comes from belongs to the
        // caller's description.
        button->onClick = [this, id = c.id]
        {
            if (onShowPart)
                onShowPart (id);
        };
        addAndMakeVisible (*button);
        changedButtons.push_back (std::move (button));
    }
    juce::String text;
    if (d.status.isNotEmpty())
        text << d.status << "\n\n";
    if (! d.electrical)
        text << TRANS ("This effect is computed digitally. It has no electrical model, so there are no parts to "
                       "change: the blocks show what it does, and its controls are on the front panel.");
    else if (changedButtons.empty())
        text << (showsPedal (d) ? TRANS ("Click a part to see what it does and to change it. Every change acts on the "
                                         "pedal you are playing right now.")
                                : TRANS ("Click a part to see what it does and to change it. Every change acts on the "
                                         "amp you are playing right now."))
             << "\n\n"
             << TRANS ("Drag the empty area to move, Ctrl + wheel to zoom.");
    else
        text << TRANS ("Changed parts are listed above and drawn in orange.");
    description.setText (text, false);
    // An empty note takes no height in resized, which leaves all the remaining space to the
    // description.
    note.clear();
    resized();
    repaint();
}

void PartInspector::buildChoices()
{
    if (! shownPart)
        return;
    const auto& part = *shownPart;
    for (int j = 0; j < part.choices.size(); ++j)
    {
        // The warnings and help texts run parallel to the choices. A warning marks the choice as
        // blocked and takes the place of its help text.
        const auto reason = part.choiceWarnings[j];
        auto button = std::make_unique<ChoiceButton> (
            part.choices[j], reason.isNotEmpty() ? reason : part.choiceHelp[j], reason.isNotEmpty());
        button->setEnabled (part.editable);
        button->onClick = [this, j, reason]
        {
            // A blocked choice explains itself instead of being applied. Otherwise the index goes
            // out as the value, the form in which valueText and roundedIndex read it.
            if (reason.isNotEmpty())
            {
                if (onMessage)
                    onMessage (reason);
            }
            else if (onValue)
                onValue ((double)j);
        };
        addAndMakeVisible (*button);
        choiceButtons.push_back (std::move (button));
    }
    for (size_t j = 0; j < choiceButtons.size(); ++j)
        choiceButtons[j]->setToggleState ((int)j == roundedIndex (part.value, part.choices.size()),
                                          juce::dontSendNotification);
}

// Brings the entry and the slider in line with the shown part without disturbing the user: a
// focused entry keeps its text and a slider being dragged keeps its position. Choices have neither
// control.
void PartInspector::refreshControls()
{
    if (! shownPart || shownPart->isChoice())
        return;
    // The earlier state is put back rather than false, so a nested call does not lift the guard of
    // the outer one.
    const bool was = updating;
    updating = true;
    if (! entry.hasKeyboardFocus (true))
        entry.setText (valueText (*shownPart, shownPart->value), false);
    if (! slider.isMouseButtonDown())
        slider.setValue (sliderPosition (*shownPart, shownPart->value), juce::dontSendNotification);
    updating = was;
}

// Passes on a typed value if it can be parsed and otherwise shows examples. Unlike a slider value
// it does not go through the rounding in valueAt.
void PartInspector::confirmEntry()
{
    if (const auto parsed = schematic::parseValue (entry.getText()))
    {
        if (onValue)
            onValue (*parsed);
    }
    else if (onMessage)
        onMessage (TRANS ("Not a value. Examples: 2.7k, 22n, 470"));
    juce::Component::unfocusAllComponents();
    entry.giveAwayKeyboardFocus();
    // Must follow the loss of focus, since a focused entry is skipped. It then shows the part as
    // it now stands, so rejected text disappears.
    refreshControls();
}

// Stacks the visible controls below the header and shares what is left between description and
// note. Each row takes its height from left and adds it to y, so rows that no longer fit shrink to
// zero instead of running past the bottom margin.
void PartInspector::resized()
{
    const int W = getWidth(), H = getHeight(), x = 14, width = std::max (0, W - 28);
    // Room for the title rows drawn in paint: up to 52 for the text and 8 below it. Both methods
    // start at 12 and have to change together.
    const int reserve = std::min (std::max (0, H - 24), 60);
    int y = 12 + reserve;
    int left = std::max (0, H - 24) - reserve;
    auto row = [&] (juce::Component& c, int height, int gap)
    {
        const int h = std::min (left, height);
        c.setBounds (x, y, width, h);
        y += h;
        left -= h;
        const int g = std::min (left, gap);
        y += g;
        left -= g;
    };
    if (entry.isVisible())
    {
        row (entry, 32, 6);
        row (slider, 26, 4);
    }
    for (auto& b : choiceButtons)
        row (*b, 44, 4);
    if (factoryLabel.isVisible())
    {
        const int h = std::min (left, 26), resetWidth = std::min (width, 28);
        factoryLabel.setBounds (x, y, width - resetWidth, h);
        resetButton.setBounds (x + width - resetWidth, y, resetWidth, h);
        y += h;
        left -= h;
        const int g = std::min (left, 8);
        y += g;
        left -= g;
    }
    for (auto& b : changedButtons)
        row (*b, 26, 3);
    int noteHeight = 0;
    // The note gets a third of the space, at most 110, or up to 40 if less than 120 is left. For a
    // numeric part in a panel 400 high, 214 remains below the controls: 71 for the note and 143
    // for the description.
    if (note.getText().isNotEmpty())
        noteHeight = std::min (left, left >= 120 ? std::min (left / 3, 110) : 40);
    // The note sits at the bottom and the description fills the space above it.
    note.setBounds (x, y + left - noteHeight, width, noteHeight);
    description.setBounds (x, y, width, left - noteHeight);
}

void PartInspector::paint (juce::Graphics& g)
{
    g.fillAll (theme::backgroundPanel);
    g.setColour (theme::borderSubtle);
    g.fillRect (0, 0, 1, getHeight());
    const int width = std::max (0, getWidth() - 28);
    // The header is two rows of 26, title above subtitle, and gets smaller with a very low panel.
    const int hb = std::min (std::max (0, getHeight() - 24), 52), r1 = std::min (hb, 26);
    const juce::Font titleFont (20, juce::Font::bold);
    // The title takes the width it needs plus 10, and the part's name gets the rest of the row,
    // which may be nothing.
    const int titleWidth = std::min (width, (int)std::ceil (titleFont.getStringWidthFloat (title)) + 10);
    g.setColour (theme::textPrimary);
    g.setFont (titleFont);
    plugins::ui::RecordedText::draw (g, title, 14, 12, titleWidth, r1, juce::Justification::centredLeft, true);
    g.setColour (theme::textSecondary);
    g.setFont (juce::Font (13));
    plugins::ui::RecordedText::draw (g, secondTitle, 14 + titleWidth, 12, std::max (0, width - titleWidth), r1,
                                     juce::Justification::bottomLeft, true);
    g.setFont (juce::Font (11.5f));
    plugins::ui::RecordedText::draw (g, subtitle, 14, 12 + r1, width, hb - r1, juce::Justification::centredLeft, true);
}

} // namespace talvik::ampsim
