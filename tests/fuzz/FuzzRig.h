#pragma once

#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <memory>

namespace talvik::fuzz
{

// The rig processor as a host holds it, built once per fuzzer run (building it costs far more
// than one input) in a scratch HOME, and prepared. Each input starts again from the default
// state, so that a crash replays from its input alone.
class FuzzRig
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 64;

    FuzzRig() : processor (std::make_unique<ampsim::AmpSimProcessor>())
    {
        processor->prepareToPlay (sampleRate, blockSize);
        processor->timerCallback();
    }

    ampsim::AmpSimProcessor& get() { return *processor; }

    void restoreDefaults() { processor->getParameterState().replaceState (processor->getDefaultState().createCopy()); }

    // What follows a state change in a host: the timer's message-thread work, then audio.
    void playBlock()
    {
        processor->timerCallback();
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int s = 0; s < blockSize; ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, s, 0.1f * static_cast<float> (std::sin (0.05 * s)));
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

private:
    ScratchHome home; // before the processor: it reads HOME for its preset folder
    std::unique_ptr<ampsim::AmpSimProcessor> processor;
};

// Built on first use and never destroyed: the framework's timer thread may still call into it
// while the process exits.
inline FuzzRig& fuzzRig()
{
    static auto* rig = new FuzzRig();
    return *rig;
}

} // namespace talvik::fuzz

// libFuzzer calls this once before the first input: building the rig (every amp engine, the
// cabinets' first responses) is not a unit's time, which the per-input alarm measures. Not inline,
// so that it is emitted for libFuzzer to find: each fuzzer has one source including this header.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    (void)talvik::fuzz::fuzzRig();
    return 0;
}
