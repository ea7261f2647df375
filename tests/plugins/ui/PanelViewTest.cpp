/*
 * Checks how a PanelView turns sections of controls into a grid of panels, and how PanelEditor
 * puts a title strip above it. The helpers build descriptions, and viewOf gives the view its own
 * preferred size, so the expected rectangles follow from the layout rules: 8 pixels around and
 * between panels, 72 for a knob, and 900 as the widest row. Further tests look controls up by id
 * and check captions, tooltips, actions and the link to the parameters. Most use the float-only
 * plug-in; those about parameter kinds use the mixed one.
 */
#include "plugins/ui/PanelView.h"
#include "plugins/ui/Choice.h"
#include "plugins/ui/Lcd.h"
#include "plugins/ui/PanelEditor.h"
#include "plugins/ui/PluginLookAndFeel.h"
#include "tests/plugins/TestPlugin.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::ui;
using talvik::test::TestPlugin;

namespace
{
// Asks for a parameter control, not strictly a knob: the view picks the component from the
// parameter's type, so the same helper yields choices and switches on the mixed plug-in.
Control knob (const juce::String& id, const juce::String& label = {}, const juce::String& help = {})
{
    Control control;
    control.kind = Control::parameter;
    control.parameterId = id;
    control.label = label;
    control.help = help;
    return control;
}

// Ids run from p followed by first, count of them. They must stay within the fixture's 16 floats,
// p0 to p15, or the panel shows unresolved displays instead.
Section knobs (int first, int count)
{
    Section section;
    section.title = "Knobs";
    for (int i = first; i < first + count; ++i)
        section.controls.push_back (knob ("p" + juce::String (i)));
    return section;
}

Section custom (int height)
{
    Section section;
    section.title = "Curve";
    // A factory rather than a component: the view calls it to get one of its own, so the
    // description can be passed around by value.
    section.component = [] { return std::make_unique<juce::Component>(); };
    // Height of the content alone; the panel adds its frame of 30, so 200 becomes 230.
    section.componentHeight = height;
    return section;
}

struct PanelViewTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestPlugin plugin { TestPlugin::effectInfo(), TestPlugin::floatLayout (16) };
    TestPlugin mixed { TestPlugin::effectInfo(), TestPlugin::mixedLayout() };

    std::unique_ptr<PanelView> viewOf (std::vector<Section> sections, TestPlugin& over)
    {
        auto view = std::make_unique<PanelView> (over.getParameterState(),
                                                 PanelDescription { "Panel", std::move (sections) });
        // Takes the size the view asks for, which lays out the panels. The coordinates in the
        // tests hold for this size only.
        view->setSize (view->getPreferredWidth(), view->getPreferredHeight());
        return view;
    }
    std::unique_ptr<PanelView> viewOf (std::vector<Section> sections) { return viewOf (std::move (sections), plugin); }

    static juce::Rectangle<int> panelBounds (PanelView& view, int index)
    {
        // Children are the section panels in the order of the description, so the index is that of
        // the section.
        return view.getChildComponent (index)->getBounds();
    }
};
} // namespace

TEST_F (PanelViewTest, OneSectionOfThreeKnobsUsesTheMinimumContentWidth)
{
    auto view = viewOf ({ knobs (0, 3) });
    // The row needs just 16 + 3 * 72 = 232, but the content is held at 600 or more, and 8 on each
    // side makes 616. The panel itself keeps its 232.
    EXPECT_EQ (view->getPreferredWidth(), 616);
    EXPECT_EQ (view->getPreferredHeight(), 140);
    EXPECT_EQ (panelBounds (*view, 0), juce::Rectangle<int> (8, 8, 232, 124));
    EXPECT_EQ (view->getNumControls(), 3);
}

TEST_F (PanelViewTest, RowsWrapPast900Pixels)
{
    auto view = viewOf ({ knobs (0, 4), knobs (4, 4), knobs (8, 4) });
    // Four knobs take 16 + 4 * 72 = 304. Two such panels and a gap make 616; a third would reach
    // 616 + 8 + 304 = 928, past 900, so it starts a new row. With the margins the width is 632,
    // and the height is 124 + 8 + 124 + 16 = 272.
    EXPECT_EQ (view->getPreferredWidth(), 632);
    EXPECT_EQ (view->getPreferredHeight(), 272);
    EXPECT_EQ (panelBounds (*view, 1), juce::Rectangle<int> (320, 8, 304, 124));
    EXPECT_EQ (panelBounds (*view, 2), juce::Rectangle<int> (8, 140, 304, 124));
}

