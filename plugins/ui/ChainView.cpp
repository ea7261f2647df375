/*
 * Shows the model's items as a row of tiles and turns clicks, drags and menu picks into edits of
 * the model. After an edit the tiles are not patched: refresh schedules a rebuild that discards
 * them all and reads the model again. The delay matters because edits start inside a tile's own
 * mouse or button callback, and that tile must live until the callback returns. Tiles pass their
 * mouse events to the view, which holds the state of the single drag; an index of -1 means that
 * none is under way.
 */
#include "plugins/ui/ChainView.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{

namespace
{
juce::Path plusIcon()
{
    juce::Path p;
    p.startNewSubPath (0.5f, 0.15f);
    p.lineTo (0.5f, 0.85f);
    p.startNewSubPath (0.15f, 0.5f);
    p.lineTo (0.85f, 0.5f);
    return p;
}

juce::Path powerIcon()
{
    juce::Path p;
    // Angles run clockwise from the top. The arc goes from 0.6 to a full turn less 0.6, leaving a
    // gap of 1.2 radians centred at the top for the stem.
    p.addCentredArc (0.5f, 0.55f, 0.35f, 0.35f, 0.0f, 0.6f, 5.6831856f, true);
    p.startNewSubPath (0.5f, 0.1f);
    p.lineTo (0.5f, 0.5f);
    return p;
}

} // namespace

ChainView::Tile::Tile (ChainView& owner, ChainItem chainItem) : view (owner), item (std::move (chainItem))
{
    setTooltip (item.hint);
    // An insert tile gets its plus button and nothing else, hence the early return. Its id doubles
    // as the group name that showAddMenu passes to the model.
    if (item.compact)
    {
        insert = std::make_unique<IconButton> (plusIcon(), juce::translate ("Insert module"), false);
        insert->setTitle (juce::translate ("Insert module"));
        insert->onClick = [this] { view.showAddMenu (item.id); };
        addAndMakeVisible (*insert);
        return;
    }
    if (item.bypass != nullptr)
    {
        power = std::make_unique<IconButton> (powerIcon(), juce::translate ("On/off (bypass)"), true);
        power->setComponentID ("power");
        power->setTitle (juce::translate ("On/off (bypass)"));
        addAndMakeVisible (*power);
        // The power button has to exist before the attachment, whose callback writes to it.
        bypassAttachment = std::make_unique<juce::ParameterAttachment> (
            *item.bypass,
            [this] (float value)
            {
                // The parameter means bypass, so the button shows the inverse: 0 is lit and 1 is
                // unlit. Without dontSendNotification the update would come back as a click and
                // set the parameter again.
                power->setToggleState (value < 0.5f, juce::dontSendNotification);
                repaint();
            });
        bypassAttachment->sendInitialUpdate();
        // A complete gesture brackets the change with a begin and an end, so the host sees one
        // finished edit.
        power->onClick = [this]
        { bypassAttachment->setValueAsCompleteGesture (power->getToggleState() ? 0.0f : 1.0f); };
    }
    if (item.removable)
    {
        remove = std::make_unique<IconButton> (IconButton::binIcon(), juce::translate ("Remove module"), false);
        remove->setComponentID ("remove");
        remove->setTitle (juce::translate ("Remove module"));
        remove->onClick = [this]
        {
            // The view is taken into a local reference first, so the refresh after the model call
            // no longer goes through this tile.
            auto& v = view;
            v.model.removeChainItem (item.id);
            v.refresh();
        };
        addAndMakeVisible (*remove);
    }
}

ChainView::Tile::~Tile() = default;

// A device without a switch counts as on.
bool ChainView::Tile::isOff() const { return power != nullptr && ! power->getToggleState(); }

void ChainView::Tile::resized()
{
    const auto inner = getLocalBounds().reduced (4);
    if (insert != nullptr)
    {
        insert->setBounds (inner.getX() + (inner.getWidth() - 24) / 2, inner.getY() + (inner.getHeight() - 24) / 2, 24,
                           24);
        return;
    }
    // The buttons share a row at the bottom, power on the left and remove on the right, each at
    // most 22 square and smaller if the tile leaves less room.
    const int h = juce::jmin (22, inner.getHeight());
    const int y = inner.getBottom() - h;
    if (power != nullptr)
        power->setBounds (inner.getX(), y, juce::jmin (22, inner.getWidth()), h);
    if (remove != nullptr)
    {
        const int w = juce::jmin (22, inner.getWidth());
        remove->setBounds (inner.getRight() - w, y, w, h);
    }
}

