/*
 * Drives a CircuitBuilderView against a real processor and builder domain and judges it by its
 * status text and colour, its document, its undo history and the files it leaves on disk. The
 * fixture supplies a temporary home and answers the view's file requests from a variable, so no
 * dialog opens. Most tests change the document or a control, run the message loop so that the
 * view's deferred check, live apply and recovery copy can happen, and then read the result. Steps
 * that act within the call, such as validateNow, saveFile and openFile, are checked without that
 * wait.
 */
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/views/CircuitBuilderView.h"
#include "plugins/i18n/Translator.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/FullDisk.h"

#include "PellaroTranslations.h"
#include "TalvikFoundationTranslations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace talvik::ampsim
{
namespace
{
namespace theme = plugins::ui::theme;

class CircuitBuilderViewTest : public ::testing::Test
{
protected:
    // The order of these members matters: JUCE is started and the temporary home is in place
    // before the processor is built, and both are torn down after it.
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };
    juce::File nextChoice; // what the injected chooser answers
    // The start file of each request in order, so its size also tells how often the view asked.
    std::vector<juce::File> asked;

    std::unique_ptr<CircuitBuilderView> makeView (std::unique_ptr<BuilderDomain> domain)
    {
        auto view = std::make_unique<CircuitBuilderView> (processor, std::move (domain), library);
        view->setSize (1400, 800);
        // The lambda holds the fixture's this; the tests keep the view in a local, which is gone
        // before the fixture is.
        view->requestFile = [this] (bool, const juce::File& start, std::function<void (juce::File)> done)
        {
            asked.push_back (start);
            // The exchange empties nextChoice before done runs. If done makes the view ask again,
            // that second request gets an empty File, which stands for a cancelled dialog, instead
            // of the same answer once more.
            done (std::exchange (nextChoice, juce::File()));
        };
        return view;
    }

    // Runs the message loop for 30 ms so that updates the view has posted are delivered. An
    // expectation on a deferred effect that skips this would read the state from before the
    // change.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }
};

TEST (CircuitBuilderFiles, TheExtensionIsAppendedNeverReplaced)
{
    const juce::File folder ("/tmp/amps");
    struct Case
    {
        const char* typed;
        const char* saved;
    };
    // In "Plexi v1.2" the ".2" looks like an extension, and replacing it would give "Plexi
    // v1.talvikamp". The name stays as typed when it already ends in the extension, whatever its
    // case; the pedal extension does not count as a match for an amp.
    const Case cases[] = {
        { "Plexi v1.2", "Plexi v1.2.talvikamp" },
        { "x.json", "x.json.talvikamp" },
        { "a.talvikamp", "a.talvikamp" },
        { "b.TALVIKAMP", "b.TALVIKAMP" },
        { "c.talvikpedal", "c.talvikpedal.talvikamp" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CircuitBuilderView::withExtension (folder.getChildFile (c.typed), ".talvikamp").getFileName(),
                   c.saved);
}

TEST_F (CircuitBuilderViewTest, OpensCheckedAndLiveWithoutPlaying)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    // There is no settle() before these checks: the board has been validated by the time makeView
    // returns. The text says valid, not playing, so opening a live builder does not by itself
    // apply the board.
    EXPECT_TRUE (view->isLive());
    EXPECT_EQ (view->getStatusText(), "Circuit is valid. Live: every change plays in the rig at once.");
    EXPECT_EQ (view->getStatusColour(), theme::meterLow);
    view->setLive (false);
    // Going not live changes the wording for the same valid board, and validateNow writes it at
    // once.
    view->validateNow();
    EXPECT_EQ (view->getStatusText(), "Circuit is valid: press play to hear it in the rig.");
}

TEST_F (CircuitBuilderViewTest, ProblemsShowTheirCountAndTheFirst)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    auto& document = view->getDomain().document();
    // Without its connections the board keeps its nodes but can no longer pass the check.
    for (const auto& edge : document.getEdges())
        document.disconnect (edge);
    view->validateNow();
    const auto& issues = view->getCanvas().getIssues();
    ASSERT_FALSE (issues.empty());
    const auto& first = issues.front();
    // An issue's id need not belong to a node. The node's name goes into the expected text only
    // when the lookup finds one, so two issues, the first on a node X, read "2 problems: X: " and
    // then the message.
    const auto node = document.findNode (first.id);
    const auto expected = juce::String (issues.size() == 1 ? "1 problem" : juce::String (issues.size()) + " problems")
        + ": " + (node ? node->name + ": " : juce::String()) + first.message;
    EXPECT_EQ (view->getStatusText(), expected);
    EXPECT_EQ (view->getStatusColour(), theme::meterHigh);

    // apply() reports differently from validateNow: the bare message, with neither count nor node
    // name.
    view->apply();
    EXPECT_EQ (view->getStatusText(), first.message) << "play on a broken board shows the first problem";
}

