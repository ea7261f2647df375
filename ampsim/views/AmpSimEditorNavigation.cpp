// The rig editor's levels (rig, front panel, circuit), the moves between them and the size rules
// that follow what is shown.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/art/RigFaces.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/views/AmpSimEditor.h"
#include "ampsim/views/ButtonPlate.h"
#include "ampsim/views/RigEditorSizes.h"
#include "plugins/ui/Theme.h"

namespace talvik::ampsim
{
namespace
{
namespace sizes = rigEditorSizes;

// Decides which of the rig, front panel and circuit levels fills the editor and how large the
// editor is for it. A move sets the level, selection and child views inside a change function;
// changeLevel runs it between two pictures of the viewport, or alone when nothing is on screen.
// Such changes end in applyView, which sets visibility, then the trail, then the size, and the
// size rules read the same level, builder, panel and face members. An open builder exists on the
// rig level alone, and the face and panel are then absent.
sizes::View toSizesView (AmpSimEditor::View view)
{
    return view == AmpSimEditor::View::circuit   ? sizes::View::circuit
        : view == AmpSimEditor::View::frontPanel ? sizes::View::frontPanel
                                                 : sizes::View::rig;
}
} // namespace

// ---- sizes -------------------------------------------------------------------------------------

int AmpSimEditor::signalPathHeight() const { return sizes::signalPathHeight (routingShown); }

namespace
{
// Gathers what the size rules need from the current level and child views. A null panel leaves the
// preferred sizes at their defaults, so callers may ask while nothing is built yet.
sizes::Shown shownOf (AmpSimEditor::View view, bool routingShown, bool hasBuilder, const plugins::ui::PanelView* panel,
                      const plugins::ui::DeviceFaceView* face)
{
    sizes::Shown shown;
    shown.view = toSizesView (view);
    shown.routingShown = routingShown;
    shown.hasBuilder = hasBuilder;
    if (panel != nullptr)
    {
        shown.panelPreferredWidth = panel->getPreferredWidth();
        shown.panelPreferredHeight = panel->getPreferredHeight();
    }
    shown.hasFace = face != nullptr;
    // An amp face alone supplies a height that depends on width; for a pedal face the function
    // stays empty. The lambda keeps a bare pointer, so the result must not outlive the face. The
    // callers here use it within one expression.
    if (face != nullptr && face->getDescription().artworkId.startsWith ("amp-face/"))
        shown.ampFaceHeightForWidth = [face] (int width) { return face->getHeightForWidth (width); };
    return shown;
}
} // namespace

int AmpSimEditor::faceHeight (int width) const
{
    return sizes::faceHeight (shownOf (view, routingShown, builder != nullptr, panelView.get(), faceView.get()), width);
}

int AmpSimEditor::contentHeight (int width) const
{
    return sizes::contentHeight (shownOf (view, routingShown, builder != nullptr, panelView.get(), faceView.get()),
                                 width);
}

// The tallest the editor may be on its display, less what surrounds it. With 1040 usable pixels, a
// window 30 taller than the editor and a native frame of 31 above and 8 below, 1040 - 30 - 39 - 16
// gives 955. Without a peer or a display there is nothing to measure, so no limit applies.
int AmpSimEditor::maximumHeight() const
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return sizes::unbounded;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        return sizes::unbounded;
    int height = juce::roundToInt (display->userArea.getHeight());
    if (auto* top = getTopLevelComponent(); top != this)
        height -= top->getHeight() - getHeight();
    if (const auto frame = peer->getFrameSizeIfPresent())
        height -= frame->getTop() + frame->getBottom();
    // The floor of 340 wins on a very small display, even if the editor is then taller than the
    // space left.
    return juce::jmax (340, height - 16);
}

// Must run after anything that alters the level, builder, face, panel or signal path form, since
// the size is worked out from them.
void AmpSimEditor::updateSize()
{
    const auto size = sizes::editorSize (
        shownOf (view, routingShown, builder != nullptr, panelView.get(), faceView.get()), maximumHeight(),
        viewport.getScrollBarThickness());
    setSize (size.x, size.y);
    // setSize calls resized just when the size differs. The content can change while the size
    // stays the same, so the layout is run explicitly as well.
    resized();
    // In a plugin host the window belongs to the host, so it is moved in the standalone
    // application alone.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        keepWindowOnScreen();
}

