/*
 * Paints the views of the amp simulator offscreen and saves them as PNG files, with an index of
 * their sizes and a report of texts that do not fit. parse turns the arguments into Options; main
 * then sets up one processor, plays a sine through it with Tone, and hands each wanted view to
 * Writer. The sections share that processor and change its models, routing and selection, so their
 * order matters and they put such changes back before the next section. A failed picture does not
 * stop the run. The exit code is 0 on success, 1 when something could not be written and 2 for bad
 * arguments.
 */
#include "tools/pellaro-gallery/Gallery.h"

#include "PellaroTranslations.h"
#include "ampsim/amp/AmpModule.h"
#include "ampsim/art/RigAssets.h"
#include "ampsim/art/RigFaces.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/rig/routing/AutoLayout.h"
#include "ampsim/views/AmpSimEditor.h"
#include "ampsim/views/CircuitBuilderView.h"
#include "ampsim/views/CircuitView.h"
#include "ampsim/views/RoutingView.h"
#include "ampsim/views/TunerView.h"
#include "plugins/i18n/Translator.h"
#include "plugins/ui/ChainView.h"
#include "plugins/ui/DeviceFaceView.h"
#include "plugins/ui/PanelView.h"
#include "plugins/ui/PluginLookAndFeel.h"
#include "plugins/ui/Theme.h"
#include "products/SharedLanguage.h"
#include "tools/pellaro-gallery/AssetSheet.h"
#include "tools/pellaro-gallery/ControlSheet.h"
#include "tools/pellaro-gallery/TextFitCheck.h"

#include <cmath>
#include <numbers>

namespace talvik::tools
{
namespace
{
// Writes the component as it paints, at the given pixel scale, and lists it in the index.
class Writer
{
public:
    // Keeps references to all three arguments, which must outlive the writer.
    Writer (const Gallery::Options& galleryOptions, juce::String& indexText, juce::StringArray& textFindings)
        : options (galleryOptions), index (indexText), findings (textFindings)
    {
    }

    // With no --view everything is wanted; otherwise one matching prefix is enough, so "panel-"
    // takes the panels of the amp, input, output and cab alike. write does not ask this itself:
    // callers ask first, and so skip building views nobody wants.
    bool wants (const juce::String& name) const
    {
        if (options.prefixes.isEmpty())
            return true;
        for (const auto& prefix : options.prefixes)
            if (name.startsWith (prefix))
                return true;
        return false;
    }

    // Views are painted under the family's look, as the editor that hosts them installs it.
    bool write (const juce::String& name, juce::Component& component, bool hasOwnLook = false)
    {
        if (! hasOwnLook)
            component.setLookAndFeel (&lookAndFeel);
        // Pixel size is the component's size times the scale: a 1200 x 300 face at scale 2 gives
        // 2400 x 600.
        const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, (float)options.scale);
        // Checked before the look is taken off again, so the texts are judged under the look they
        // were painted with. A finding is reported but does not make the write fail.
        for (const auto& finding : TextFitCheck::check (component))
            findings.add (name + ": " + finding);
        if (! hasOwnLook)
            component.setLookAndFeel (nullptr);
        const auto file = options.folder.getChildFile (name + ".png");
        // Without this the stream would append to the picture of an earlier run.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            return false;
        // Reached only after a successful write, so the index lists no picture that failed here.
        index << name << ".png " << image.getWidth() << " " << image.getHeight() << "\n";
        return true;
    }

private:
    const Gallery::Options& options;
    juce::String& index;
    juce::StringArray& findings;
    plugins::ui::PluginLookAndFeel lookAndFeel;
};

// A sine at 0.3 of full scale through the rig, 10 ms a block. The tone keeps playing while the
// message loop runs, as audio does in the running program: a reading that a panel takes and resets
// on each timer tick (the power stage's drive) then shows the tone, never the silence after it.
class Tone
{
public:
    // Refers to the rig without owning it, so the rig must outlive the tone.
    Tone (ampsim::AmpSimProcessor& rig, double hz) : processor (rig), toneHz (hz) {}

    // Prepares the rig anew (a chosen model builds its engine there) and plays a second.
    void start()
    {
        processor.setPlayConfigDetails (2, 2, rate, block);
        processor.prepareToPlay (rate, block);
        // The meters and activity the pictures show are those of the finished cabinets.
        (void)processor.waitForCabinets (20000);
        // 100 blocks of 480 samples are 48000 samples, one second at this rate.
        play (100);
    }

