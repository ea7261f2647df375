/*
 * Builds and drives the rig's window: a header with language, quality, presets, tuner and level
 * meter, and below it a scrolling area with the signal path as a row or a graph. The constructor
 * hooks callbacks into the processor's chain and listens to the model parameters; the destructor
 * takes both back, because the processor outlives the window. Model changes can come from other
 * threads, so they pass through the modelChanged flag, which an async update or the 10 Hz timer
 * turns into a rebuild of the detail view. Language messages borrow the preset bar's place and end
 * by the same timer.
 */
#include "ampsim/views/AmpSimEditor.h"

#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/cab/CabModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/views/RigEditorSizes.h"
#include "plugins/i18n/Language.h"
#include "plugins/i18n/LanguageSetting.h"
#include "plugins/ui/ReadingOrderTraverser.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"
#include "products/AboutPanel.h"

namespace talvik::ampsim
{
namespace
{
namespace theme = plugins::ui::theme;
namespace sizes = rigEditorSizes;

// Drawn in a unit square: three boxes 0.22 wide at steps of 0.31, which leaves a margin of 0.08 on
// both sides.
juce::Path rowIcon()
{
    juce::Path p;
    for (const float x : { 0.08f, 0.39f, 0.70f })
        p.addRectangle (x, 0.36f, 0.22f, 0.28f);
    return p;
}

juce::Path graphIcon()
{
    juce::Path p;
    for (const auto& [x, y] : { std::pair { 0.06f, 0.42f }, { 0.42f, 0.14f }, { 0.42f, 0.70f }, { 0.78f, 0.42f } })
        p.addEllipse (x, y, 0.16f, 0.16f);
    // The lines start and end at the circles' edges, such as 0.06 + 0.16 = 0.22. With zero
    // thickness they enclose no area, so they show only when the path is stroked.
    p.addLineSegment ({ 0.22f, 0.46f, 0.42f, 0.24f }, 0.0f);
    p.addLineSegment ({ 0.22f, 0.54f, 0.42f, 0.76f }, 0.0f);
    p.addLineSegment ({ 0.58f, 0.24f, 0.78f, 0.46f }, 0.0f);
    p.addLineSegment ({ 0.58f, 0.76f, 0.78f, 0.54f }, 0.0f);
    return p;
}

// An "i" in a circle.
juce::Path aboutIcon()
{
    juce::Path p;
    p.addEllipse (0.0f, 0.0f, 1.0f, 1.0f);
    p.addEllipse (0.47f, 0.24f, 0.06f, 0.06f);
    p.startNewSubPath (0.5f, 0.42f);
    p.lineTo (0.5f, 0.76f);
    return p;
}

juce::String languageCode (plugins::i18n::Language language)
{
    return language == plugins::i18n::Language::German ? "DE" : "EN";
}

// Sets up the settings anew on every call and keeps no copy, so a choice saved in between is
// picked up.
plugins::i18n::Language currentLanguage()
{
    using namespace plugins::i18n;
    return LanguageSetting (SharedSettings (SharedSettings::defaultFile())).resolve();
}

// Kept untranslated and passed to translate where it is used: this string is built during static
// initialisation, before a language can be applied.
const juce::String rowTooltip = "Signal path as a row: input, pedals, amp, cab, output";
} // namespace

void AmpSimEditor::LanguageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    if (highlighted || down)
    {
        g.setColour (theme::backgroundElevated);
        g.fillRoundedRectangle (b, 4.0f);
    }
    g.setColour (theme::textSecondary);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    plugins::ui::RecordedText::draw (g, getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

bool AmpSimEditor::isDevice (const Module& module)
{
    const auto type = module.getInfo().type;
    return type == ModuleType::effect || type == ModuleType::amp || type == ModuleType::cab
        || type == ModuleType::postEffect;
}

// The initialisers fetch presets, tuner, input level and chain from the rigProcessor argument, so
// they do not depend on the order of the members. The meter's callback captures the rig, not the
// editor.
AmpSimEditor::AmpSimEditor (AmpSimProcessor& rigProcessor)
    : juce::AudioProcessorEditor (rigProcessor),
      processor (rigProcessor),
      languageButton (languageCode (currentLanguage())),
      aboutButton (aboutIcon(), juce::translate ("About"), false),
      presetBar (rigProcessor.getPresetManager()),
      tunerView (rigProcessor.getInput()->getTuner()),
      inputMeter (
          plugins::ui::Meter::Style::level, [&rigProcessor] { return rigProcessor.getInput()->getLevelDb(); },
          juce::translate ("Input")),
      chainView (rigProcessor.getChain()),
      routingView (rigProcessor.getChain()),
      rowButton (rowIcon(), juce::translate (rowTooltip), true),
      graphButton (graphIcon(), juce::translate ("Signal path as a graph: split, two amps, two cabs, mix"), true)
{
    openDeviceButton.setButtonText (juce::translate ("Open device"));
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    // The look and feel is a member of this editor, so the destructor has to detach it before it
    // is destroyed.
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("Pellaro", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, theme::textPrimary);
    addAndMakeVisible (titleLabel);

    languageButton.setTooltip (juce::translate ("Language"));
    languageButton.setTitle (juce::translate ("Language"));
    languageButton.onClick = [this] { showLanguageMenu(); };
    addAndMakeVisible (languageButton);
    aboutButton.onClick = [this] { products::AboutPanel::show (processor, aboutButton); };
    addAndMakeVisible (aboutButton);

    auto& state = processor.getParameterState();
    // If the parameter is missing or is not a choice, the label and box are never added and the
    // header leaves their place empty.
    if (auto* quality = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (qualityParameterId())))
    {
        const auto tip = juce::translate (
            "Computing quality of the whole rig (all amps). Eco saves CPU, Standard is for playing, High is finer "
            "and costs about twice as much. Render plays like High and is computed most exactly when exporting.");
        qualityLabel.setText (juce::translate ("Quality"), juce::dontSendNotification);
        qualityLabel.setFont (juce::Font (12.0f));
        qualityLabel.setColour (juce::Label::textColourId, theme::textSecondary);
        qualityLabel.setJustificationType (juce::Justification::centredRight);
        qualityLabel.setTooltip (tip);
        // Item ids start at 1 because a combo box uses 0 for "nothing selected". The items have to
        // be in before the attachment is made, since that selects the parameter's current one
        // straight away.
        qualityBox.addItemList (quality->choices, 1);
        qualityBox.setTooltip (tip);
        qualityBox.setTitle (juce::translate ("Quality"));
        addAndMakeVisible (qualityLabel);
        addAndMakeVisible (qualityBox);
        qualityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            state, qualityParameterId(), qualityBox);
    }