TEST_F (CircuitBuilderViewTest, TemplatePlaysLiveAndUndoBringsTheOldBoardBack)
{
    auto view = makeView (makePedalBuilderDomain (processor));
    auto& chooser = view->getTemplateChooser();
    const auto oldName = view->getDomain().document().getName();
    // Item ids start at 1 because 0 means no selection, so id 3 is the item at index 2 read below.
    // The synchronous notification runs the view's handler inside this call, which is why the
    // chooser and name field can be checked before settle().
    chooser.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (chooser.getSelectedId(), 0) << "the chooser shows Start from... again";
    EXPECT_EQ (view->getNameField().getText(), chooser.getItemText (2));
    settle();
    EXPECT_EQ (view->getStatusText(), "Playing in Pellaro.");

    // A single undo must bring the old name back, so the name belongs to the same step as the rest
    // of the template. The name field has to follow the document here, not only the chooser.
    view->getDomain().undo().undo();
    settle();
    EXPECT_EQ (view->getDomain().document().getName(), oldName);
    EXPECT_EQ (view->getNameField().getText(), oldName);
}

TEST_F (CircuitBuilderViewTest, LiveAppliesEachValidChangeOnlyOnce)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    auto& document = view->getDomain().document();
    // This is a copy, so node.position keeps the starting place after the move. Moving to it
    // further down is therefore a real change and not a move to the same spot.
    const auto node = document.getNodes().at (1);
    // Keeps the move out of whatever undo step came before it.
    view->getDomain().undo().beginNewTransaction();
    document.moveNode (node.id, node.position + juce::Point<float> (10.0f, 0.0f));
    settle();
    EXPECT_EQ (view->getStatusText(), "Playing in Pellaro.") << "a move on a valid board in live mode";

    // With live off the valid change is only checked. It stays pending, which is what the next
    // switch to live picks up.
    view->setLive (false);
    document.moveNode (node.id, node.position);
    settle();
    EXPECT_EQ (view->getStatusText(), "Circuit is valid: press play to hear it in the rig.");
    view->setLive (true); // a change is pending: it plays now
    settle();
    EXPECT_EQ (view->getStatusText(), "Playing in Pellaro.");

    // Replaces "Playing in Pellaro." with the plain valid text. Were the toggle below to apply the
    // board a second time, the playing text would come back and the last expectation would fail.
    view->validateNow();
    view->setLive (false);
    view->setLive (true); // nothing pending: nothing more happens
    settle();
    EXPECT_EQ (view->getStatusText(), "Circuit is valid. Live: every change plays in the rig at once.");
}

TEST_F (CircuitBuilderViewTest, SavedFileReopensToTheSameBoard)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    auto& document = view->getDomain().document();
    document.setName ("Plexi v1.2");
    const auto first = document.getNodes().at (1).id;
    // Takes whichever parameter the catalogue lists first for this node's type, so the test
    // depends on no particular template. Name and value together make the board differ from its
    // template.
    document.setParameter (first, document.getCatalog().find (document.getNodes().at (1).type)->parameters.front().id,
                           0.5);
    const auto saved = document.toJson();

    const auto folder = view->getDomain().folder();
    // The chooser answers without the extension, so the view has to add it; the name has a dot in
    // it to catch a replaced ".2".
    nextChoice = folder.getChildFile ("Plexi v1.2");
    view->saveFile();
    // One request only: the name with the extension added did not exist yet, so there was nothing
    // to confirm.
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked.front().getFileName(), "Plexi v1.2.talvikamp");
    const auto file = folder.getChildFile ("Plexi v1.2.talvikamp");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (view->getStatusText(), "Saved: Plexi v1.2.talvikamp");
    EXPECT_EQ (view->getStatusColour(), theme::meterLow);

    // Reads the raw bytes, since line endings and a byte order mark are what is being checked
    // here.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto raw = bytes.toString();
    EXPECT_FALSE (raw.startsWith (juce::String::fromUTF8 ("\xef\xbb\xbf")));
    EXPECT_TRUE (raw.contains ("\r\n"));
    // A doubled carriage return would mean that text already ending its lines in CRLF was
    // converted again.
    EXPECT_FALSE (raw.contains ("\r\r"));
    // Once the CRLF pairs are taken out, a line feed that is left had no carriage return before
    // it.
    EXPECT_EQ (raw.replace ("\r\n", "").containsChar ('\n'), false) << "a bare line feed";

    // Puts a different board in place first; otherwise an openFile that did nothing would pass the
    // comparison below.
    view->getDomain().loadTemplate (3);
    ASSERT_NE (document.toJson(), saved);
    nextChoice = file;
    view->openFile();
    EXPECT_EQ (document.toJson(), saved);
    EXPECT_EQ (view->getNameField().getText(), "Plexi v1.2");
}

