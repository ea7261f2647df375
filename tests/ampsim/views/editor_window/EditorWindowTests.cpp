#include "XErrorTolerance.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/AmpSimEditor.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using talvik::ampsim::AmpSimEditor;
using talvik::ampsim::AmpSimProcessor;

namespace
{
// Which part of the editor holds a control: 0 face, 1 the selected device's panel, 3 the rest
// (header, signal path, open-device button).
int areaOf (const AmpSimEditor& editor, const juce::Component& c)
{
    const juce::Component* areas[] = { editor.getFaceView(), editor.getDetailView() };
    for (int i = 0; i < 2; ++i)
        if (areas[i] != nullptr && areas[i]->isParentOf (&c))
            return i;
    return 3;
}

// One place Tab stopped, read while it had focus (a value box's editor is gone afterwards).
struct Stop
{
    juce::Component* component = nullptr; // compared, never followed
    int area = 3;
    juce::Rectangle<int> bounds; // in the editor
    juce::String title;
    bool editor = false;
    bool hasHandler = false;
    juce::String handlerTitle;
};

struct EditorWindowTest : ::testing::Test
{
    talvik::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<AmpSimProcessor> rig;
    std::unique_ptr<AmpSimEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    void SetUp() override
    {
        talvik::test::tolerateXErrors();
        rig.reset (dynamic_cast<AmpSimProcessor*> (createPluginFilter()));
        ASSERT_NE (rig, nullptr);
        editor = std::make_unique<AmpSimEditor> (*rig);
        window = std::make_unique<juce::DocumentWindow> ("Pellaro", juce::Colours::black, 0);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        window->toFront (true);
        pump();
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
        rig.reset();
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    // The focus outline and the editor's rebuilds arrive through the message loop.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (60); }

    // The X server's focus events for the new window may come late and put focus back on the
    // window: grab again until it stays.
    static bool focus (juce::Component& c)
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            c.grabKeyboardFocus();
            pump();
            if (juce::Component::getCurrentlyFocusedComponent() == &c)
                return true;
        }
        return false;
    }

    static void pressTab()
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        focused->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    }

    // Where Tab goes from the editor's first control until it comes back to it.
    std::vector<Stop> tabCycle()
    {
        std::vector<Stop> cycle;
        auto* first = editor->createKeyboardFocusTraverser()->getDefaultComponent (editor.get());
        if (first == nullptr)
            return cycle;
        if (! focus (*first))
            return cycle;
        for (auto* at = first; at != nullptr && cycle.size() < 500;)
        {
            auto* handler = at->getAccessibilityHandler();
            cycle.push_back ({ at, areaOf (*editor, *at), editor->getLocalArea (at, at->getLocalBounds()),
                               at->getTitle(), dynamic_cast<juce::TextEditor*> (at) != nullptr, handler != nullptr,
                               handler != nullptr ? handler->getTitle() : juce::String() });
            pressTab();
            at = juce::Component::getCurrentlyFocusedComponent();
            if (at == first)
                break;
        }
        return cycle;
    }

    juce::Slider* panelSlider (const juce::String& parameterId) const
    {
        if (auto* panel = editor->getDetailView())
            if (auto* control = panel->findControl (parameterId))
                for (auto* child : control->getChildren())
                    if (auto* slider = dynamic_cast<juce::Slider*> (child))
                        return slider;
        return nullptr;
    }

    void setParameter (const juce::String& id, float plain) const
    {
        auto* parameter = rig->getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        pump();
    }
};
} // namespace

TEST_F (EditorWindowTest, TabWalksFaceThenPanelsInReadingOrder)
{
    const auto cycle = tabCycle();
    ASSERT_GT (cycle.size(), 10u);

    // The face, then the panel: never back from the panel to the face.
    int lastArea = 0;
    for (size_t i = 0; i < cycle.size(); ++i)
        if (cycle[i].area < 3)
        {
            EXPECT_LE (lastArea, cycle[i].area) << "stop " << i << ": " << cycle[i].title;
            lastArea = cycle[i].area;
        }

    // Reading order inside a part: the next stop is to the right, or on a lower row (its centre
    // below the previous one's bottom). A value box inside its knob follows the knob. The face's
    // channel switch is shorter than the knobs beside it and sits lower: ordering by top edge,
    // as the framework does, puts it after the knobs.
    for (size_t i = 1; i < cycle.size(); ++i)
    {
        const auto& a = cycle[i - 1];
        const auto& b = cycle[i];
        if (a.area != b.area || a.bounds.contains (b.bounds))
            continue;
        EXPECT_TRUE (b.bounds.getX() > a.bounds.getX() || b.bounds.getCentreY() >= a.bounds.getBottom())
            << a.title << " " << a.bounds.toString() << " then " << b.title << " " << b.bounds.toString();
    }

    // Every control of the face takes part, the unbound lamp does not.
    auto* face = editor->getFaceView();
    int faceStops = 0;
    for (auto* child : face->getChildren())
        if (child->getWantsKeyboardFocus())
        {
            ++faceStops;
            EXPECT_TRUE (std::ranges::any_of (cycle, [child] (const Stop& s) { return s.component == child; }))
                << child->getTitle();
        }
    EXPECT_EQ (faceStops, face->getNumBoundControls());
    EXPECT_EQ (std::ranges::count_if (cycle, [] (const Stop& s) { return s.area == 0; }), faceStops);
    for (const auto* id : { "amp.gain", "amp.treble" })
        EXPECT_TRUE (
            std::ranges::any_of (cycle, [this, id] (const Stop& s) { return s.component == panelSlider (id); }))
            << id;
}