    addAndMakeVisible (presetBar);
    addAndMakeVisible (tunerView);
    addAndMakeVisible (inputMeter);
    languageMessage.setJustificationType (juce::Justification::centred);
    languageMessage.setFont (juce::Font (12.0f));
    languageMessage.setMinimumHorizontalScale (1.0f);
    addChildComponent (languageMessage);

    // The false keeps the viewport from deleting the content, which is a member here.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    // Tab goes straight to the controls; the wheel and the scroll bar still scroll.
    viewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);
    content.addAndMakeVisible (chainView);
    content.addChildComponent (routingView);
    content.addAndMakeVisible (rowButton);
    content.addAndMakeVisible (graphButton);
    content.addChildComponent (deviceBar);
    content.addChildComponent (openDeviceButton);
    addChildComponent (zoomTransition);
    openDeviceButton.setTooltip (juce::translate (
        "Open this device: large front panel and its circuit (or double-click it in the signal path)"));

    openDeviceButton.onClick = [this] { openDevice (selectedId(), false); };
    deviceBar.onNavigate = [this] (int index) { navigate (index); };
    deviceBar.onShowCircuit = [this] (bool circuit) { openDevice (selectedId(), circuit); };
    // Posted instead of called directly, so that the routing view has returned from its own event
    // handler before the editor switches views.
    routingView.onOpenDevice = [this] (const juce::String& id)
    { post ([id] (AmpSimEditor& editor) { editor.openDevice (id, false); }); };
    // The true includes nested children, so clicks on parts inside the chain view reach the
    // editor's mouse handlers too.
    chainView.addMouseListener (this, true);
    rowButton.onClick = [this] { setRoutingShown (false); };
    graphButton.onClick = [this] { setRoutingShown (true); };

    // A graph that is not a plain chain opens in the graph view. It is set before
    // updateSignalPathView runs below.
    routingShown = ! processor.getChain().isSimpleChain();
    setModuleCallbacks (true);

    // The application object exists only in a standalone program. Inside a plug-in host it is null
    // and no tooltip window is made here.
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);

    watchModelParameters (true);
    updateSignalPathView();
    rebuildDetail();
    // Ten ticks a second pick up the model flag and count down the language message.
    startTimerHz (10);
}