void ChainView::Tile::paint (juce::Graphics& g)
{
    // The half pixel inset puts a one pixel outline on pixel centres, where it stays sharp. The
    // lower bound avoids a negative size on a tile without bounds.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, static_cast<float> (getWidth()) - 1.0f),
                                           juce::jmax (0.0f, static_cast<float> (getHeight()) - 1.0f));
    if (item.compact)
    {
        juce::Path outline, dashed;
        outline.addRoundedRectangle (r, 4.0f);
        const float dashes[] = { 3.0f, 3.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (theme::borderSubtle);
        g.fillPath (dashed);
        return;
    }
    g.setColour (item.selected ? theme::backgroundElevated : theme::backgroundPanel);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (item.selected ? theme::accent : theme::borderSubtle);
    g.drawRoundedRectangle (r, 4.0f, item.selected ? 1.5f : 1.0f);

    // Read once, so the transparency layer begun for the icon is ended under the same condition.
    const bool off = isOff();
    const int w = getWidth(), h = getHeight();
    const int textHeight = juce::jmin (h - 8, 18);
    g.setColour (off ? theme::textDisabled : theme::textPrimary);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    RecordedText::drawFitted (g, item.name, { 4, 4, juce::jmax (0, w - 8), juce::jmax (0, textHeight) },
                              juce::Justification::centredLeft, 1);
    if (item.iconPainter)
    {
        // The icon fills what the name and the button row leave. In a tile 100 high the name takes
        // 18, so the icon runs from 24 to 72 and the buttons start at 74.
        const int rest = h - 8 - textHeight;
        const juce::Rectangle<float> area (6.0f, static_cast<float> (4 + textHeight + 2),
                                           static_cast<float> (juce::jmax (0, w - 12)),
                                           static_cast<float> (juce::jmax (0, rest - juce::jmin (rest, 22) - 4)));
        // The painter comes from outside and may change the colour, font or clip; this undoes it
        // before the drag tint is drawn.
        juce::Graphics::ScopedSaveState state (g);
        // A layer, not setOpacity: the painter sets its own colours, which would replace the opacity.
        if (off)
            g.beginTransparencyLayer (0.4f);
        item.iconPainter (g, area);
        if (off)
            g.endTransparencyLayer();
    }
    if (dragOffset != 0)
    {
        g.setColour (theme::accentSoft);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }
}

void ChainView::Tile::mouseDown (const juce::MouseEvent& e) { view.tileMouseDown (*this, e); }
void ChainView::Tile::mouseDrag (const juce::MouseEvent& e) { view.tileMouseDrag (*this, e); }
void ChainView::Tile::mouseUp (const juce::MouseEvent& e) { view.tileMouseUp (*this, e); }

// The first build is immediate, so the view has its tiles as soon as it is constructed.
ChainView::ChainView (ChainModel& chainModel) : model (chainModel) { rebuildNow(); }

ChainView::~ChainView()
{
    // A rebuild still queued must not run on a view being destroyed. The tiles refer back to the
    // view, so they are destroyed while it is still whole.
    cancelPendingUpdate();
    tiles.clear();
}

// Several calls before the message loop runs again lead to a single rebuild.
void ChainView::refresh() { triggerAsyncUpdate(); }

void ChainView::handleAsyncUpdate() { rebuildNow(); }

void ChainView::rebuildNow()
{
    tiles.clear();
    // The drag indexes count positions in the old row, so a rebuild ends any drag.
    dragIndex = dropIndex = -1;
    // The returned vector lives as long as the loop, so its items can be moved into the tiles.
    for (auto& item : model.getChainItems())
    {
        auto tile = std::make_unique<Tile> (*this, std::move (item));
        addAndMakeVisible (*tile);
        tiles.push_back (std::move (tile));
    }
    // New tiles have no bounds yet, and the view's own size has not changed, so resized would not
    // be called to place them.
    layoutTiles();
}

juce::String ChainView::getTileId (int index) const
{
    return index >= 0 && index < getNumTiles() ? tiles[static_cast<size_t> (index)]->item.id : juce::String();
}

ChainView::Tile* ChainView::getTile (const juce::String& id) const
{
    for (const auto& tile : tiles)
        if (tile->item.id == id)
            return tile.get();
    return nullptr;
}

ChainView::Tile* ChainView::getTile (int index) const
{
    // Any index outside the row, -1 included, gives null, so callers have to test the result.
    return index >= 0 && index < getNumTiles() ? tiles[static_cast<size_t> (index)].get() : nullptr;
}

int ChainView::indexOf (const Tile& tile) const
{
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].get() == &tile)
            return static_cast<int> (i);
    return -1;
}

// A margin of 8 comes first and a gap of 4 follows each tile. Wide, insert, wide gives 8, then
// tileWidth + 12, then tileWidth + insertWidth + 16.
std::vector<int> ChainView::tileXs (const std::vector<bool>& compact)
{
    std::vector<int> xs;
    int x = 8;
    for (bool c : compact)
    {
        xs.push_back (x);
        x += c ? insertWidth + 4 : tileWidth + 4;
    }
    return xs;
}

int ChainView::tileTop (int viewHeight) { return juce::jmax (0, (viewHeight - tileHeight) / 2); }

void ChainView::placeTilesHome()
{
    std::vector<bool> compact;
    for (const auto& tile : tiles)
        compact.push_back (tile->item.compact);
    const auto xs = tileXs (compact);
    const int top = tileTop (getHeight());
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->setBounds (xs[i], top, tiles[i]->item.compact ? insertWidth : tileWidth, tileHeight);
}