TEST_F (PanelViewTest, AWideSectionStandsAloneAndSetsTheWidth)
{
    // 13 knobs: 16 + 13 * 72 = 952, more than a row of 900 holds.
    auto view = viewOf ({ knobs (0, 2), knobs (2, 13) });
    // A panel wider than the row limit is neither cut nor split: it gets a row to itself and the
    // view grows to fit.
    EXPECT_EQ (view->getPreferredWidth(), 952 + 16);
    EXPECT_EQ (panelBounds (*view, 1).getPosition(), juce::Point<int> (8, 140));
}

TEST_F (PanelViewTest, CustomSectionsSpanTheWidthBelowTheRow)
{
    auto view = viewOf ({ knobs (0, 4), knobs (4, 4), custom (200), knobs (8, 4) });
    // Spans the widest row, 304 + 8 + 304 = 616, and starts one row and gap down. The next panel
    // follows after 132 + 230 + 8 = 370.
    EXPECT_EQ (panelBounds (*view, 2), juce::Rectangle<int> (8, 8 + 132, 616, 230));
    EXPECT_EQ (panelBounds (*view, 3).getPosition(), juce::Point<int> (8, 8 + 370));
    EXPECT_EQ (view->getPreferredHeight(), 370 + 124 + 16);

    auto* panel = view->getChildComponent (2);
    ASSERT_EQ (panel->getNumChildComponents(), 1);
    // The frame takes 8 at each side and 26 on top, so the component gets 616 - 16 = 600 across.
    EXPECT_EQ (panel->getChildComponent (0)->getBounds(), juce::Rectangle<int> (8, 26, 600, 200));
}

TEST_F (PanelViewTest, SectionsAroundACustomOneAreMeasuredAsOneRow)
{
    auto view = viewOf ({ knobs (0, 4), custom (100), knobs (4, 4) });
    // Measured together the two knob sections give 304 + 8 + 304 + 16 = 632. Measured apart, each
    // would be 304 and the minimum of 616 would win.
    EXPECT_EQ (view->getPreferredWidth(), 632);
}

TEST_F (PanelViewTest, UnknownIdsShowAsUnresolvedDisplaysAndNeverFail)
{
    Section section;
    section.controls = { knob ("p0"), knob ("nowhere"), knob ("p0") };
    Control odd;
    // Not a kind the view knows. It still counts as a control and keeps its slot, but is not
    // reported as unresolved.
    odd.kind = 7;
    odd.parameterId = "odd";
    section.controls.push_back (odd);
    auto view = viewOf ({ section });

    EXPECT_EQ (view->getNumControls(), 4);
    EXPECT_EQ (view->getNumUnresolvedControls(), 1);
    auto* display = dynamic_cast<Lcd*> (view->findControl ("nowhere"));
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (display->getText(), "? nowhere");
    EXPECT_EQ (view->findControl ("odd"), nullptr) << "a kind above 5 builds nothing";
    EXPECT_EQ (view->findControl ("missing"), nullptr);
    EXPECT_EQ (view->getChildComponent (0)->getNumChildComponents(), 3);
    // 16 + 72 + 104 + 72 + 72 (the empty slot still takes its width)
    EXPECT_EQ (panelBounds (*view, 0).getWidth(), 336);

    auto* panel = view->getChildComponent (0);
    // The id occurs twice and both get a component; the lookup has to settle on one, and takes the
    // earlier.
    EXPECT_EQ (view->findControl ("p0"), panel->getChildComponent (0)) << "the first of a repeated id";
}