void AmpSimEditor::keepWindowOnScreen()
{
    auto* window = dynamic_cast<juce::ResizableWindow*> (getTopLevelComponent());
    if (window == nullptr || ! window->isOnDesktop())
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    if (display == nullptr)
        return;
    const auto area = display->userArea;
    auto bounds = window->getBounds();
    // The size is limited before the position: once the window is no larger than the area, both
    // edges can be kept inside. For an area from 0 to 1920, a window 1200 wide at x 1000 moves to
    // min(1000, 720), which is 720.
    bounds.setSize (juce::jmin (bounds.getWidth(), area.getWidth()), juce::jmin (bounds.getHeight(), area.getHeight()));
    bounds.setPosition (juce::jmax (area.getX(), juce::jmin (bounds.getX(), area.getRight() - bounds.getWidth())),
                        juce::jmax (area.getY(), juce::jmin (bounds.getY(), area.getBottom() - bounds.getHeight())));
    // Unchanged bounds are not set again, which spares the window a needless move.
    if (bounds != window->getBounds())
        window->setBounds (bounds);
}

void AmpSimEditor::parentHierarchyChanged() { updateSize(); }

// Places the children of the scrolled content from top to bottom, each part cut from what the one
// before left over. Both signal path views get bounds whichever is visible.
void AmpSimEditor::layoutContent()
{
    const int viewportWidth = viewport.getWidth();
    int width = viewportWidth;
    // The height is asked first at full width. If it overflows, the scroll bar's width comes off
    // and the height is asked again below, because an amp face changes height with width.
    if (contentHeight (viewportWidth) > viewport.getHeight())
        width -= viewport.getScrollBarThickness();
    width = juce::jmax (0, width);
    // The content is at least as tall as the viewport, so the last part, a builder, circuit or
    // panel, can fill the space below.
    content.setSize (width, juce::jmax (contentHeight (width), viewport.getHeight()));

    auto rest = content.getLocalBounds();
    const auto take = [] (juce::Rectangle<int>& r, int size)
    { return r.removeFromTop (juce::jmin (size, r.getHeight())); };
    if (view == View::rig)
    {
        const auto strip = take (rest, signalPathHeight());
        const int inner = juce::jmax (0, strip.getHeight() - 8);
        // The two buttons share the strip's height, up to 26 each. A strip of 40 gives inner 32
        // and s 16: the row button is 14 tall at offset 5, the graph button 14 tall at offset 21.
        const int s = juce::jmin (26, inner / 2);
        rowButton.setBounds (3, strip.getY() + 5, 24, juce::jmax (0, s - 2));
        graphButton.setBounds (3, strip.getY() + 4 + s + 1, 24, juce::jmax (0, juce::jmin (26, inner - s) - 2));
        chainView.setBounds (38, strip.getY() + 4, juce::jmax (0, width - 46), inner);
        routingView.setBounds (34, strip.getY() + 4, juce::jmax (0, width - 38), inner);
        take (rest, 8);
        if (builder != nullptr)
        {
            builder->setBounds (rest);
            return;
        }
        // Laid over the face, 12 from the right edge, without taking any height from the rest.
        openDeviceButton.setBounds (width - 136, rest.getY() + 4, 124, 28);
    }
    else
    {
        deviceBar.setBounds (take (rest, DeviceBar::height));
        if (view == View::circuit)
        {
            if (circuitView != nullptr)
                circuitView->setBounds (rest);
            return;
        }
        take (rest, 8);
    }
    if (faceView != nullptr)
    {
        const auto faceArea = take (rest, faceHeight (width));
        faceView->setBounds (16, faceArea.getY(), juce::jmax (0, width - 32), faceArea.getHeight());
    }
    if (panelView != nullptr)
        panelView->setBounds (rest);
    // The button's surroundings are settled at this point, after the face and panel have their
    // bounds.
    if (view == View::rig)
        updateOpenDeviceColours();
}

