/*
 * Shows the rig as a scrolling column with the amp's face, the amp panel and the output panel,
 * above a fixed product panel. The constructor builds the output panel once and then the amp's two
 * views through rebuildAmp(). From then on a 10 Hz timer compares the amp's requested model with
 * shownModel and builds those two views again when they differ. Both rebuildAmp() and resized()
 * end in layoutContent(), which stacks whichever views exist.
 */
#include "ampsim/AmpSimEditor.h"

#include "ampsim/AmpModule.h"
#include "ampsim/AmpSimProcessor.h"
#include "ampsim/OutputModule.h"
#include "ampsim/RigFaces.h"
#include "plugins/ui/ReadingOrderTraverser.h"
#include "plugins/ui/Theme.h"

namespace talvik::ampsim
{
namespace
{
AmpModule* firstAmp (AmpSimProcessor& processor)
{
    return dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp"));
}
} // namespace

AmpSimEditor::AmpSimEditor (AmpSimProcessor& rigProcessor)
    : juce::AudioProcessorEditor (rigProcessor), rig (rigProcessor), productPanel (rigProcessor)
{
    setLookAndFeel (&lookAndFeel);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    // Tab goes straight to the controls; the wheel and the scroll bar still scroll.
    viewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);
    addAndMakeVisible (productPanel);

    if (auto* output = rig.getOutput())
    {
        outputPanel = std::make_unique<plugins::ui::PanelView> (rig.getParameterState(), output->describe());
        content.addAndMakeVisible (*outputPanel);
    }
    rebuildAmp();
    setSize (960, 720);
    startTimerHz (10);
}

AmpSimEditor::~AmpSimEditor()
{
    stopTimer();
    // The look and feel is a member and dies before the base class, so the component lets go of it
    // here.
    setLookAndFeel (nullptr);
}

int AmpSimEditor::requestedModel() const
{
    // Without an amp this gives -1, the same as the initial shownModel, so the timer finds no
    // difference and rebuilds nothing.
    auto* amp = firstAmp (rig);
    return amp != nullptr ? amp->requestedModelIndex() : -1;
}

void AmpSimEditor::timerCallback()
{
    // Polled rather than listened to: a model change may arrive on the audio thread, where no
    // message may be posted.
    if (requestedModel() != shownModel)
        rebuildAmp();
}

void AmpSimEditor::rebuildAmp()
{
    auto* amp = firstAmp (rig);
    if (amp == nullptr)
        return;
    shownModel = amp->requestedModelIndex();
    // The old views go first, so that two sets of amp views are not bound to the same parameters
    // at once.
    face.reset();
    ampPanel.reset();

    face = std::make_unique<plugins::ui::DeviceFaceView> (rig.getParameterState(), library,
                                                          ampFace (amp->getPlayingModel (shownModel), "amp"));
    ampPanel = std::make_unique<plugins::ui::PanelView> (rig.getParameterState(), amp->describe());
    content.addAndMakeVisible (*face);
    content.addAndMakeVisible (*ampPanel);
    // Widgets fix some colours when they are made (a slider's value box): made before they were
    // inside the editor, they learn its look now.
    content.sendLookAndFeelChange();
    layoutContent();
}

void AmpSimEditor::layoutContent()
{
    // At least 1, so the face has a positive width to derive its height from even before the
    // viewport has a size.
    const int width = juce::jmax (1, viewport.getMaximumVisibleWidth());
    int y = 0;
    if (face != nullptr)
    {
        face->setBounds (0, y, width, face->getHeightForWidth (width));
        y = face->getBottom();
    }
    for (auto* panel : { ampPanel.get(), outputPanel.get() })
    {
        if (panel == nullptr)
            continue;
        panel->setBounds (0, y, width, panel->getPreferredHeight());
        y = panel->getBottom();
    }
    content.setSize (width, y);
}

std::unique_ptr<juce::ComponentTraverser> AmpSimEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<plugins::ui::ReadingOrderTraverser>();
}

void AmpSimEditor::paint (juce::Graphics& g) { g.fillAll (plugins::ui::theme::backgroundBase); }

void AmpSimEditor::resized()
{
    auto bounds = getLocalBounds();
    // In a window lower than productPanelHeight the panel takes all of it: at a height of 60 it
    // gets 60 and the viewport 0.
    productPanel.setBounds (bounds.removeFromBottom (juce::jmin (bounds.getHeight(), productPanelHeight)));
    viewport.setBounds (bounds);
    layoutContent();
}

} // namespace talvik::ampsim