// The timer and the pending update stop first, so neither can call into a half-dismantled editor.
// Listeners and callbacks go next, while the members they point to still exist, and the look and
// feel is detached before its member is destroyed.
AmpSimEditor::~AmpSimEditor()
{
    stopTimer();
    cancelPendingUpdate();
    chainView.removeMouseListener (this);
    circuitView.reset();
    watchModelParameters (false);
    setModuleCallbacks (false);
    routingView.onOpenDevice = nullptr;
    builder.reset();
    setLookAndFeel (nullptr);
    tooltipWindow.reset();
}

// Installs or clears the hooks in the chain and its modules. They capture this editor, so each
// slot set with true has to be emptied with false before the editor goes. A slot holds one
// function, so setting it replaces whatever was there.
void AmpSimEditor::setModuleCallbacks (bool set)
{
    auto& chain = processor.getChain();
    chain.onSelectionChanged = set ? std::function<void()> ([this] { rebuildDetail(); }) : nullptr;
    chain.onRoutingChanged = set ? std::function<void()> (
                                       [this]
                                       {
                                           chainView.refresh();
                                           routingView.refresh();
                                           updateSignalPathView();
                                           updateSize();
                                       })
                                 : nullptr;
    if (set)
        chain.moduleIconPainter = [this] (const juce::String& id, juce::Graphics& g, juce::Rectangle<float> area)
        { drawModuleIcon (id, g, area); };
    else
        chain.moduleIconPainter = nullptr;

    // Both amps' "Amp Builder..." buttons open that amp's own circuit: the second amp's circuit is
    // where its parts are changed, as the first amp's is.
    for (const auto* id : { "amp", "amp2" })
        if (auto* amp = dynamic_cast<AmpModule*> (chain.findModule (id)))
            amp->onOpenBuilder = set
                ? std::function<void()> ([this, moduleId = juce::String (id)] { openDevice (moduleId, true); })
                : nullptr;
    // The cast gives null when the chain has no such module or it is of another class; then there
    // is nothing to hook.
    if (auto* custom = dynamic_cast<CustomPedalModule*> (chain.findModule ("custom-pedal")))
        custom->onOpenBuilder = set ? std::function<void()> ([this] { openPedalBuilder(); }) : nullptr;
}

// Adding and removing share one loop, so both pick the ids by the same rule. A module that is
// neither a circuit pedal nor an amp leaves the id empty and is skipped.
void AmpSimEditor::watchModelParameters (bool watch)
{
    auto& state = processor.getParameterState();
    for (const auto& module : processor.getChain().getModules())
    {
        juce::String id;
        if (auto* pedal = dynamic_cast<CircuitPedalModule*> (module.get()))
            id = pedal->getModelParameterId();
        else if (auto* amp = dynamic_cast<AmpModule*> (module.get()))
            id = amp->getModelParameterId();
        if (id.isEmpty())
            continue;
        if (watch)
            state.addParameterListener (id, this);
        else
            state.removeParameterListener (id, this);
    }
}

juce::String AmpSimEditor::selectedId() const { return processor.getChain().getSelectedModuleId(); }

