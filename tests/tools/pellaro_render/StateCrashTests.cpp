/*
 * Feeds hostile or damaged saved states to the renderer and to the processor and checks that each
 * is refused, clamped or carried along. Most tests take a state the processor saved itself,
 * replace the routing text and the output gain, and run the renderer on it with a short impulse;
 * the last one sends a state through a processor directly and compares the routing that comes
 * back.
 */
#include "tools/pellaro-render/OfflineRenderer.h"

#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sstream>

using talvik::tools::OfflineRenderer;

namespace
{
// Saved states that once crashed the renderer or reached undefined behaviour, each written as
// the plain XML a user could hand to --state.
struct StateCrashTest : ::testing::Test
{
    // Declared before folder, which is taken from it: members are initialised in the order of
    // their declaration.
    talvik::test::TemporaryHome home;
    juce::File folder = home.getFolder();
    std::ostringstream out, err;

    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    std::string writeInput()
    {
        juce::AudioBuffer<float> buffer (1, 256);
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        const auto file = folder.getChildFile ("in.wav");
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 32, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, 256);
        return path ("in.wav");
    }

    // A state saved by the processor, with the routing property and one parameter value replaced.
    juce::String stateWith (const juce::String& routing, const juce::String& gainValue = "-12")
    {
        talvik::ampsim::AmpSimProcessor saved;
        auto tree = saved.getParameterState().copyState();
        tree.setProperty ("routing", routing, nullptr);
        // The loop variable is a copy of the ValueTree handle, but it refers to the same node, so
        // setting the property changes the tree. The value goes in as text and does not pass
        // through the parameter's range, which lets 1e300 reach the loader.
        for (auto child : tree)
            if (child["id"].toString() == "output.gain")
                child.setProperty ("value", gainValue, nullptr);
        return tree.toXmlString();
    }

    // Returns the exit status. Nothing here clears out and err, so a test with several renders
    // gathers their text.
    int render (const juce::String& stateText)
    {
        folder.getChildFile ("state.xml").replaceWithText (stateText);
        return OfflineRenderer::main ({ writeInput(), path ("out.wav"), "--state", path ("state.xml") }, out, err);
    }
};

// A minimal graph from input through one amp to output. The instance goes in without quotes, so it
// is a JSON number, and 1e12 lies beyond a 32-bit int.
juce::String graphWithAmpInstance (const char* instance)
{
    return juce::String (R"({"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, )")
        + R"({"id": "n2", "type": "amp", "parameters": {"instance": )" + instance + "}}, "
        + R"({"id": "n3", "type": "output"}], "edges": [)"
        + R"({"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"}, )"
        + R"({"from": "n2", "fromPort": "out", "to": "n3", "toPort": "in"}]})";
}
} // namespace

TEST_F (StateCrashTest, ASingleQuotedStringCannotHideDeepNestingInTheRouting)
{
    // A scan that knows only double quotes takes the one inside '"' as an opening, the one before
    // b as its end and the one after b as another opening, so the 65000 brackets look like string
    // text. The render must still succeed.
    const auto routing = "{\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 65000);
    EXPECT_EQ (render (stateWith (routing)), 0) << err.str();
}

TEST_F (StateCrashTest, AStateDeclaringEntitiesIsRefused)
{
    EXPECT_EQ (render (R"(<?xml version="1.0"?><!DOCTYPE P [<!ENTITY a "&xa;">]><PARAMETERS v="&a;"/>)"), 2);
    EXPECT_NE (err.str().find ("not a saved Pellaro state"), std::string::npos) << err.str();
}

TEST_F (StateCrashTest, HugeNumbersInTheStateAreClampedOrIgnored)
{
    // Gives the peak of the first channel, or -1 if the output does not open as WAV, which the
    // check for more than 0 then catches.
    const auto magnitude = [this]
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (folder.getChildFile ("out.wav").createInputStream().release(), true));
        if (reader == nullptr)
            return -1.0f;
        juce::AudioBuffer<float> buffer ((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer.getMagnitude (0, 0, buffer.getNumSamples());
    };

    EXPECT_EQ (render (stateWith (graphWithAmpInstance ("1e12"))), 0) << err.str();
    // The same graph as in the last render, so the two outputs differ in nothing but the gain
    // text.
    EXPECT_EQ (render (stateWith (graphWithAmpInstance ("-1e12"), "-3")), 0) << err.str();
    const auto plain = magnitude();
    EXPECT_GT (plain, 0.0f);

    // 1e300 is no level a float holds: the output keeps its present -3 dB instead of running to
    // the end of its range.
    EXPECT_EQ (render (stateWith (graphWithAmpInstance ("-1e12"), "1e300")), 0) << err.str();
    EXPECT_FLOAT_EQ (magnitude(), plain);
}

TEST_F (StateCrashTest, AnUnreadableRoutingSurvivesASave)
{
    const juce::String routing ("{\"schema\": \"pellaro-routing\", \"version\": 7, \"nodes\": []}");
    const auto xml = juce::parseXML (stateWith (routing));
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    talvik::ampsim::AmpSimProcessor processor;
    processor.setStateInformation (block.getData(), (int)block.getSize());
    // Preparing between restore and save shows that starting to play does not replace the stored
    // text either.
    processor.prepareToPlay (48000.0, 64);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto restored = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize());
    ASSERT_NE (restored, nullptr);
    // Compared as text, so the processor has to hand back the original string and not a graph
    // written out anew.
    EXPECT_EQ (restored->getStringAttribute ("routing"), routing);
}