// Brings buttons and views in line with routingShown. A branching chain forces the graph; when the
// chain is simple again the graph stays until the row is chosen. It does not resize, so callers
// follow it with updateSize when the height may have changed.
void AmpSimEditor::updateSignalPathView()
{
    auto& chain = processor.getChain();
    if (! chain.isSimpleChain())
    {
        routingShown = true;
        rowButton.setEnabled (false);
        rowButton.setTooltip (
            juce::translate ("The signal path branches: use the graph (the row needs a simple chain)"));
    }
    else
    {
        rowButton.setEnabled (true);
        rowButton.setTooltip (juce::translate ("Signal path as a row: input, pedals, amp, cab, output"));
    }
    // No notification: the buttons mirror the state here and must not act as if clicked.
    rowButton.setToggleState (! routingShown, juce::dontSendNotification);
    graphButton.setToggleState (routingShown, juce::dontSendNotification);
    chainView.setVisible (view == View::rig && ! routingShown);
    routingView.setVisible (view == View::rig && routingShown);
}

void AmpSimEditor::setRoutingShown (bool shown)
{
    // The state is kept but still applied, so a button whose toggle no longer matches is put
    // right.
    if (shown == routingShown)
    {
        updateSignalPathView();
        return;
    }
    routingShown = shown;
    updateSignalPathView();
    updateSize();
    // Fitting comes after updateSize so that it works on the final bounds. It tests the member,
    // not the argument: asking for the row on a branching chain leaves the graph shown.
    if (routingShown)
        routingView.zoomToFit();
}

// ---- levels ------------------------------------------------------------------------------------

void AmpSimEditor::openDevice (const juce::String& moduleId, bool circuit)
{
    auto* module = processor.getChain().findModule (moduleId);
    if (module == nullptr || ! isDevice (*module))
        return;
    // Dropped before the level leaves the rig, since a builder may exist there alone.
    builder.reset();
    const bool sameDevice = selectedId() == moduleId;
    const auto target = circuit ? View::circuit : View::frontPanel;
    if (view == target && sameDevice && (target != View::circuit || circuitView != nullptr))
        return;

    // Relies on the order of the View values: front panel to circuit is 1 < 2, a zoom in; circuit
    // to front panel, or another device at the same level, is not.
    const bool zoomIn = view < target;
    const bool fromRig = view == View::rig;
    const auto focus = [this, moduleId, fromRig, zoomIn]
    { return fromRig && zoomIn ? moduleBoundsInSignalPath (moduleId) : deviceBoundsInEditor(); };
    // Sets the level before the selection, so code reached through the selection change already
    // sees the target level.
    const auto change = [this, moduleId, sameDevice, target]
    {
        view = target;
        if (! sameDevice)
            processor.getChain().selectChainItem (moduleId);
        if (target == View::circuit)
        {
            // A circuit view is bound to one module. The same module keeps its view; another one
            // gets a new view after the old is destroyed.
            if (circuitView == nullptr || circuitView->getModuleId() != moduleId)
            {
                circuitView.reset();
                circuitView = std::make_unique<CircuitView> (processor, moduleId);
                circuitView->onSelectionChanged = [this] { updateTrail(); };
                circuitView->onSavePreset = [this] { presetBar.beginSave(); };
                // Goes through post because opening the builder destroys the circuit view whose
                // callback is running.
                circuitView->onOpenAmpFiles = [this] { post ([] (AmpSimEditor& editor) { editor.openAmpBuilder(); }); };
                circuitView->onZoomOutAtMinimum = [this]
                {
                    post (
                        [] (AmpSimEditor& editor)
                        {
                            // The level is checked when the action runs, as it may have changed
                            // since the callback. openDevice then destroys the calling circuit
                            // view, hence post here too.
                            if (editor.view == View::circuit)
                                editor.openDevice (editor.selectedId(), false);
                        });
                };
                content.addAndMakeVisible (*circuitView);
            }
        }
        else
            circuitView.reset();
        // The same device with neither face nor panel is what a builder leaves behind, so they are
        // made again. rebuildDetail calls applyView itself.
        if (! sameDevice || faceView != nullptr || panelView != nullptr)
            applyView (false);
        else
            rebuildDetail();
    };
    changeLevel (zoomIn, focus, change);
}

