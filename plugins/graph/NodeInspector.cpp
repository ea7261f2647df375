/*
 * Shows one node's name and parameters as editable controls and writes each change straight into
 * the document. showNode() and setExpert() rebuild the rows from the catalogue type, with one
 * label and one control per parameter. A control's callback opens an undo step, sets a flag and
 * calls the document; the flag makes the tree listener ignore the inspector's own change. Changes
 * from elsewhere, such as undo, reach the listener with the flag clear and rebuild the rows.
 */
#include "plugins/graph/NodeInspector.h"

#include "plugins/EngineeringPrefixes.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::graph
{

namespace
{
// Reads the text box as the inspector's own reader, not the framework's plain number parse.
class ValueSlider : public juce::Slider
{
public:
    explicit ValueSlider (juce::String unitToUse) : unit (std::move (unitToUse)) {}

    double getValueFromText (const juce::String& text) override { return NodeInspector::readValue (text, unit); }
    juce::String getTextFromValue (double value) override { return NodeInspector::formatValue (value, unit); }

private:
    juce::String unit;
};
} // namespace

NodeInspector::NodeInspector (GraphDocument& documentToShow) : document (documentToShow)
{
    title.setFont (juce::Font (14.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, ui::theme::textPrimary);
    addAndMakeVisible (title);

    nameEditor.setTooltip (TRANS ("Name of the component"));
    // The framework reports focus loss late (after another card was clicked), so the name is
    // written on each change; each burst of typing is one "Rename" step of the history.
    nameEditor.onTextChange = [this] { rename(); };
    nameEditor.onReturnKey = [this] { rename(); };
    addChildComponent (nameEditor);

    emptyText.setText (TRANS ("Select a component to edit its values."), juce::dontSendNotification);
    emptyText.setJustificationType (juce::Justification::centredTop);
    emptyText.setColour (juce::Label::textColourId, ui::theme::textSecondary);
    addAndMakeVisible (emptyText);

    // Listeners belong to this particular ValueTree object, so the destructor must remove itself
    // from the same reference.
    document.getState().addListener (this);
}

NodeInspector::~NodeInspector() { document.getState().removeListener (this); }

void NodeInspector::showNode (const juce::String& id)
{
    nodeId = id;
    rebuild();
}

void NodeInspector::setExpert (bool shouldShowExpert)
{
    expert = shouldShowExpert;
    rebuild();
}

void NodeInspector::rebuild()
{
    // The controls are about to be destroyed, so a drag or a burst of typing in progress cannot
    // continue into the new rows.
    renaming = false;
    dragging = false;
    for (auto& control : rowControls)
        removeChildComponent (control.get());
    for (auto& label : rowLabels)
        removeChildComponent (label.get());
    rowControls.clear();
    rowLabels.clear();

    // An empty id, a deleted node and a type missing from the catalogue all end in the same hint
    // text.
    const auto node = nodeId.isEmpty() ? std::nullopt : document.findNode (nodeId);
    const NodeType* type = node ? document.getCatalog().find (node->type) : nullptr;
    emptyText.setVisible (type == nullptr);
    nameEditor.setVisible (type != nullptr);

    if (type == nullptr)
    {
        title.setText (TRANS ("Component"), juce::dontSendNotification);
        title.setTooltip ({});
        resized();
        repaint();
        return;
    }

    title.setText (type->name, juce::dontSendNotification);
    title.setTooltip (type->description);
    // The false suppresses the change message, which would otherwise call rename() and open an
    // undo step for mere display.
    nameEditor.setText (node->name, false);

    for (const auto& parameter : type->parameters)
        if (expert || ! parameter.expert)
            addRow (parameter);

    resized();
    repaint();
}

void NodeInspector::addRow (const ParameterSpec& parameter)
{
    auto label = std::make_unique<juce::Label> (juce::String(), parameter.name);
    label->setFont (juce::Font (11.0f));
    label->setColour (juce::Label::textColourId, ui::theme::textSecondary);
    addAndMakeVisible (*label);
    rowLabels.push_back (std::move (label));

    const double value = document.getParameter (nodeId, parameter.id);
    const juce::String parameterId = parameter.id;

    if (! parameter.choices.isEmpty())
    {
        auto box = std::make_unique<juce::ComboBox>();
        // ComboBox item ids start at 1 because 0 means no selection. The stored value is the
        // zero-based index, so 2 selects the third choice.
        box->addItemList (parameter.choices, 1);
        box->setSelectedItemIndex (juce::roundToInt (value), juce::dontSendNotification);
        box->setTooltip (parameter.name);
        box->onChange = [this, parameterId, combo = box.get()]
        {
            openTransaction();
            // The document notifies listeners during the call. Without the flag, rebuild() would
            // delete this box while its own callback is running.
            updating = true;
            document.setParameter (nodeId, parameterId, combo->getSelectedItemIndex());
            updating = false;
        };
        addAndMakeVisible (*box);
        rowControls.push_back (std::move (box));
        return;
    }

    auto slider = std::make_unique<ValueSlider> (parameter.unit);
    slider->setSliderStyle (juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 84, 20);
    slider->setRange (parameter.minimum, parameter.maximum, 0.0);
    // The geometric mean sits at mid-travel: for 1 to 10000 that is 100. It needs a minimum above
    // zero.
    if (parameter.logarithmic && parameter.minimum > 0.0)
        slider->setSkewFactorFromMidPoint (std::sqrt (parameter.minimum * parameter.maximum));
    slider->setValue (value, juce::dontSendNotification);
    slider->setTooltip (parameter.name);
    // One step is opened at the start of a drag, and all the values passed on the way join it, so
    // a single undo reverts the whole drag.
    slider->onDragStart = [this]
    {
        dragging = true;
        openTransaction();
    };
    slider->onDragEnd = [this] { dragging = false; };
    slider->onValueChange = [this, parameterId, s = slider.get()]
    {
        // A typed value is its own step, so that its undo leaves an earlier rename alone.
        if (! dragging)
            openTransaction();
        updating = true;
        document.setParameter (nodeId, parameterId, s->getValue());
        updating = false;
    };
    addAndMakeVisible (*slider);
    rowControls.push_back (std::move (slider));
}

void NodeInspector::openTransaction()
{
    // Ends the current burst of typing, so the next change of name starts its own step.
    renaming = false;
    if (auto* undo = document.getUndoManager())
        undo->beginNewTransaction (TRANS ("Change value"));
}

void NodeInspector::rename()
{
    if (nodeId.isEmpty())
        return;
    if (! renaming)
        if (auto* undo = document.getUndoManager())
            undo->beginNewTransaction (TRANS ("Rename"));
    renaming = true;
    // Keeps the listener from rebuilding and resetting the editor's text during typing.
    updating = true;
    document.renameNode (nodeId, nameEditor.getText());
    updating = false;
}

void NodeInspector::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (updating || nodeId.isEmpty() || property == juce::Identifier ("x") || property == juce::Identifier ("y"))
        return;
    // A parameter change arrives on the parameter list, whose parent is the node. For a change on
    // the root the parent is invalid, its id reads as empty, and nothing matches.
    const auto node = tree.hasType ("Node") ? tree : tree.getParent();
    if (node.getProperty ("id").toString() == nodeId)
        rebuild();
}

void NodeInspector::paint (juce::Graphics& g) { g.fillAll (ui::theme::backgroundPanel); }

void NodeInspector::resized()
{
    auto area = getLocalBounds().reduced (8);
    // Takes at most the height that is left, so a short panel gives its last rows zero height.
    const auto band = [&area] (int height)
    { return area.removeFromTop (juce::jmax (0, juce::jmin (height, area.getHeight()))); };
    title.setBounds (band (22));
    if (nameEditor.isVisible())
        nameEditor.setBounds (band (24));
    band (6);
    emptyText.setBounds (band (60));
    // addRow() appends one label and one control each time, so an index pairs them.
    for (size_t i = 0; i < rowControls.size(); ++i)
    {
        rowLabels[i]->setBounds (band (16));
        rowControls[i]->setBounds (band (24));
        band (6);
    }
}

juce::String NodeInspector::formatValue (double value, const juce::String& unit)
{
    using namespace engineering;
    const double a = std::abs (value);
    // Without a unit, 3.14159 shows as 3.14 and 12.34 as 12.3.
    if (unit.isEmpty())
        return juce::String (value, a < 10.0 ? 2 : 1);
    // A zero has no magnitude to scale: "0 Hz", never "0.00 pHz".
    if (value == 0.0)
        return "0 " + unit;
    // Such a unit is shown unscaled, so that no second prefix lands in front of it.
    if (beginsWithPrefix (unit))
        return juce::String (value, decimalsFor (a)) + " " + unit;

    // Below the smallest prefix's bound the value is shown in p with two places.
    const int row = a < 9.995e-13 ? 6 : prefixRow (a);
    // For example, 5e-13 with unit F is below the bound and reads "0.50 pF".
    const double scaled = value / prefix (row).factor;
    const int decimals = a < 9.995e-13 ? 2 : decimalsFor (std::abs (scaled));
    return juce::String (scaled, decimals) + " " + juce::String::fromUTF8 (prefix (row).symbol) + unit;
}

double NodeInspector::readValue (const juce::String& typed, const juce::String& unit)
{
    auto text = typed.trim().replaceCharacter (',', '.');
    // The unit goes first, or its letters could pass for a prefix: "5 m" with unit m must give 5,
    // not 0.005.
    if (unit.isNotEmpty() && text.endsWith (unit))
        text = text.dropLastCharacters (unit.length()).trimEnd();

    const double number = text.getDoubleValue();
    // For "4,7 kHz" with unit Hz, the text is now "4.7 k": number is 4.7, the rest is "k", and the
    // result is 4700. Exponent letters are skipped too, so "1e3" leaves no rest.
    const auto rest = text.trimCharactersAtStart ("0123456789.-+eE ").trim();
    if (rest.isEmpty())
        return number;

    // Case separates mega from milli, while k and K are equal. An unknown letter leaves the number
    // unscaled, and text without a number gives 0.
    switch (rest[0])
    {
        case 'M': return number * 1e6;
        case 'k':
        case 'K': return number * 1e3;
        case 'm': return number * 1e-3;
        case 'u':
        case 0x00b5: return number * 1e-6;
        case 'n': return number * 1e-9;
        case 'p': return number * 1e-12;
        default: return number;
    }
}

} // namespace talvik::plugins::graph