TEST_F (CircuitBuilderViewTest, AnOpenedFileIsOneStepThatUndoTakesBack)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    auto& document = view->getDomain().document();
    const auto before = document.toJson();
    const auto file = home.getFolder().getChildFile ("other.talvikamp");
    // The file's content is made on this same board, then taken back with an undo for the template
    // and one for the rename. The assertion after them proves that the test really starts from the
    // original board.
    view->getDomain().loadTemplate (4);
    document.setName ("Other");
    file.replaceWithText (document.toJson());
    auto& undo = view->getDomain().undo();
    undo.undo();
    undo.undo();
    ASSERT_EQ (document.toJson(), before);

    nextChoice = file;
    view->openFile();
    EXPECT_EQ (document.getName(), "Other");
    EXPECT_EQ (undo.getUndoDescription(), "Open file");
    // One undo has to restore the full JSON, so the file's nodes, edges and name must all have
    // gone into the one step.
    undo.undo();
    EXPECT_EQ (document.toJson(), before);
}

TEST_F (CircuitBuilderViewTest, TypingRenamesAtOnceAndEachBurstIsItsOwnStep)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    auto& document = view->getDomain().document();
    auto& undo = view->getDomain().undo();
    const auto nodes = document.getNodes().size();
    const auto oldName = document.getName();
    // The insertion gets a step of its own just before the typing. If the rename joined the open
    // step instead of starting one, undoing it would also remove the new node, which the node
    // count at the end would show.
    undo.beginNewTransaction ("Insert component");
    document.addNode (document.getNodes().at (1).type, { 900.0f, 900.0f });
    ASSERT_EQ (document.getNodes().size(), nodes + 1);

    auto& field = view->getNameField();
    const auto type = [&field] (const char* text)
    {
        field.setText (text, true);
        settle();
    };
    // Two changes with no focus loss between them form one burst. Undoing it goes from "AB"
    // straight to the old name and never stops at "A".
    type ("A");
    type ("AB");
    EXPECT_EQ (document.getName(), "AB") << "renamed on each change, not on focus loss";
    // Losing focus ends the burst, so "ABC" starts a second step.
    field.onFocusLost(); // another card clicked
    type ("ABC");
    EXPECT_EQ (document.getName(), "ABC");

    EXPECT_EQ (undo.getUndoDescription(), "Rename");
    undo.undo();
    EXPECT_EQ (document.getName(), "AB") << "the second burst is its own step";
    undo.undo();
    EXPECT_EQ (document.getName(), oldName);
    EXPECT_EQ (document.getNodes().size(), nodes + 1) << "undoing the rename undid the insertion";
}

TEST_F (CircuitBuilderViewTest, ExistingFileWithTheExtensionAppendedIsAskedAgain)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    const auto folder = view->getDomain().folder();
    folder.createDirectory();
    const auto existing = folder.getChildFile ("x.json.talvikamp");
    existing.replaceWithText ("keep");
    // The user picks "x.json", which does not exist, but the file to be written is
    // "x.json.talvikamp", which does. The choice therefore confirmed nothing about that file, and
    // the view must ask again, starting from the real name. The second answer is empty, so nothing
    // is written.
    nextChoice = folder.getChildFile ("x.json");
    view->saveFile();
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked.back(), existing);
    EXPECT_EQ (existing.loadFileAsString(), "keep") << "overwritten without asking";
}