    // Runs the message loop for a while, a block of the tone before each 10 ms of it.
    void settle (int milliseconds)
    {
        // Counts in steps of 10 and rounds up: 120 gives 12 rounds, 125 would give 13. Blocks and
        // message loop take turns on the calling thread, so a block from here never runs while a
        // timer callback is being dispatched from here.
        for (int t = 0; t < milliseconds; t += 10)
        {
            play (1);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

private:
    void play (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto v = (float)(0.3 * std::sin (phase));
                // The phase carries over from block to block, so the sine has no jumps at their
                // edges, and the wrap at 2 pi keeps it small. At 100 Hz a cycle takes 48000 / 100
                // = 480 samples, exactly one block.
                phase = std::fmod (phase + 2.0 * std::numbers::pi * toneHz / rate, 2.0 * std::numbers::pi);
                // The whole buffer is filled anew for each block, because processBlock leaves its
                // output in it.
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
        }
    }

    static constexpr double rate = 48000.0;
    static constexpr int block = 480;
    ampsim::AmpSimProcessor& processor;
    double toneHz;
    double phase = 0.0;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
};
} // namespace

// Stops at the first bad argument and returns its message. A repeated --tone, --lang or --scale
// replaces the earlier value, while --view and --set add up.
std::expected<Gallery::Options, std::string> Gallery::parse (const std::vector<std::string>& args)
{
    Options options;
    bool haveFolder = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--tone" || arg == "--set")
        {
            if (! hasValue)
                return std::unexpected (arg + " needs a value");
            // Stepping i here consumes the value, so it is never examined as an option or a
            // folder, even when it begins with a minus sign.
            const juce::String value (args[++i]);
            if (arg == "--tone")
            {
                const auto hz = value.getDoubleValue();
                // The character test refuses "440Hz", which getDoubleValue would read as 440. An
                // empty value reads as 0 and fails the lower limit.
                if (! value.containsOnly ("0123456789.") || hz < 20.0 || hz > 2000.0)
                    return std::unexpected ("--tone takes 20 to 2000 Hz, not " + value.toStdString());
                options.toneHz = hz;
            }
            else
            {
                const auto id = value.upToFirstOccurrenceOf ("=", false, false);
                const auto number = value.fromFirstOccurrenceOf ("=", false, false);
                // "gain=7.5" splits into "gain" and "7.5". Without an equals sign the number part
                // is empty and the argument is refused. Whether the parameter exists is tested in
                // main, once there is a processor to ask.
                if (id.isEmpty() || number.isEmpty() || ! number.containsOnly ("0123456789.-+eE"))
                    return std::unexpected ("--set takes ID=VALUE, not " + value.toStdString());
                options.settings.emplace_back (id, number.getFloatValue());
            }
        }
        else if (arg == "--view" || arg == "--lang" || arg == "--scale")
        {
            if (! hasValue)
                return std::unexpected (arg + " needs a value");
            const juce::String value (args[++i]);
            if (arg == "--view")
                options.prefixes.add (value);
            else if (arg == "--lang")
            {
                if (value != "de" && value != "en")
                    return std::unexpected ("--lang takes de or en, not " + value.toStdString());
                options.german = value == "de";
            }
            else
            {
                // The digit test also shuts out signs and fractions; an empty value reads as 0 and
                // is refused.
                if (! value.containsOnly ("0123456789") || value.getIntValue() < 1 || value.getIntValue() > 4)
                    return std::unexpected ("--scale takes 1 to 4, not " + value.toStdString());
                options.scale = value.getIntValue();
            }
        }
        else if (arg.starts_with ("-"))
            return std::unexpected ("unknown option " + arg);
        else if (haveFolder)
            return std::unexpected ("one output folder only, got another: " + arg);
        else
        {
            // A relative path is resolved against the working directory, an absolute one is taken
            // as it is.
            options.folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (arg));
            haveFolder = true;
        }
    }
    // Tested after the loop, so the folder may stand before, between or after the options.
    if (! haveFolder)
        return std::unexpected ("usage: pellaro-gallery OUT_DIR [--view PREFIX]... [--lang de] [--scale N] [--tone HZ] "
                                "[--set ID=VALUE]...");
    return options;
}

