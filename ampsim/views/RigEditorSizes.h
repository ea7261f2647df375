#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>

// The rig editor's size rules as pure functions of what it shows, so the window size, the
// scrolling and the header can be checked without building the editor.
namespace talvik::ampsim::rigEditorSizes
{
enum class View
{
    rig,
    frontPanel,
    circuit,
};

struct Shown
{
    View view = View::rig;
    bool routingShown = false;
    bool hasBuilder = false;
    std::optional<int> panelPreferredWidth;
    std::optional<int> panelPreferredHeight;
    bool hasFace = false;
    // An amp face scales with the width (its height for a given width); other faces have none.
    std::function<int (int)> ampFaceHeightForWidth;
};

struct Header
{
    juce::Rectangle<int> title, qualityLabel, qualityBox, presetBar, tuner, meter;
};

inline constexpr int headerHeight = 40;
inline constexpr int unbounded = 0x3fffffff;

int signalPathHeight (bool routingShown);
int faceHeight (const Shown& shown, int width);
int contentHeight (const Shown& shown, int width);
// The editor's size for a display that allows at most maximumHeight (unbounded outside a window).
juce::Point<int> editorSize (const Shown& shown, int maximumHeight, int scrollBarThickness);
Header header (int editorWidth);

} // namespace talvik::ampsim::rigEditorSizes
