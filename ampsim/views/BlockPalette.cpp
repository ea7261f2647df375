/*
 * Draws a fixed column of catalogue entries and turns mouse presses on them into clicks, drags or
 * a warning. The constructor fills the entries once; resized gives each its row, and painting, hit
 * tests and the drag image read those bounds. A gesture runs through mouseDown, mouseDrag and
 * mouseUp, which share pressedType, pressedAt and dragStarted, so that one press ends as a click
 * or a drag but not both. Availability changes the look, the tooltip and what a press leads to,
 * while an unavailable entry keeps its row.
 */
#include "ampsim/views/BlockPalette.h"

#include "ampsim/art/PartRenderer.h"
#include "ampsim/builders/AmpCatalog.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <algorithm>

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;

namespace
{
constexpr int dragThreshold = 4;
} // namespace

// No entry is added or removed after this, so the pointers that entryAt hands out stay valid while
// the palette lives.
BlockPalette::BlockPalette()
{
    for (const auto& type : circuit::catalog().getTypes())
        if (type.id != "input" && type.id != "output")
            entries.push_back ({ type.id, type.name, type.description, true, {} });
}

void BlockPalette::setAvailable (const juce::String& type, bool available)
{
    for (auto& entry : entries)
        if (entry.type == type)
            entry.available = available;
}

const BlockPalette::Entry* BlockPalette::entryAt (juce::Point<int> p) const
{
    for (const auto& entry : entries)
        if (entry.bounds.contains (p))
            return &entry;
    return nullptr;
}

// Shares the height left after 56 px among the rows: 506 px and 9 entries give 450 / 9 = 50, while
// 300 px give 27, raised to 30. A count of zero is taken as one to avoid dividing by zero.
int BlockPalette::pitchFor (int height, int count) noexcept
{
    return std::clamp ((height - 56) / std::max (1, count), 30, 52);
}

void BlockPalette::resized()
{
    const int pitch = pitchFor (getHeight(), static_cast<int> (entries.size()));
    // Each row is 4 px shorter than the pitch; the gap belongs to no entry, so entryAt returns
    // null there.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].bounds = { 6, 50 + static_cast<int> (i) * pitch, getWidth() - 12, pitch - 4 };
}

void BlockPalette::paintDrawing (juce::Graphics& g, const Entry& entry) const
{
    parts::Look look;
    look.fixed = ! entry.available;
    look.level = 0.25f;
    look.drive = entry.type == "cold-clipper" ? 0.9f : 0.0f;
    const auto b = entry.bounds.toFloat();
    // Leaves 2 px above and below the drawing. In a 26 px row a is 22, so the 26 px high
    // transformer starts at 2 + (22 - 26) / 2 = 0 px from the top and just fills the row.
    const float a = std::max (0.0f, b.getHeight() - 4.0f);
    const float centre = b.getY() + 2.0f + a / 2.0f;
    const parts::Point tubeAt { b.getX() + 24.0f, centre }, from { b.getX() + 7.0f, centre },
        to { b.getX() + 41.0f, centre };
    const auto& t = entry.type;
    if (t == "triode" || t == "cold-clipper" || t == "phase-inverter")
        parts::tube (g, tubeAt, 13.0f, false, false, look);
    else if (t == "cathode-follower")
        parts::tube (g, tubeAt, 10.0f, false, false, look);
    else if (t == "power-amp")
        parts::tube (g, tubeAt, 14.0f, true, true, look);
    else if (t == "tone-stack")
        parts::capacitor (g, from, to, 2.2e-8, look);
    else if (t == "divider")
        parts::resistor (g, from, to, 470000.0, look);
    else if (t == "output-transformer")
        parts::transformer (g, { b.getX() + 7.0f, b.getY() + 2.0f + (a - 26.0f) / 2.0f, 34.0f, 26.0f }, look);
    else
        parts::potentiometer (g, from, to, look);
}