TEST_F (PanelViewTest, ControlsFollowTheirParameterKind)
{
    Section section;
    // Three parameter types behind one kind of control. Of the labels given, only the knob's is
    // used; the choice and the switch show the parameter's name.
    section.controls = { knob ("gain", "Drive"), knob ("mode", "Ignored"), knob ("bright", "Ignored") };
    auto view = viewOf ({ section }, mixed);

    EXPECT_EQ (PanelView::widthFor (*view->findControl ("gain")), 72);
    EXPECT_EQ (PanelView::widthFor (*view->findControl ("mode")), 104);
    // A switch takes 64, or what its caption needs beside the track ("Bright" needs more).
    const auto switchWidth = PanelView::widthFor (*view->findControl ("bright"));
    // The right side is where the caption starts beside a track 22 high, plus the width of the
    // text, so the caption is not cut off.
    EXPECT_GE ((float)switchWidth,
               PluginLookAndFeel::toggleCaptionLeft (22.0f)
                   + PluginLookAndFeel::labelFont().getStringWidthFloat ("Bright"));
    EXPECT_GT (switchWidth, 64);

    // Returns the first label or toggle text among the control's direct children, or an empty
    // string if there is none, so one helper serves knobs, choices and switches.
    auto captionOf = [&] (const char* id)
    {
        for (auto* child : view->findControl (id)->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
            else if (auto* button = dynamic_cast<juce::ToggleButton*> (child))
                return button->getButtonText();
        return juce::String();
    };
    EXPECT_EQ (captionOf ("gain"), "Drive");
    EXPECT_EQ (captionOf ("mode"), "Mode");
    EXPECT_EQ (captionOf ("bright"), "Bright");
}

TEST_F (PanelViewTest, HelpTextBecomesTheTooltipOfTheWholeControl)
{
    Section section;
    section.controls = { knob ("gain", {}, "Tone"), knob ("mode") };
    auto view = viewOf ({ section }, mixed);

    int clients = 0;
    // A std::function because the lambda calls itself, which it could not do through an auto
    // variable.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
        {
            EXPECT_EQ (client->getTooltip(), "Gain: Tone");
            ++clients;
        }
        for (auto* child : component.getChildren())
            visit (*child);
    };
    visit (*view->findControl ("gain"));
    // Guards against an empty walk: without this count the test would pass if no component took a
    // tooltip at all.
    EXPECT_GE (clients, 2);

    auto* mode = dynamic_cast<Choice*> (view->findControl ("mode"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getComboBox().getTooltip(), "Mode") << "without help a control keeps its own tooltip";
}

TEST_F (PanelViewTest, ButtonsSitCentredInTheirSlotAndRunTheirAction)
{
    Section section;
    // Captured by reference in the action, so it is declared before the view and outlives it.
    int clicks = 0;
    Control button;
    button.kind = Control::button;
    button.label = "Reset";
    button.parameterId = "reset";
    button.action = [&] { ++clicks; };
    section.controls = { knob ("p0"), button };
    auto view = viewOf ({ section });

    auto* component = dynamic_cast<juce::TextButton*> (view->findControl ("reset"));
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (component->getButtonText(), "Reset");
    // The slot starts after the knob at 8 + 72 = 80 and the button sits 4 in from there. The
    // content is 94 high, so its top is at 26 + (94 - 26) / 2 = 60.
    EXPECT_EQ (component->getBounds(), juce::Rectangle<int> (8 + 72 + 4, 26 + 34, 96, 26));
    component->triggerClick();
    // triggerClick posts the click as a message, so the action runs only once the loop does.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (clicks, 1);
}

TEST_F (PanelViewTest, KnobsFollowTheParameterState)
{
    auto view = viewOf ({ knobs (0, 1) });
    // The return type is spelled out because the two returns, a Slider pointer and nullptr, would
    // not deduce to one type.
    auto* slider = [&]() -> juce::Slider*
    {
        for (auto* child : view->findControl ("p0")->getChildren())
            if (auto* s = dynamic_cast<juce::Slider*> (child))
                return s;
        return nullptr;
    }();
    ASSERT_NE (slider, nullptr);
    // Synchronous, so the parameter is already written when the next line reads it.
    slider->setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plugin.parameter ("p0")->load(), 0.25f);
}

TEST_F (PanelViewTest, EmptyDescriptionSaysSo)
{
    auto view = viewOf ({});
    // Without sections the width falls back to 256, not the 616 of a filled panel, and the height
    // is just the two margins of 8.
    EXPECT_EQ (view->getPreferredWidth(), 256);
    EXPECT_EQ (view->getPreferredHeight(), 16);
    const auto image = view->createComponentSnapshot (view->getLocalBounds());
    bool drewText = false;
    for (int x = 0; x < image.getWidth() && ! drewText; ++x)
        for (int y = 0; y < image.getHeight() && ! drewText; ++y)
            drewText = image.getPixelAt (x, y).getAlpha() > 0;
    EXPECT_TRUE (drewText);
}

TEST_F (PanelViewTest, PanelEditorAddsAThirtyTwoPixelTitleStrip)
{
    {
        PanelEditor editor (plugin, plugin.getParameterState(), { "Title", { knobs (0, 3) } });
        EXPECT_EQ (editor.getWidth(), 616);
        // The strip adds 32 to the view's own 140, and the view is placed right below it.
        EXPECT_EQ (editor.getHeight(), 172);
        EXPECT_EQ (editor.getNumControls(), 3);
        EXPECT_NE (editor.findControl ("p2"), nullptr);
        EXPECT_EQ (editor.getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 32, 616, 140));
    }
    PanelEditor empty (plugin, plugin.getParameterState(), { "Empty", {} });
    EXPECT_EQ (empty.getWidth(), 256);
    EXPECT_EQ (empty.getHeight(), 48);

    // Lower than the strip: 20 - 32 is negative, so the view's height must stop at 0, and the
    // strip shrinks to 20 with its line on the new last row, 19.
    empty.setSize (256, 20);
    EXPECT_EQ (empty.getChildComponent (0)->getHeight(), 0);
    const auto image = empty.createComponentSnapshot (empty.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (0, 19), juce::Colour (0xff2e2f34)) << "the strip's line on its last row";
    EXPECT_EQ (image.getPixelAt (0, 10), juce::Colour (0xff222327));
}