TEST_F (CircuitBuilderViewTest, WrongKindAndHostileFilesLeaveTheBoard)
{
    // A pedal builder is opened just to get genuine pedal JSON, and is closed before the amp
    // builder opens.
    auto pedals = makeView (makePedalBuilderDomain (processor));
    const auto pedalText = pedals->getDomain().document().toJson();
    pedals.reset();

    auto view = makeView (makeAmpBuilderDomain (processor));
    const auto before = view->getDomain().document().toJson();
    const auto dir = home.getFolder();
    const auto write = [&dir] (const char* name, const juce::String& text)
    {
        const auto file = dir.getChildFile (name);
        file.replaceWithText (text, false, false, "\r\n");
        return file;
    };

    struct Case
    {
        juce::File file;
        juce::String message;
    };
    // This is well-formed JSON with the right schema and more than 5 MiB of padding, so the "no
    // JSON object" answer comes from its size and not from its syntax.
    juce::String big ("{\"schema\": \"talvik.amp-circuit\", \"pad\": \"");
    big << juce::String::repeatedString ("x", 5 * 1024 * 1024) << "\"}";
    const juce::String notValid = "The file is not a valid circuit (no JSON object)";
    const Case cases[] = {
        { write ("pedal.talvikamp", pedalText), "The file is a talvik.pedal-circuit, expected talvik.amp-circuit" },
        { write ("other.talvikamp", "{\"schema\": \"something-else\", \"version\": 1}"),
          "The file is a something-else, expected talvik.amp-circuit" },
        { write ("newer.talvikamp", before.replace ("\"version\": 1", "\"version\": 2")),
          "The circuit was saved by a newer version of the program; please update" },
        { write ("text.talvikamp", "plain words"), notValid },
        { write ("big.talvikamp", big), notValid },
        { write ("deep.talvikamp", juce::String::repeatedString ("[", 10000)),
          "The file is not a valid circuit (too large or too deeply nested)" },
        { dir.getChildFile ("missing.talvikamp"), notValid },
    };
    for (const auto& c : cases)
    {
        view->getCanvas().selectNode ({});
        nextChoice = c.file;
        view->openFile();
        // Only the start is compared, as the status may go on after the message.
        EXPECT_TRUE (view->getStatusText().startsWith (c.message))
            << c.file.getFileName() << ": " << view->getStatusText();
        EXPECT_EQ (view->getStatusColour(), theme::meterHigh);
        EXPECT_EQ (view->getDomain().document().toJson(), before) << c.file.getFileName();
    }

    // Opening a pipe that has no writer waits for one, so the view has to turn it down before
    // opening it. If it did not, the test would hang rather than fail.
    const auto fifo = dir.getChildFile ("pipe.talvikamp");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    nextChoice = fifo;
    view->openFile(); // a read would block for ever
    EXPECT_EQ (view->getStatusText(), notValid);

    // A node far off the board is held to the board band, and the file opens.
    auto far = before.replace ("\"x\": ", "\"x\": 1e7, \"old\": ").replace ("\"y\": ", "\"y\": -1e7, \"oldY\": ");
    // A number such as 40 after "x" moves to a spare key, giving "x": 1e7, "old": 40, which is
    // still valid JSON. This assertion catches a change in the writer's spacing that would leave
    // nothing replaced.
    ASSERT_NE (far, before);
    nextChoice = write ("far.talvikamp", far);
    view->openFile();
    for (const auto& node : view->getDomain().document().getNodes())
        EXPECT_EQ (node.position, juce::Point<float> (100000.0f, -10000.0f));
}