void ChainView::layoutTiles() { placeTilesHome(); }

void ChainView::resized() { layoutTiles(); }

// Gives the position the dragged tile would have once taken out and put back, so tiles to its
// right count one less. Dragging tile 1 of four, a centre just left of tile 3's gives 2, and one
// past all the others gives 3. The other tiles must be in their home places.
int ChainView::dropIndexForX (int x) const
{
    for (int k = 0; k < getNumTiles(); ++k)
    {
        if (k == dragIndex)
            continue;
        const auto& b = tiles[static_cast<size_t> (k)]->getBounds();
        if (b.getX() + b.getWidth() / 2 > x)
            return dragIndex < k ? k - 1 : k;
    }
    return getNumTiles() - 1;
}

void ChainView::tileMouseDown (Tile& tile, const juce::MouseEvent& e)
{
    if (tile.item.compact)
        return;
    model.selectChainItem (tile.item.id);
    for (auto& t : tiles)
        t->repaint();
    if (tile.item.movable)
    {
        // Equal indexes mean no move, so a plain click leaves the order alone.
        dragIndex = dropIndex = indexOf (tile);
        // Screen coordinates, because the tile follows the mouse and positions relative to it
        // would shift along.
        dragStartX = e.getScreenX();
    }
}

void ChainView::tileMouseDrag (Tile& tile, const juce::MouseEvent& e)
{
    if (dragIndex < 0 || indexOf (tile) != dragIndex)
        return;
    // Back to the home places first, so the offset counts from there and does not add up: offsets
    // of 10 and then 15 put the tile 15 from home, not 25.
    placeTilesHome();
    const int offset = e.getScreenX() - dragStartX;
    tile.setTopLeftPosition (tile.getX() + offset, tile.getY());
    tile.toFront (false);
    tile.dragOffset = offset;
    tile.repaint();
    dropIndex = dropIndexForX (tile.getX() + tile.getWidth() / 2);
    // The drop mark is painted by the view and not by the tile, so the view needs its own repaint.
    repaint();
}

void ChainView::tileMouseUp (Tile& tile, const juce::MouseEvent&)
{
    if (dragIndex < 0 || indexOf (tile) != dragIndex)
        return;
    // The indexes are copied and the drag is ended before the model is called, so whatever the
    // model sets off finds no drag under way.
    const int from = dragIndex, to = dropIndex;
    dragIndex = dropIndex = -1;
    tile.dragOffset = 0;
    tile.repaint();
    // The target counts every tile of the row, insert tiles included.
    if (to >= 0 && to != from)
        model.moveChainItem (tile.item.id, to);
    // Needed without a move too, as it brings a tile that was dragged and returned back to its
    // home place.
    refresh();
}

juce::PopupMenu ChainView::buildAddMenu (const std::vector<ChainOption>& options)
{
    juce::PopupMenu menu;
    // Item ids start at 1 because a popup menu reports 0 when it is dismissed.
    for (size_t i = 0; i < options.size(); ++i)
        menu.addItem (static_cast<int> (i) + 1, options[i].name);
    return menu;
}

// The options must be the list the menu was built from: result 2 picks its second entry. A
// dismissed menu changes nothing.
void ChainView::addMenuPicked (const juce::String& group, const std::vector<ChainOption>& options, int result)
{
    if (result < 1 || result > static_cast<int> (options.size()))
        return;
    model.addChainItem (group, options[static_cast<size_t> (result - 1)].id);
    refresh();
}

void ChainView::showAddMenu (const juce::String& group)
{
    auto options = model.getChainOptions (group);
    auto target = juce::PopupMenu::Options();
    if (auto* tile = getTile (group))
        target = target.withTargetComponent (tile);
    // The call returns at once and the pick arrives later. By then the view may be gone, which the
    // safe pointer detects, and the tile that owns the group text may have been rebuilt, so the
    // group and options are captured as copies.
    buildAddMenu (options).showMenuAsync (
        target,
        [safe = juce::Component::SafePointer<ChainView> (this), group, options] (int result)
        {
            if (safe != nullptr)
                safe->addMenuPicked (group, options, result);
        });
}

void ChainView::paint (juce::Graphics& g)
{
    g.setColour (theme::backgroundBase);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (theme::borderStrong);
    // The connecting line is painted before the child tiles, which then cover it and leave it
    // visible in the gaps.
    g.drawHorizontalLine (getHeight() / 2, 8.0f, static_cast<float> (getWidth() - 8));
    if (dragIndex < 0)
        return;
    if (auto* target = getTile (dropIndex))
    {
        const auto b = target->getBounds().toFloat();
        // The mark sits in the middle of the 4 wide gap on the side where the tile will land:
        // after the target when moving right, before it when moving left.
        const float centre = dragIndex < dropIndex ? b.getRight() + 2.0f : b.getX() - 2.0f;
        g.setColour (theme::accent);
        g.fillRect (centre - 1.5f, b.getY(), 3.0f, b.getHeight());
    }
}

} // namespace talvik::plugins::ui
