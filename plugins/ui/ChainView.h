#pragma once

#include "plugins/ui/ChainModel.h"
#include "plugins/ui/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace talvik::plugins::ui
{

// A chain of modules as one row of tiles over a ChainModel: click selects, dragging a movable tile
// reorders, insert tiles open the add menu. The view owns no chain data; it rebuilds its tiles from
// the model after each change. Message thread only.
class ChainView : public juce::Component, private juce::AsyncUpdater
{
public:
    class Tile : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        Tile (ChainView& view, ChainItem item);
        ~Tile() override;

        const ChainItem& getItem() const { return item; }
        bool isOff() const;
        int getDragOffset() const { return dragOffset; }
        juce::Button* getPowerButton() const { return power.get(); }
        juce::Button* getRemoveButton() const { return remove.get(); }
        juce::Button* getInsertButton() const { return insert.get(); }

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        friend class ChainView;
        ChainView& view;
        ChainItem item;
        std::unique_ptr<IconButton> insert, power, remove;
        std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
        int dragOffset = 0;
    };

    static constexpr int tileHeight = 84;
    static constexpr int tileWidth = 92;
    static constexpr int insertWidth = 36;

    explicit ChainView (ChainModel& model);
    ~ChainView() override;

    void refresh();
    void rebuildNow();

    int getNumTiles() const { return static_cast<int> (tiles.size()); }
    juce::String getTileId (int index) const;
    Tile* getTile (const juce::String& id) const;
    Tile* getTile (int index) const;
    int indexOf (const Tile& tile) const;
    int getDragIndex() const { return dragIndex; }
    int getDropIndex() const { return dropIndex; }

    // The drop rule of a drag for a dragged tile's centre at x (view coordinates).
    int dropIndexForX (int x) const;
    void layoutTiles();
    void showAddMenu (const juce::String& group);
    // The add menu's items, ids counted from 1 in option order.
    static juce::PopupMenu buildAddMenu (const std::vector<ChainOption>& options);
    // Applies a pick of the add menu; 0 (dismissed) and ids out of range do nothing.
    void addMenuPicked (const juce::String& group, const std::vector<ChainOption>& options, int result);

    // Home x of each tile of a row, from the tiles' compact flags.
    static std::vector<int> tileXs (const std::vector<bool>& compact);
    static int tileTop (int viewHeight);

    void tileMouseDown (Tile& tile, const juce::MouseEvent& e);
    void tileMouseDrag (Tile& tile, const juce::MouseEvent& e);
    void tileMouseUp (Tile& tile, const juce::MouseEvent& e);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void handleAsyncUpdate() override;
    void placeTilesHome();

    ChainModel& model;
    std::vector<std::unique_ptr<Tile>> tiles;
    int dragIndex = -1;
    int dropIndex = -1;
    int dragStartX = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChainView)
};

} // namespace talvik::plugins::ui
