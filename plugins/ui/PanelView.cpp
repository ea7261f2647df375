/*
 * Turns a panel description into child components and arranges them in rows of titled sections.
 * The constructor builds a ModulePanel per section, fills it, and fixes each control's width from
 * its text. From these widths planLayout() works out all section bounds without looking at the
 * view's current size; the preferred size and resized() both use that plan, so they agree. The
 * bounds match the sections by index, so the plan needs one entry per section, in order.
 */
#include "plugins/ui/PanelView.h"

#include "plugins/ui/Choice.h"
#include "plugins/ui/Knob.h"
#include "plugins/ui/Lcd.h"
#include "plugins/ui/Meter.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/StatusText.h"
#include "plugins/ui/Switch.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{
namespace
{
constexpr int gap = 8;
constexpr int margin = 8;
// Decides where rows wrap but does not cap the width: a single wider section still gets a row and
// widens the content.
constexpr int maximumRowWidth = 900;
constexpr int minimumContentWidth = 600;
constexpr int customTitleBand = 30;
constexpr int textButtonHeight = 26;

// The control's own tooltips would describe only a part of it; the help text covers the whole.
void setTooltipRecursively (juce::Component& component, const juce::String& text)
{
    // A component that takes no tooltip is passed over, but its children are still visited.
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
        client->setTooltip (text);
    for (auto* child : component.getChildren())
        setTooltipRecursively (*child, text);
}

} // namespace

int PanelView::BuiltSection::width() const
{
    // The 16 is the 8 on either side that getContentArea() takes off again: two controls of 72
    // give a panel of 160 with 144 for content.
    int sum = 16;
    for (const auto& control : controls)
        sum += control.width;
    return sum;
}

int PanelView::BuiltSection::height() const
{
    // The added 30 is what the panel's title strip and margins use up, so a component asking for
    // 120 gets a panel of 150 and exactly 120 inside.
    return customComponent != nullptr ? customHeight + customTitleBand : sectionHeight();
}

PanelView::PanelView (juce::AudioProcessorValueTreeState& parameterState, PanelDescription description)
    : state (parameterState)
{
    for (const auto& section : description.sections)
    {
        BuiltSection built;
        built.panel = std::make_unique<ModulePanel> (section.title);

        if (section.component)
        {
            built.customComponent = section.component();
            // A factory that returns null leaves customComponent empty, and the section is then
            // sized and laid out as a plain row of controls.
            if (built.customComponent != nullptr)
            {
                built.customHeight = section.componentHeight;
                built.panel->addAndMakeVisible (*built.customComponent);
            }
        }

        for (const auto& control : section.controls)
        {
            auto builtControl = build (control);
            if (builtControl.component != nullptr)
                built.panel->addAndMakeVisible (*builtControl.component);
            // Entries without a component are kept too, so they hold their width in the row and
            // count in getNumControls().
            built.controls.push_back (std::move (builtControl));
        }

        addAndMakeVisible (*built.panel);
        // Moving the section moves only the owning pointers; the components stay where they are,
        // so their parent links remain valid.
        sections.push_back (std::move (built));
    }
}

PanelView::~PanelView()
{
    // Children go before the panel that holds them.
    for (auto& section : sections)
    {
        section.customComponent.reset();
        section.controls.clear();
        section.panel.reset();
    }
}