// Returns to the rig with the selection kept, so the zoom can end on the module it came from.
void AmpSimEditor::showRig()
{
    if (view == View::rig)
        return;
    const auto id = selectedId();
    changeLevel (
        false, [this, id] { return moduleBoundsInSignalPath (id); },
        [this]
        {
            view = View::rig;
            circuitView.reset();
            applyView (false);
        });
}

// Where a module stands in the row or graph, in the editor's coordinates, as the transition needs
// it. Empty when the visible form has no such module.
juce::Rectangle<int> AmpSimEditor::moduleBoundsInSignalPath (const juce::String& moduleId) const
{
    if (routingShown)
    {
        const auto r = routingView.getModuleBounds (moduleId);
        if (r.getWidth() <= 0 || r.getHeight() <= 0)
            return {};
        return getLocalArea (&routingView, r);
    }
    if (auto* tile = chainView.getTile (moduleId))
        return getLocalArea (tile, tile->getLocalBounds());
    return {};
}

// Prefers the face to the panel, and is empty when neither exists.
juce::Rectangle<int> AmpSimEditor::deviceBoundsInEditor() const
{
    if (faceView != nullptr)
        return getLocalArea (faceView.get(), faceView->getLocalBounds());
    if (panelView != nullptr)
        return getLocalArea (panelView.get(), panelView->getLocalBounds());
    return {};
}

// Pictures just the part of the viewport inside the editor; an empty image means that nothing of
// it is visible.
juce::Image AmpSimEditor::snapshotOfViewport()
{
    const auto area = viewport.getBounds().getIntersection (getLocalBounds());
    if (area.isEmpty())
        return {};
    // The viewport over the editor's ground, without the overlay, which may already run above it.
    // Opaque, so a frame copies its pixels instead of blending them.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Graphics g (image);
    // The image is created without being cleared, so the ground has to cover it before anything is
    // painted.
    g.fillAll (plugins::ui::theme::backgroundBase);
    // Shifts the painting when the viewport begins outside the editor: a viewport at x -10 gives
    // an area at 0 and an origin of -10.
    g.setOrigin (viewport.getPosition() - area.getPosition());
    viewport.paintEntireComponent (g, true);
    return image;
}

// Runs change exactly once, animated or not. focus and change are called before this returns, so
// they may refer to the caller's state.
void AmpSimEditor::changeLevel (bool zoomIn, const std::function<juce::Rectangle<int>()>& focus,
                                const std::function<void()>& change)
{
    if ((! isShowing() && ! transitionsWithoutWindow) || viewport.getWidth() < 1)
    {
        change();
        return;
    }
    // Read before the pictures and the change, so the transition learns when the move was asked
    // for, not when that work ended.
    const double asked = juce::Time::getMillisecondCounterHiRes();
    // A running transition is ended first, so two never overlap.
    zoomTransition.finish();
    const auto before = snapshotOfViewport();
    juce::Rectangle<int> focusRect;
    // The focus belongs to the outer level. Zooming in, that level is on show before the change;
    // zooming out, it is laid out only after it.
    if (zoomIn)
        focusRect = focus();
    change();
    if (! zoomIn)
        focusRect = focus();
    // The new view is pictured on the transition's first tick, after its first frame has shown.
    zoomTransition.start (
        before, [this] { return snapshotOfViewport(); }, viewport.getBounds(), focusRect, zoomIn, asked);
}

// Handles a click on the trail. 0 is the rig, and 1 to 3 are the device, its circuit and the
// section, in the order updateTrail adds them. Higher values, such as the component at the end, do
// nothing.
void AmpSimEditor::navigate (int index)
{
    switch (index)
    {
        case 0: showRig(); break;
        case 1: openDevice (selectedId(), false); break;
        case 2:
            if (circuitView != nullptr)
                circuitView->clearSelection();
            break;
        case 3:
            if (circuitView != nullptr)
            {
                const auto section = circuitView->getSelectedSectionId(); // a copy: the call changes it
                // Selecting the section again steps back from a component to the section that
                // holds it.
                circuitView->selectSection (section);
            }
            break;
        default: break;
    }
}

// Escape goes back one step at a time: the circuit's selection, then the front panel, then the
// rig. Returning false on the rig or with a modifier lets another component have the key.
bool AmpSimEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (view == View::rig)
        return false;
    if (view == View::frontPanel)
        showRig();
    else if (circuitView == nullptr || ! circuitView->clearSelection())
        openDevice (selectedId(), false);
    return true;
}

void AmpSimEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Ctrl and the wheel change level from the front panel. Movements up to 0.01 are ignored, and
    // so is the gesture during a transition, so one long spin does not run through several levels.
    if (view == View::frontPanel && e.mods.isCtrlDown() && std::abs (wheel.deltaY) > 0.01f
        && ! zoomTransition.isRunning())
    {
        if (wheel.deltaY > 0.0f)
            openDevice (selectedId(), true);
        else
            showRig();
        return;
    }
    juce::Component::mouseWheelMove (e, wheel);
}

void AmpSimEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The event counts when it comes from the row or anything inside it. openDevice then ignores a
    // selection that is not a device.
    if (e.eventComponent == &chainView || chainView.isParentOf (e.eventComponent))
        openDevice (selectedId(), false);
}

// Makes what is visible match the level, the selection and the builder. The signal path is updated
// before the size because it can switch to the graph, which has its own height.
void AmpSimEditor::applyView (bool)
{
    auto& chain = processor.getChain();
    // A level that needs a device falls back to the rig if the selected module is gone or is not
    // one. The second pass then ends the loop, as the rig is accepted with any selection.
    for (;;)
    {
        auto* module = chain.findModule (selectedId());
        if (view == View::rig || (module != nullptr && isDevice (*module)))
            break;
        view = View::rig;
        circuitView.reset();
    }
    const bool rig = view == View::rig;
    rowButton.setVisible (rig);
    graphButton.setVisible (rig);
    updateSignalPathView();
    deviceBar.setVisible (! rig);
    auto* selected = chain.findModule (selectedId());
    openDeviceButton.setVisible (rig && builder == nullptr && selected != nullptr && isDevice (*selected));
    if (faceView != nullptr)
        faceView->setVisible (view != View::circuit);
    if (panelView != nullptr)
        panelView->setVisible (view != View::circuit);
    if (circuitView != nullptr)
        circuitView->setVisible (view == View::circuit);
    updateTrail();
    updateSize();
    // A face or panel added later would lie above the button. Its colours are taken last, from the
    // finished layout.
    openDeviceButton.toFront (false);
    updateOpenDeviceColours();
    if (view == View::circuit && circuitView != nullptr)
    {
        circuitView->getCanvas().zoomBy (1.0f);
        // JUCE expects a component to be showing when it takes the keyboard focus.
        if (isShowing())
            circuitView->grabKeyboardFocus();
    }
}

// Chooses the button's colours from a picture of its surroundings. A hidden or unplaced button has
// none to measure.
void AmpSimEditor::updateOpenDeviceColours()
{
    if (! openDeviceButton.isVisible() || openDeviceButton.getBounds().isEmpty())
        return;
    // Six pixels are added on each side: a button of 124 by 28 gives an area of 136 by 40, with
    // the button at 6, 6 in it unless the content's edge cuts the area.
    const auto area = openDeviceButton.getBounds().expanded (6).getIntersection (content.getLocalBounds());
    // What lies around the button, painted without it.
    openDeviceButton.setVisible (false);
    const auto behind = content.createComponentSnapshot (area, false, 1.0f);
    openDeviceButton.setVisible (true);
    const auto plate = ButtonPlate::over (behind, openDeviceButton.getBounds() - area.getPosition());
    openDeviceButton.setColour (juce::TextButton::buttonColourId, plate.background);
    openDeviceButton.setColour (juce::TextButton::textColourOffId, plate.text);
}

