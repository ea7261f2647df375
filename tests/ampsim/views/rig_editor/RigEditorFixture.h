/*
 * Gives each test a fresh processor and editor, with short helpers for reading the chain, setting
 * parameters and pressing keys. Members are built in declaration order, so the temporary home and
 * JUCE's GUI setup exist before the processor, and the editor, which is constructed from the
 * processor, comes last.
 */
#pragma once

#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/AmpSimEditor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace talvik::test
{

// The real rig processor with its editor outside any window, in a temporary HOME. Posted work
// and async updates run through pump().
struct RigEditorFixture : ::testing::Test
{
    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<ampsim::AmpSimProcessor> processor = std::make_unique<ampsim::AmpSimProcessor>();
    std::unique_ptr<ampsim::AmpSimEditor> editor = std::make_unique<ampsim::AmpSimEditor> (*processor);

    ~RigEditorFixture() override
    {
        editor.reset();
        processor.reset();
        // The mappings are global to the process, so a language picked in one test would otherwise
        // reach the next.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    ampsim::RigChain& chain() { return processor->getChain(); }
    ampsim::AmpModule* amp (const char* id = "amp")
    {
        return dynamic_cast<ampsim::AmpModule*> (chain().findModule (id));
    }

    // Takes the value in the parameter's own units. The assertion for an unknown id returns from
    // this helper alone; the calling test goes on.
    void setPlain (const juce::String& id, float plain)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    static bool press (const juce::KeyPress& key, ampsim::AmpSimEditor& e) { return e.keyPressed (key); }
    static juce::KeyPress escape() { return juce::KeyPress (juce::KeyPress::escapeKey); }
};

} // namespace talvik::test