void BlockPalette::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (theme::backgroundPanel);
    g.setColour (theme::borderSubtle);
    g.fillRect (w - 1, 0, 1, getHeight());

    g.setColour (theme::textPrimary);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    plugins::ui::RecordedText::draw (g, TRANS ("Blocks"), 10, 6, w - 16, 18, juce::Justification::centredLeft, true);
    g.setColour (theme::textSecondary);
    g.setFont (juce::Font (10.0f));
    plugins::ui::RecordedText::drawWrapped (g, TRANS ("Drag into the amp, or click and pick a place."),
                                            { 10, 23, w - 18, 24 }, juce::Justification::topLeft);

    for (const auto& entry : entries)
    {
        const auto r = entry.bounds;
        const bool armed = entry.type == armedType;
        g.setColour (armed ? theme::accent.withAlpha (0.25f) : theme::backgroundElevated);
        g.fillRoundedRectangle (r.toFloat(), 6.0f);
        // Half a pixel in on each side, so that a 1 px stroke covers whole pixels instead of
        // smearing over two.
        const auto outline = r.toFloat()
                                 .translated (0.5f, 0.5f)
                                 .withSize (std::max (0.0f, (float)r.getWidth() - 1.0f),
                                            std::max (0.0f, (float)r.getHeight() - 1.0f));
        g.setColour (armed ? theme::accent : theme::borderSubtle);
        g.drawRoundedRectangle (outline, 6.0f, armed ? 1.5f : 1.0f);

        {
            // Ends the clip and the opacity with this block, before the name is drawn.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (r);
            g.setOpacity (entry.available ? 1.0f : 0.35f);
            paintDrawing (g, entry);
        }

        g.setColour (entry.available ? theme::textPrimary : theme::textSecondary.withAlpha (0.6f));
        g.setFont (juce::Font (11.5f, juce::Font::bold));
        plugins::ui::RecordedText::drawWrapped (
            g, entry.name,
            { r.getX() + 50, r.getY(), std::max (0, std::max (0, r.getWidth() - 50) - 4), r.getHeight() },
            juce::Justification::centredLeft);
    }
}

void BlockPalette::mouseMove (const juce::MouseEvent& e)
{
    if (const auto* entry = entryAt (e.getPosition()))
    {
        // A copy, so that the added sentence does not end up in the entry's own description.
        auto tip = entry->description;
        if (! entry->available)
            tip << "\n\n" << noPlaceText();
        setTooltip (tip);
        setMouseCursor (entry->available ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        return;
    }
    setTooltip ({});
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void BlockPalette::mouseDown (const juce::MouseEvent& e)
{
    const auto* entry = entryAt (e.getPosition());
    // Empty after a press outside the rows, which makes mouseDrag return at once.
    pressedType = entry != nullptr ? entry->type : juce::String();
    pressedAt = e.position;
    dragStarted = false;
}

void BlockPalette::mouseDrag (const juce::MouseEvent& e)
{
    // The distance is taken from the press, not from the last event: 4 px is still a click, 5 px
    // is a drag.
    if (dragStarted || pressedType.isEmpty() || e.position.getDistanceFrom (pressedAt) <= (float)dragThreshold)
        return;
    const auto found = std::find_if (entries.begin(), entries.end(),
                                     [this] (const Entry& entry) { return entry.type == pressedType; });
    // Returns with dragStarted still false, so releasing an unavailable entry over its own row
    // still brings the message in mouseUp.
    if (found == entries.end() || ! found->available)
        return;
    // Set before the callback runs, so later moves of the same press cannot start a second drag
    // and mouseUp does not also report a click.
    dragStarted = true;
    const auto type = pressedType;
    if (onBlockDragStarted)
        onBlockDragStarted (type);
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        container->startDragging ("block:" + type, this,
                                  juce::ScaledImage (createComponentSnapshot (found->bounds, true, 1.0f)), false);
}

void BlockPalette::mouseUp (const juce::MouseEvent& e)
{
    const auto* entry = entryAt (e.getPosition());
    // A release counts only over the entry that was pressed; sliding off to another row cancels
    // the click.
    if (entry == nullptr || dragStarted || entry->type != pressedType)
        return;
    if (entry->available)
    {
        if (onBlockClicked)
            onBlockClicked (entry->type);
    }
    else if (onMessage)
        onMessage (noPlaceText());
}

juce::String BlockPalette::noPlaceText() { return TRANS ("There is no place for this block in the amp as it is now."); }

} // namespace talvik::ampsim