// Builds the face and panel anew for the selected module, then applies the level. A module without
// artwork gets a panel alone, and without a selected module both stay empty.
void AmpSimEditor::rebuildDetail()
{
    // A builder stands in place of the face and panel, so the row is refreshed and nothing is
    // built beneath it.
    if (builder != nullptr)
    {
        chainView.refresh();
        return;
    }
    faceView.reset();
    panelView.reset();
    if (auto* module = processor.getChain().findModule (selectedId()))
    {
        auto& state = processor.getParameterState();
        plugins::ui::FaceDescription face;
        if (auto* amp = dynamic_cast<AmpModule*> (module))
        {
            // The index is held within the list, which must not be empty: with three models, 7
            // becomes 2 and -1 becomes 0.
            const auto index = juce::jlimit (0, (int)amp->getModels().size() - 1, amp->getSelectedModelIndex());
            face = ampFace (amp->getModels()[(size_t)index], module->getInfo().id);
        }
        else if (const auto type = module->getInfo().type; type == ModuleType::effect || type == ModuleType::postEffect)
            face = pedalFace (library, *module, state);
        if (face.artworkId.isNotEmpty())
        {
            faceView = std::make_unique<plugins::ui::DeviceFaceView> (state, library, face);
            // The artwork is resampled into the face at every paint, the dearest part of the rig
            // level: kept as an image, only what a moving control marks is painted again. On the
            // editor's ground it is opaque: the image is copied, and the ground under it is not
            // filled first.
            faceView->setGround (plugins::ui::theme::backgroundBase);
            faceView->setBufferedToImage (true);
            content.addAndMakeVisible (*faceView);
        }
        panelView = std::make_unique<plugins::ui::PanelView> (state, module->describe());
        content.addAndMakeVisible (*panelView);
        // Widgets fix some colours when they are made (a slider's value box): made outside the
        // editor, they learn its look now.
        content.sendLookAndFeelChange();
    }
    chainView.refresh();
    applyView (false);
}

// Names the path to what is shown, such as model, circuit, section and component. Without a
// selected module the trail stays as it was.
void AmpSimEditor::updateTrail()
{
    auto* module = processor.getChain().findModule (selectedId());
    if (module == nullptr)
        return;
    juce::StringArray items;
    auto name = module->getInfo().name;
    // An amp goes by its selected model's name; another device by its circuit's title, if a
    // circuit view exists and has one.
    if (auto* amp = dynamic_cast<AmpModule*> (module))
    {
        const auto index = juce::jlimit (0, (int)amp->getModels().size() - 1, amp->getSelectedModelIndex());
        name = amp->getModels()[(size_t)index].name;
    }
    else if (circuitView != nullptr && circuitView->getDescription().title.isNotEmpty())
        name = circuitView->getDescription().title;
    items.add (name);
    if (view == View::circuit && circuitView != nullptr)
    {
        items.add (circuitView->isElectrical() ? juce::translate ("Circuit") : juce::translate ("Function blocks"));
        const auto section = circuitView->getSelectedSectionTitle();
        items.add (section);
        // The section's title is added even when empty, but a component's name follows only a real
        // section.
        if (section.isNotEmpty())
            items.add (circuitView->getSelectedComponentName());
    }
    else if (view == View::frontPanel)
        items.add (juce::translate ("Front panel"));
    deviceBar.setTrail (items);
    deviceBar.setCircuitShown (view == View::circuit);
}

// Takes over the domain and shows a builder for it on the rig, without a zoom.
void AmpSimEditor::openBuilder (std::unique_ptr<BuilderDomain> domain)
{
    // The circuit view and the level are put in order first, since a builder needs the rig level.
    if (view != View::rig)
    {
        view = View::rig;
        circuitView.reset();
        applyView (false);
    }
    faceView.reset();
    panelView.reset();
    // The earlier builder is destroyed before the next is made, so two do not exist at once.
    builder.reset();
    builder = std::make_unique<CircuitBuilderView> (processor, std::move (domain), library);
    // Closing destroys the builder whose callback this is, so it goes through post.
    builder->onBack = [this] { post ([] (AmpSimEditor& editor) { editor.closeBuilder(); }); };
    content.addAndMakeVisible (*builder);
    builder->toFront (false);
    // Run with the builder in place, so the open-device button hides and the size allows for the
    // builder.
    applyView (false);
}

void AmpSimEditor::openAmpBuilder() { openBuilder (makeAmpBuilderDomain (processor)); }

void AmpSimEditor::openPedalBuilder() { openBuilder (makePedalBuilderDomain (processor)); }

void AmpSimEditor::closeBuilder()
{
    // Must come first: rebuildDetail leaves the face and panel unbuilt while a builder exists.
    builder.reset();
    rebuildDetail();
}

} // namespace talvik::ampsim