void AmpSimEditor::parameterChanged (const juce::String&, float)
{
    // May run on the audio thread, where posting a message locks and writes a socket: raise a
    // flag for the timer instead, and post only when already on the message thread.
    modelChanged.store (true);
    // The async update merges a burst of changes, such as a preset load, into one rebuild.
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void AmpSimEditor::handleAsyncUpdate()
{
    // Cleared before the rebuild, not after: a change that arrives during it raises the flag again
    // and the next tick handles it.
    modelChanged.store (false);
    auto* module = processor.getChain().findModule (selectedId());
    // A device of another class has no model parameter watched here, so its detail view stays as
    // it is.
    if (dynamic_cast<AmpModule*> (module) != nullptr || dynamic_cast<CircuitPedalModule*> (module) != nullptr)
        rebuildDetail();
    updateTrail();
}

void AmpSimEditor::timerCallback()
{
    if (modelChanged.load())
    {
        // Drops an update already queued for the same change, which would otherwise rebuild the
        // view a second time.
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
    // The first test stops the counter at 0, so the block runs once, on the step from 1 to 0.
    if (languageMessageTicks > 0 && --languageMessageTicks == 0)
    {
        languageMessage.setVisible (false);
        presetBar.setVisible (true);
    }
}

// Runs an action later on the message thread. The safe pointer turns null if the editor is deleted
// in the meantime, and the action is then dropped. Actions should use the editor they are handed
// and not capture this.
void AmpSimEditor::post (std::function<void (AmpSimEditor&)> action)
{
    juce::Component::SafePointer<AmpSimEditor> editor (this);
    juce::MessageManager::callAsync (
        [editor, action = std::move (action)]
        {
            if (editor != nullptr)
                action (*editor);
        });
}

juce::PopupMenu AmpSimEditor::buildLanguageMenu()
{
    juce::PopupMenu menu;
    const auto current = currentLanguage();
    // Menu ids are the list index plus 1, because a popup menu reports 0 when it is dismissed.
    for (size_t i = 0; i < plugins::i18n::allLanguages.size(); ++i)
        menu.addItem ((int)i + 1, plugins::i18n::nativeName (plugins::i18n::allLanguages[i]), true,
                      plugins::i18n::allLanguages[i] == current);
    return menu;
}

void AmpSimEditor::showLanguageMenu()
{
    // The menu stays open while the program runs on, so the window can be closed before the answer
    // comes.
    juce::Component::SafePointer<AmpSimEditor> editor (this);
    buildLanguageMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&languageButton),
                                       [editor] (int result)
                                       {
                                           if (editor != nullptr && result != 0)
                                               editor->languagePicked (result);
                                       });
}

void AmpSimEditor::languagePicked (int result)
{
    const auto& languages = plugins::i18n::allLanguages;
    if (result < 1 || result > (int)languages.size())
        return;
    // Takes back the 1 added in buildLanguageMenu: result 2 is the entry at index 1.
    const auto language = languages[(size_t)result - 1];
    // The language applies inside chooseLanguage, so the confirmation already reads in it.
    if (auto chosen = processor.chooseLanguage (language))
    {
        // Reached only when the choice was accepted; after a failure the button keeps the old code
        // and the error text is shown.
        languageButton.setButtonText (languageCode (language));
        showLanguageMessage (
            juce::translate ("Language saved. It applies to all Talvik programs the next time their window opens."),
            false);
    }
    else
        showLanguageMessage (juce::String::fromUTF8 (chosen.error().message.c_str()), true);
}

void AmpSimEditor::showLanguageMessage (const juce::String& text, bool error)
{
    // Shown in the preset bar's place for five seconds: the header has no other free line.
    languageMessage.setText (text, juce::dontSendNotification);
    languageMessage.setColour (juce::Label::textColourId, error ? theme::meterHigh : theme::textSecondary);
    languageMessage.setTooltip (text);
    languageMessage.setVisible (true);
    presetBar.setVisible (false);
    // Fifty ticks at ten per second. A new message while one is showing starts the count again.
    languageMessageTicks = 50;
}

void AmpSimEditor::paint (juce::Graphics& g)
{
    // Header and the rest each filled once: no pixel of the window is filled twice.
    const int strip = juce::jmin (sizes::headerHeight, getHeight());
    g.setColour (theme::backgroundBase);
    // The strip is capped at the window height, so in a window lower than the header this height
    // is 0 and not negative.
    g.fillRect (0, strip, getWidth(), getHeight() - strip);
    g.setColour (theme::backgroundPanel);
    g.fillRect (0, 0, getWidth(), strip);
    g.setColour (theme::borderSubtle);
    // Drawn on the last pixel row of the header, so it takes nothing from the area below.
    g.drawHorizontalLine (strip - 1, 0.0f, (float)getWidth());
}