TEST_F (EditorWindowTest, FrameworkFocusOutlineMarksTheFocusedControl)
{
    auto* face = editor->getFaceView();
    auto* slider = panelSlider ("amp.gain");
    ASSERT_NE (slider, nullptr);

    // Probe the left edge of each control at half height: the outline's 2 px stroke lies there.
    const auto probe = [] (juce::Component& parent, juce::Component& control)
    {
        const auto b = parent.getLocalArea (&control, control.getLocalBounds());
        return parent.createComponentSnapshot (parent.getLocalBounds()).getPixelAt (b.getX() + 1, b.getCentreY());
    };
    const auto accent = talvik::plugins::ui::theme::accent;

    juce::Component* faceKnob = nullptr;
    for (auto* child : face->getChildren())
        if (child->getTitle() == "Gain" && child->getWantsKeyboardFocus())
            faceKnob = child;
    ASSERT_NE (faceKnob, nullptr);
    EXPECT_NE (probe (*face, *faceKnob), accent);

    ASSERT_TRUE (focus (*faceKnob));
    EXPECT_EQ (probe (*face, *faceKnob), accent);

    // It follows focus into the panel and leaves the face.
    ASSERT_TRUE (focus (*slider));
    EXPECT_NE (probe (*face, *faceKnob), accent);
    EXPECT_EQ (probe (*slider->getParentComponent(), *slider), accent);
}

TEST_F (EditorWindowTest, AccessibilityGivesParameterNameAndValueText)
{
    // The output is no device: selecting it shows its panel alone.
    rig->getChain().selectChainItem ("output");
    pump();
    EXPECT_EQ (editor->getFaceView(), nullptr);
    setParameter ("output.gain", -6.0f);
    auto* output = panelSlider ("output.gain");
    ASSERT_NE (output, nullptr);
    auto* handler = output->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getTitle(), "Output");
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "-6.0 dB");
    rig->getChain().selectChainItem ("amp");
    pump();

    // Every control Tab reaches has a handler titled by its parameter; the face's switches can be
    // pressed by an assistive client as by a click.
    int titled = 0;
    for (const auto& stop : tabCycle())
    {
        if (stop.area == 3 || stop.editor || stop.title.isEmpty())
            continue;
        ++titled;
        EXPECT_TRUE (stop.hasHandler) << stop.title;
        EXPECT_EQ (stop.handlerTitle, stop.title);
    }
    EXPECT_GT (titled, 10);

    auto* channel = rig->getParameterState().getParameter ("amp.channel");
    ASSERT_NE (channel, nullptr);
    juce::Component* toggle = nullptr;
    for (auto* child : editor->getFaceView()->getChildren())
        if (child->getTitle() == channel->getName (64) && child->getWantsKeyboardFocus())
            toggle = child;
    ASSERT_NE (toggle, nullptr);
    const float before = channel->getValue();
    ASSERT_TRUE (toggle->getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_NE (channel->getValue(), before);
}

TEST_F (EditorWindowTest, IconOnlyButtonsAndTabsHaveAccessibleTitles)
{
    auto& bar = editor->getDeviceBar();
    auto& presets = editor->getPresetBar();
    juce::Component* controls[] = { &editor->getRowButton(),
                                    &editor->getGraphButton(),
                                    &editor->getLanguageButton(),
                                    &editor->getAboutButton(),
                                    &bar.getBackButton(),
                                    &bar.getFrontPanelTab(),
                                    &bar.getLookInsideTab(),
                                    &presets.getPreviousButton(),
                                    &presets.getNextButton(),
                                    &presets.getSaveButton(),
                                    &editor->getRoutingView().getButton (talvik::ampsim::RoutingView::addButton),
                                    &editor->getQualityBox() };
    for (auto* control : controls)
    {
        auto* handler = control->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << control->getName();
        EXPECT_TRUE (handler->getTitle().trim().isNotEmpty()) << control->getName();
    }
    EXPECT_EQ (editor->getLanguageButton().getAccessibilityHandler()->getTitle(), "Language");
    EXPECT_EQ (editor->getAboutButton().getAccessibilityHandler()->getTitle(), "About");
}

TEST_F (EditorWindowTest, DeviceLevelsInsideTheWindowAnimateAndComeBack)
{
    ASSERT_TRUE (editor->isShowing());
    editor->openDevice ("amp", false);
    EXPECT_TRUE (editor->getZoomTransition().isVisible());
    EXPECT_EQ (editor->getView(), AmpSimEditor::View::frontPanel);
    // It zooms in from the amp's tile in the row.
    const auto tile = editor->getChainView().getTile ("amp");
    ASSERT_NE (tile, nullptr);
    EXPECT_TRUE (editor->getZoomTransition().getFocus().toNearestInt().intersects (
        editor->getZoomTransition().getLocalArea (tile, tile->getLocalBounds())));
    pump();
    ASSERT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (editor->getView(), AmpSimEditor::View::rig);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_FALSE (editor->getZoomTransition().isRunning());
    EXPECT_FALSE (editor->getZoomTransition().isVisible());
}