PanelView::BuiltControl PanelView::build (const Control& control)
{
    BuiltControl result;
    result.parameterId = control.parameterId;

    switch (control.kind)
    {
        case Control::parameter:
            if (auto* parameter = state.getParameter (control.parameterId))
            {
                std::unique_ptr<juce::Component> component;
                // Choice and bool parameters are picked out by type, and the rest get a knob. The
                // description's label replaces the caption of knobs only, and does so before the
                // width is measured below.
                if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
                    component = std::make_unique<Choice> (*choice);
                else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
                    component = std::make_unique<Switch> (*parameter);
                else
                {
                    auto knob = std::make_unique<Knob> (*parameter);
                    if (control.label.isNotEmpty())
                        knob->setDisplayName (control.label);
                    component = std::move (knob);
                }
                if (control.help.isNotEmpty())
                    setTooltipRecursively (*component, parameter->getName (64) + ": " + control.help);
                result.component = std::move (component);
            }
            else
            {
                // An id the state does not know shows up as a box with "? " and the id, and is
                // counted, so a wrong description is visible instead of failing.
                result.component = std::make_unique<Lcd> ("? " + control.parameterId);
                ++unresolved;
            }
            break;
        case Control::levelMeter:
            result.component = std::make_unique<Meter> (Meter::Style::level, control.value, control.label);
            break;
        case Control::reductionMeter:
            result.component = std::make_unique<Meter> (Meter::Style::reduction, control.value, control.label);
            break;
        case Control::display: result.component = std::make_unique<Lcd> (control.label); break;
        case Control::button:
        {
            auto button = std::make_unique<juce::TextButton> (control.label);
            // An empty action is allowed; a click then does nothing.
            button->onClick = control.action;
            result.component = std::move (button);
            break;
        }
        case Control::statusText: result.component = std::make_unique<StatusText> (control.text); break;
        default: break; // an unknown kind keeps its place in the row without a component
    }

    if (result.component != nullptr)
        result.width = widthFor (*result.component);
    return result;
}

// Gives each type a minimum width and lets those with a text grow beyond it. The result is stored
// at build time, so a text changed later does not widen its slot.
int PanelView::widthFor (juce::Component& component)
{
    if (auto* choice = dynamic_cast<const Choice*> (&component))
        return juce::jmax (104, choice->getNaturalWidth());
    if (auto* toggle = dynamic_cast<const Switch*> (&component))
        return juce::jmax (64, toggle->getNaturalWidth());
    if (dynamic_cast<const Meter*> (&component) != nullptr)
        return 52;
    // A display or button grows to show its text on one line (each line, for a display).
    if (auto* display = dynamic_cast<const Lcd*> (&component))
        return juce::jmax (104, display->getWidthForUnwrappedLines());
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
    {
        // The button sits 4 px inside its slot at textButtonHeight; its look keeps up to 60 % of the
        // font's height clear on either side of the text.
        const auto font = button->getLookAndFeel().getTextButtonFont (*button, textButtonHeight);
        const auto clear = 2 * juce::roundToInt (font.getHeight() * 0.6f);
        // With a font 15 high, clear is 2 * 9 = 18, so a text 90.4 wide needs 91 + 18 + 8 + 1 =
        // 118. The 8 is the inset that resized() takes off, the 1 a spare pixel.
        return juce::jmax (104, (int)std::ceil (font.getStringWidthFloat (button->getButtonText())) + clear + 8 + 1);
    }
    if (dynamic_cast<const StatusText*> (&component) != nullptr)
        return 312;
    if (auto* knob = dynamic_cast<const Knob*> (&component))
        return juce::jmax (72, knob->getCaptionWidth());
    return 72;
}

int PanelView::getNumControls() const
{
    int count = 0;
    for (const auto& section : sections)
        count += (int)section.controls.size();
    return count;
}

juce::Component* PanelView::findControl (const juce::String& parameterId) const
{
    for (const auto& section : sections)
        for (const auto& control : section.controls)
            if (control.parameterId == parameterId)
                return control.component.get();
    return nullptr;
}