void AmpSimEditor::layoutHeader()
{
    const auto h = sizes::header (getWidth());
    titleLabel.setBounds (h.title);
    // The 56 pixels after the title: the language and About buttons, 24 x 24 each.
    const auto free = juce::Rectangle<int> (
        h.title.getRight(), 0, juce::jmax (0, h.qualityLabel.getX() - h.title.getRight()), sizes::headerHeight);
    // Covers 3 to 27 of the 56 pixels; the About button follows at 29 to 53, which leaves 3 at the
    // end.
    languageButton.setBounds (juce::Rectangle<int> (free.getX() + 3, 8, juce::jmin (24, free.getWidth()), 24));
    // Shrinks first when space is short: with 40 free pixels it is 11 wide, and with 29 or fewer
    // it has no width.
    aboutButton.setBounds (
        juce::Rectangle<int> (free.getX() + 29, 8, juce::jmax (0, juce::jmin (24, free.getWidth() - 29)), 24));
    qualityLabel.setBounds (h.qualityLabel);
    qualityBox.setBounds (h.qualityBox);
    presetBar.setBounds (h.presetBar);
    // Up to 50 pixels wider than the preset bar on each side for longer texts, then cut to the
    // header so that it cannot leave the window.
    languageMessage.setBounds (h.presetBar.withSizeKeepingCentre (h.presetBar.getWidth() + 100, 26)
                                   .getIntersection (getLocalBounds().withHeight (sizes::headerHeight)));
    tunerView.setBounds (h.tuner);
    inputMeter.setBounds (h.meter);
}

void AmpSimEditor::resized()
{
    layoutHeader();
    auto below = getLocalBounds().withTrimmedTop (juce::jmin (sizes::headerHeight, getHeight()));
    viewport.setBounds (below);
    // Gets the same area as the viewport so that it covers it exactly while a transition is shown.
    zoomTransition.setBounds (below);
    layoutContent();
}

// Sets the Tab order inside the editor. It takes effect because the constructor makes the editor a
// keyboard focus container; the caller owns the returned object.
std::unique_ptr<juce::ComponentTraverser> AmpSimEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<plugins::ui::ReadingOrderTraverser>();
}

// Serves as the chain's moduleIconPainter. It works out a kind and, for amps and cabs, a model id,
// turns them into an asset id and draws that picture into the area. Where no picture is found it
// draws nothing.
void AmpSimEditor::drawModuleIcon (const juce::String& moduleId, juce::Graphics& g, juce::Rectangle<float> area) const
{
    auto* module = processor.getChain().findModule (moduleId);
    juce::String modelId;
    if (auto* amp = dynamic_cast<AmpModule*> (module))
    {
        const auto index = juce::jlimit (0, (int)amp->getModels().size() - 1, amp->getSelectedModelIndex());
        modelId = amp->getModels()[(size_t)index].id;
    }
    else if (auto* cab = dynamic_cast<CabModule*> (module); cab != nullptr && ! cab->getModels().empty())
    {
        int index = 0;
        // The raw value is a float holding the model's index. Without such a parameter the first
        // model is used.
        if (auto* raw = processor.getParameterState().getRawParameterValue (moduleId + ".model"))
            index = (int)raw->load();
        // Holds a stored index inside the list: with three models, a value of 7 gives index 2.
        index = juce::jlimit (0, (int)cab->getModels().size() - 1, index);
        modelId = cab->getModels()[(size_t)index].id;
    }
    // An unknown module, or one without a kind, is looked up by its module id.
    const auto kind = module != nullptr && module->getInfo().kind.isNotEmpty() ? module->getInfo().kind : moduleId;
    const auto assetId = thumbnailAssetId (library, kind, modelId);
    if (assetId.isEmpty() || ! library.contains (assetId))
        return;
    const auto [w, h] = library.logicalSize (assetId);
    // A picture without width or height has no scale that would fit it to the area.
    if (w <= 0 || h <= 0)
        return;
    // Keeps the proportions: a 200 x 100 picture in a 50 x 50 area becomes 50 x 25 and sits 12.5
    // below the top.
    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (juce::Rectangle<float> ((float)w, (float)h), area);
    library.draw (g, assetId, fitted, {}, 0.0f);
}

} // namespace talvik::ampsim