int Gallery::main (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const auto options = parse (args);
    if (! options)
    {
        err << options.error() << "\n";
        return 2;
    }
    // An existing folder counts as success.
    if (! options->folder.createDirectory())
    {
        err << "cannot create " << options->folder.getFullPathName() << "\n";
        return 1;
    }

    // Components and the message loop need JUCE initialised. Being declared before the processor
    // and the views, this is destroyed after them.
    juce::ScopedJuceInitialiser_GUI gui;
    // Applied before the processor and the views are constructed, so texts they look up while
    // being built are already German. English installs nothing.
    if (options->german)
        plugins::i18n::Translator::apply (
            plugins::i18n::Language::German,
            products::productTranslations (
                { { plugins::i18n::Language::German,
                    std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) } }));

    ampsim::AmpSimProcessor processor;
    auto& state = processor.getParameterState();
    // The settings go in before the tone starts, because the rig is prepared there and builds the
    // engine of the chosen model.
    for (const auto& [id, plain] : options->settings)
    {
        auto* parameter = state.getParameter (id);
        if (parameter == nullptr)
        {
            err << "--set: no parameter " << id << "\n";
            return 2;
        }
        // The option gives the value in the parameter's own units, while setValueNotifyingHost
        // expects 0 to 1.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
    Tone tone (processor, options->toneHz);
    tone.start();
    // Null when the chain has no module of that id or it is of another type; the amp sections
    // below are then left out.
    auto* amp = dynamic_cast<ampsim::AmpModule*> (processor.getChain().findModule ("amp"));
    // Holds the shared store for the rest of the run, which keeps the library reference below
    // valid.
    const juce::SharedResourcePointer<ampsim::RigAssetStore> assets;
    const auto& library = assets->library;

    juce::String index;
    juce::StringArray textFindings;
    Writer writer (*options, index, textFindings);
    // Throughout, the write stands before "&& ok": the other way round, the first failure would
    // skip the pictures after it.
    bool ok = true;

    if (writer.wants ("controls"))
    {
        ControlSheet sheet;
        // Gives the sheet's timers 120 ms of message loop before the snapshot.
        tone.settle (120);
        ok = writer.write ("controls", sheet) && ok;
    }

    // Uses amp without a test, so call it only where amp is known not to be null.
    auto selectModel = [&] (int model)
    {
        auto* parameter = state.getParameter (amp->getModelParameterId());
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float)model));
    };

    if (amp != nullptr)
    {
        // Runs up to and including the custom model, which has a face; the panel below is limited
        // to the models before it.
        for (int m = 0; m <= amp->getCustomModelIndex(); ++m)
        {
            const auto& model = amp->getModels()[(size_t)m];
            for (const auto& [w, h] : { std::pair { 1200, 300 }, { 600, 300 } })
            {
                const auto name = "face-amp-" + model.id + "-" + juce::String (w) + "x" + juce::String (h);
                if (! writer.wants (name))
                    continue;
                // The face is made from the model record passed in, so the model need not be
                // selected in the rig for it.
                plugins::ui::DeviceFaceView face (state, library, ampsim::ampFace (model, "amp"));
                face.setSize (w, h);
                ok = writer.write (name, face) && ok;
            }
            if (m < amp->getCustomModelIndex() && writer.wants ("panel-amp-" + model.id))
            {
                // Select first: the panel is built from what the amp describes at that moment.
                selectModel (m);
                plugins::ui::PanelView panel (state, amp->describe());
                panel.setSize (panel.getPreferredWidth(), panel.getPreferredHeight());
                tone.settle (150);
                ok = writer.write ("panel-amp-" + model.id, panel) && ok;
            }
        }
        // The sections that follow start from model 0 again.
        selectModel (0);
    }

    // A module missing from the chain is skipped without an error.
    for (const auto* id : { "input", "output", "cab" })
    {
        const auto name = juce::String ("panel-") + id;
        auto* module = processor.getChain().findModule (id);
        if (module == nullptr || ! writer.wants (name))
            continue;
        plugins::ui::PanelView panel (state, module->describe());
        panel.setSize (panel.getPreferredWidth(), panel.getPreferredHeight());
        tone.settle (150);
        ok = writer.write (name, panel) && ok;
    }

    // The circuit level: each amp design lit by the tone with its first plate resistor selected, and
    // each device without a circuit as its function blocks.
    for (int m = 0; amp != nullptr && m < amp->getCustomModelIndex(); ++m)
    {
        const auto name = "circuit-amp-" + amp->getModels()[(size_t)m].id;
        if (! writer.wants (name))
            continue;
        selectModel (m);
        ampsim::CircuitView view (processor, "amp");
        view.setSize (1180, 640);
        // Prepares the rig again so that the model just selected gets its engine, then plays a
        // second through it. Playing does not run the message loop, so tick is called by hand to
        // bring the view up to date before the snapshot.
        tone.start();
        view.tick();
        view.selectComponent ("ch0.s0.ra");
        ok = writer.write (name, view) && ok;
    }
    if (amp != nullptr)
        selectModel (0);

    // Each circuit pedal record, through the first instance of its family.
    for (const auto& module : processor.getChain().getModules())
    {
        auto* pedal = dynamic_cast<ampsim::CircuitPedalModule*> (module.get());
        // The file names come from the model ids, so a second instance of the same pedal would
        // write the same files again.
        if (pedal == nullptr || pedal->getInfo().index != 0)
            continue;
        auto* model = state.getParameter (pedal->getModelParameterId());
        for (int m = 0; m < (int)pedal->getModels().size(); ++m)
        {
            const auto name = "circuit-" + pedal->getModels()[(size_t)m].id;
            if (! writer.wants (name))
                continue;
            // Set before the view is constructed, so that the view opens on this model.
            model->setValueNotifyingHost (model->convertTo0to1 ((float)m));
            ampsim::CircuitView view (processor, pedal->getInfo().id);
            view.setSize (1180, 640);
            ok = writer.write (name, view) && ok;
        }
        model->setValueNotifyingHost (model->getDefaultValue());
    }

    for (const auto& module : processor.getChain().getModules())
    {
        const auto& id = module->getInfo().id;
        // Takes the modules that have no editable circuit, the opposite of the test for the fitted
        // circuits further down.
        if (processor.getEditableCircuit (id) != nullptr || ! writer.wants ("blocks-" + id))
            continue;
        ampsim::CircuitView view (processor, id);
        view.setSize (1180, 640);
        ok = writer.write ("blocks-" + id, view) && ok;
    }
    for (const auto* kind : { "amp", "pedal" })
    {
        const auto name = juce::String ("builder-") + kind;
        if (! writer.wants (name))
            continue;
        ampsim::CircuitBuilderView builder (processor,
                                            juce::String (kind) == "amp" ? ampsim::makeAmpBuilderDomain (processor)
                                                                         : ampsim::makePedalBuilderDomain (processor),
                                            library);
        builder.setSize (1400, 820);
        const auto nodes = builder.getDomain().document().getNodes();
        // Selects the second node so that the picture shows a selection; a document with fewer
        // than two nodes is drawn without one.
        if (nodes.size() > 1)
            builder.getCanvas().selectNode (nodes[1].id);
        tone.settle (150);
        ok = writer.write (name, builder) && ok;
    }
    // The rig views: the chain row, the tuner on the tone, and a graph of two amps on a split.
    if (writer.wants ("rig-chain"))
    {
        plugins::ui::ChainView row (processor.getChain());
        row.setSize (1180, 100);
        ok = writer.write ("rig-chain", row) && ok;
    }
    if (writer.wants ("tuner"))
    {
        ampsim::TunerView tuner (processor.getInput()->getTuner());
        tuner.setSize (150, 28);
        // Called by hand, since no message loop runs here to fire the timer; the tuner takes its
        // reading from the tone already played.
        tuner.timerCallback();
        ok = writer.write ("tuner", tuner) && ok;
    }
    if (writer.wants ("rig-routing"))
    {
        auto& chain = processor.getChain();
        auto& document = chain.getRoutingDocument();
        {
            // The graph is rebuilt inside the scope of this batch, which ends before the view
            // below is constructed.
            ampsim::RigChain::Batch batch (chain);
            juce::String in, outNode, amp1, cab1;
            // Remembers the nodes of the input, output, amp and cab and removes the others. A node
            // without a module has an empty id, so unless its type is input or output it goes too.
            for (const auto& node : document.getNodes())
            {
                auto* module = chain.moduleForNode (node.id);
                const auto id = module != nullptr ? module->getInfo().id : juce::String();
                if (node.type == "input")
                    in = node.id;
                else if (node.type == "output")
                    outNode = node.id;
                else if (id == "amp")
                    amp1 = node.id;
                else if (id == "cab")
                    cab1 = node.id;
                else
                    document.removeNode (node.id);
            }
            const auto split = chain.addRoutingNode ("split", {});
            const auto amp2 = chain.addRoutingNode ("amp", {});
            const auto cab2 = chain.addRoutingNode ("cab", {});
            const auto mix = chain.addRoutingNode ("mix", {});
            // Wires input to split, then two branches of amp and cab into the two inputs of the
            // mix, and the mix to the output. The first row spells out its array type because the
            // element type is deduced from it; the other rows convert to it.
            for (const auto& [from, fromPort, to, toPort] :
                 { std::array { in, juce::String ("out"), split, juce::String ("in") },
                   { split, "a", amp1, "in" },
                   { split, "b", amp2, "in" },
                   { amp1, "out", cab1, "in" },
                   { amp2, "out", cab2, "in" },
                   { cab1, "out", mix, "a" },
                   { cab2, "out", mix, "b" },
                   { mix, "out", outNode, "in" } })
                (void)document.connect ({ from, fromPort, to, toPort });
            // Comes after the wiring, so the layout sees the finished graph.
            ampsim::routing::arrange (document);
        }
        ampsim::RoutingView graph (chain);
        graph.setSize (1180, 420);
        graph.zoomToFit();
        ok = writer.write ("rig-routing", graph) && ok;
        // Removes the second amp and the split again, so the editor pictures below show the simple
        // chain.
        chain.resetRoutingToSimpleChain();
    }

    if (writer.wants ("editor"))
    {
        ampsim::AmpSimEditor editor (processor);
        tone.settle (200);
        ok = writer.write ("editor", editor, true) && ok;
    }

    // Each device's front panel as the editor shows it, the rig's selection put back afterwards.
    {
        // A copy of the id, since openDevice may move the selection in the loops below.
        const auto selected = processor.getChain().getSelectedModuleId();
        // Created at the first wanted picture and then shared by both loops, so a run that wants
        // none of them never builds it.
        std::unique_ptr<ampsim::AmpSimEditor> editor;
        for (const auto& module : processor.getChain().getModules())
        {
            const auto name = "front-panel-" + module->getInfo().id;
            if (! ampsim::AmpSimEditor::isDevice (*module) || ! writer.wants (name))
                continue;
            if (editor == nullptr)
                editor = std::make_unique<ampsim::AmpSimEditor> (processor);
            editor->openDevice (module->getInfo().id, false);
            tone.settle (100);
            ok = writer.write (name, *editor, true) && ok;
        }
        // Each circuit at the editor's own size after Fit (the device's model chosen with --set).
        for (const auto& module : processor.getChain().getModules())
        {
            const auto& id = module->getInfo().id;
            const auto name = "fit-circuit-" + id;
            if (processor.getEditableCircuit (id) == nullptr || ! writer.wants (name))
                continue;
            if (editor == nullptr)
                editor = std::make_unique<ampsim::AmpSimEditor> (processor);
            editor->openDevice (id, true);
            tone.settle (100);
            // Without a circuit view the picture is still written, just not fitted.
            if (auto* circuit = editor->getCircuitView())
                circuit->getCanvas().zoomToFit();
            ok = writer.write (name, *editor, true) && ok;
        }
        // The editor goes first, so it no longer reacts when the selection is put back.
        editor.reset();
        processor.getChain().selectChainItem (selected);
    }

    // Four hundred pictures: written only when asked for by name.
    if (options->prefixes.contains ("assets"))
        ok = writeAssetPictures (library, options->folder, index) && ok;

    // Written after the last picture so that it lists them all, with plain "\n" line ends on each
    // platform.
    if (! options->folder.getChildFile ("index.txt").replaceWithText (index, false, false, "\n"))
        ok = false;
    // Joining leaves no line end after the last finding, so one is added. With no findings the
    // file is written empty, which replaces the report of an earlier run.
    const auto findingsText = textFindings.joinIntoString ("\n") + (textFindings.isEmpty() ? "" : "\n");
    if (! options->folder.getChildFile ("text-fit.txt").replaceWithText (findingsText, false, false, "\n"))
        ok = false;
    // A warning only: texts that do not fit leave the exit code as it is.
    if (! textFindings.isEmpty())
        err << textFindings.size() << " texts do not fit where they are drawn: see text-fit.txt\n";
    out << index;
    // The counterpart of the prepareToPlay in Tone::start, once nothing plays any more.
    processor.releaseResources();
    return ok ? 0 : 1;
}

} // namespace talvik::tools