// Works in two passes: the first finds the content width from the widest row, the second places
// the sections within it. An ordinary section is never wider than that width, so each fits on a
// row.
PanelView::Layout PanelView::planLayout() const
{
    Layout layout;
    if (sections.empty())
    {
        layout.width = 256;
        layout.height = 16;
        return layout;
    }

    // Measure: rows of the sections without a custom component, as if they shared rows.
    int extent = 0;
    int widest = 0;
    for (const auto& section : sections)
    {
        if (section.customComponent != nullptr)
            continue;
        const int step = section.width() + gap;
        // Each step carries its trailing gap. Sections of 300, 400 and 300 reach 308, then 716,
        // and the third would make 1024, so it starts a new row; the widest row is 716 - 8 = 708.
        if (extent > 0 && extent + step > maximumRowWidth)
            extent = step;
        else
            extent += step;
        widest = juce::jmax (widest, extent - gap);
    }
    const int contentWidth = juce::jmax (widest, minimumContentWidth);

    // Place.
    int nextX = 0;
    int rowHeight = 0;
    int rowTop = 0;
    for (const auto& section : sections)
    {
        if (section.customComponent != nullptr)
        {
            // A custom section takes the full width on a row of its own. If a row is still open,
            // it starts below that row; otherwise rowTop already points to free space.
            const int top = nextX > 0 ? rowTop + rowHeight + gap : rowTop;
            layout.bounds.emplace_back (0, top, contentWidth, section.height());
            nextX = 0;
            rowHeight = 0;
            rowTop = top + section.height() + gap;
            continue;
        }

        // No trailing gap is counted here, since the content width has none: in a width of 708 a
        // section of 400 at 308 still fits.
        if (nextX > 0 && nextX + section.width() > contentWidth)
        {
            rowTop += rowHeight + gap;
            nextX = 0;
        }
        layout.bounds.emplace_back (nextX, rowTop, section.width(), section.height());
        nextX += section.width() + gap;
        // Taking the last section's height for the row relies on the sections in a row being
        // equally tall.
        rowHeight = section.height();
    }

    layout.width = contentWidth + 2 * margin;
    if (nextX > 0)
        layout.height = rowTop + rowHeight + 2 * margin;
    else
        layout.height = rowTop > 0 ? rowTop + margin : 2 * margin;
    return layout;
}

int PanelView::getPreferredWidth() const { return planLayout().width; }

int PanelView::getPreferredHeight() const { return planLayout().height; }

void PanelView::resized()
{
    const auto layout = planLayout();
    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& section = sections[i];
        // The plan starts at (0, 0), so the outer margin is added here. A view smaller than
        // planned cuts sections off; it does not wrap them again.
        section.panel->setBounds (layout.bounds[i].translated (margin, margin));
        const auto content = section.panel->getContentArea();

        if (section.customComponent != nullptr)
        {
            section.customComponent->setBounds (content);
            // The section's controls get no bounds here, as the custom component has the whole
            // content area.
            continue;
        }

        int x = content.getX();
        for (auto& control : section.controls)
        {
            // The last controls are cut to the room that is left. Past the right edge this turns
            // negative, which the clamps below make zero.
            const int width = juce::jmin (control.width, content.getRight() - x);
            if (control.component != nullptr)
            {
                // Buttons keep their fixed height and are centred: in a content height of 96 the
                // button starts 35 down. Other controls fill the height.
                if (dynamic_cast<juce::TextButton*> (control.component.get()) != nullptr)
                    control.component->setBounds (x + 4, content.getY() + (content.getHeight() - textButtonHeight) / 2,
                                                  juce::jmax (0, width - 8), textButtonHeight);
                else
                    control.component->setBounds (x, content.getY(), juce::jmax (0, width), content.getHeight());
            }
            x += juce::jmax (0, width);
        }
    }
}

void PanelView::paint (juce::Graphics& g)
{
    // Sections paint themselves as children, so the view draws only the notice for an empty panel,
    // in the small area planLayout() reserves for it.
    if (! sections.empty())
        return;
    g.setColour (theme::textSecondary);
    g.setFont (juce::Font (13.0f));
    RecordedText::drawFitted (g, juce::translate ("No parameters."), getLocalBounds(), juce::Justification::centred, 2);
}

} // namespace talvik::plugins::ui