TEST_F (CircuitBuilderViewTest, AFailedSaveSaysSoAndKeepsTheUnsavedBoard)
{
    auto view = makeView (makeAmpBuilderDomain (processor));
    // Not live, the rename stays unapplied, and so a recovery copy is written that the failed save
    // could wrongly remove.
    view->setLive (false);
    view->getDomain().document().setName ("Mine");
    settle();
    ASSERT_TRUE (view->getRecoveryFile().existsAsFile());
    const auto notAFolder = home.getFolder().getChildFile ("plain file");
    notAFolder.replaceWithText ("x");
    // The parent of this path is a plain file, so neither the folder nor the file can be created.
    nextChoice = notAFolder.getChildFile ("inside");
    view->saveFile();
    EXPECT_EQ (view->getStatusText(), "Could not save the file.");
    EXPECT_EQ (view->getStatusColour(), theme::meterHigh);
    EXPECT_TRUE (view->getRecoveryFile().existsAsFile());
}
// A full disk once emptied the saved circuit and the recovery copy, said "Saved" and then deleted
// the copy: now each file keeps what it held, and the user is told.
TEST_F (CircuitBuilderViewTest, AFullDiskKeepsTheSavedCircuitAndTheRecoveryCopy)
{
    using talvik::test::FullDisk;
    auto view = makeView (makeAmpBuilderDomain (processor));
    view->setLive (false);
    auto& document = view->getDomain().document();
    const auto folder = view->getDomain().folder();
    const auto file = folder.getChildFile ("Mine.talvikamp");
    document.setName ("Mine");
    nextChoice = file;
    view->saveFile();
    ASSERT_EQ (view->getStatusText(), "Saved: Mine.talvikamp");
    // The content of the last good save, which both failures below must leave untouched.
    const auto saved = file.loadFileAsString();

    for (const auto failure : { FullDisk::Failure::space, FullDisk::Failure::flush })
    {
        // The first round comes here from "Mine" and the second from "Mine, changed again", so
        // this is a real change both times and writes a new recovery copy.
        document.setName ("Mine, changed");
        settle();
        ASSERT_TRUE (view->getRecoveryFile().existsAsFile());
        const auto recovered = view->getRecoveryFile().loadFileAsString();
        ASSERT_TRUE (recovered.contains ("Mine, changed"));

        // Set up only after the recovery copy is on disk. It lasts to the end of the loop body, so
        // the next round can write normally again.
        FullDisk disk (folder.getFullPathName().toStdString(), 0, failure);
        nextChoice = file;
        view->saveFile();
        EXPECT_EQ (view->getStatusText(), "Could not save the file.");
        EXPECT_EQ (view->getStatusColour(), theme::meterHigh);
        EXPECT_EQ (file.loadFileAsString(), saved);
        ASSERT_TRUE (view->getRecoveryFile().existsAsFile());
        EXPECT_EQ (view->getRecoveryFile().loadFileAsString(), recovered);

        // The next change cannot be kept either: the copy stays as it was, and the status says so.
        document.setName ("Mine, changed again");
        settle();
        EXPECT_EQ (view->getStatusText(), "Could not save the file.");
        EXPECT_EQ (view->getRecoveryFile().loadFileAsString(), recovered);
        // More than one refusal shows that the save and the later recovery write both reached the
        // disk and were turned away.
        EXPECT_GT (disk.refusals(), 1);
        // The two are the saved circuit and the recovery copy, which share this folder.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "a temporary file stayed";
    }
}

// Both tables, as the product installs them: the wrong-kind message is the graph library's.
struct German
{
    German()
    {
        using namespace plugins::i18n;
        Translator::apply (
            Language::German,
            { { Language::German,
                std::string_view (TalvikFoundationTranslations::de_txt,
                                  (size_t)TalvikFoundationTranslations::de_txtSize) },
              { Language::German,
                std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) } });
    }
    // The translation is global to the process, so it is put back to English for the tests that
    // run afterwards.
    ~German() { plugins::i18n::Translator::apply (plugins::i18n::Language::English, {}); }
};

TEST_F (CircuitBuilderViewTest, WrongKindInGermanAndTheNameLabelFits)
{
    // Must come before the view, whose texts are translated as it is built, and being declared
    // first it also outlives the view.
    German german;
    auto view = makeView (makeAmpBuilderDomain (processor));
    const auto file = home.getFolder().getChildFile ("pedal.talvikamp");
    file.replaceWithText (processor.getPedalCircuit().toJson());
    nextChoice = file;
    view->openFile();
    EXPECT_EQ (view->getStatusText(),
               juce::String::fromUTF8 ("Die Datei ist ein talvik.pedal-circuit, erwartet wurde talvik.amp-circuit"));
    // A brace left in the text would mean that a placeholder of the translated message was not
    // filled in.
    EXPECT_EQ (view->getStatusText().containsChar ('{'), false);
    EXPECT_TRUE (view->getDomain().saveTooltip().startsWith ("Den"));

    const auto name = juce::translate ("Name");
    juce::Label* label = nullptr;
    // The label has no accessor, so it is found among the direct children by its translated text.
    for (auto* child : view->getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child); l != nullptr && l->getText() == name)
            label = l;
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getWidth(), 44);
    // The text has only the width inside the label's border, which is less than the 44 pixels
    // checked above.
    const auto room = label->getBorderSize().subtractedFrom (label->getLocalBounds());
    EXPECT_LE (label->getFont().getStringWidthFloat (name), static_cast<float> (room.getWidth())) << name;
}
} // namespace
} // namespace talvik::ampsim
