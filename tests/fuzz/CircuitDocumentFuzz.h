#pragma once

#include "ampsim/rig/BuilderDomains.h"
#include "tests/fuzz/FuzzRig.h"

namespace talvik::fuzz
{

// A custom amp or pedal circuit (the builder's board as JSON) both ways it comes from outside: as
// the state property the processor loads, compiles and plays, and as a file opened in the builder
// (loaded into a scratch board, put on the board, checked and applied); each followed by the timer
// tick and a block of audio.
inline void runCircuitDocument (const std::uint8_t* data, std::size_t size, const char* stateProperty,
                                std::unique_ptr<ampsim::BuilderDomain> (*makeDomain) (ampsim::AmpSimProcessor&))
{
    auto& rig = fuzzRig();
    static const auto domain = makeDomain (rig.get());
    const auto text = textOf (data, size);

    rig.restoreDefaults();
    rig.get().getParameterState().state.setProperty (stateProperty, text, nullptr);
    rig.playBlock();

    rig.restoreDefaults();
    auto scratch = domain->makeScratch();
    if (scratch->loadJson (text))
    {
        domain->replaceBoard (*scratch, "Open file");
        (void)domain->validate();
        (void)domain->apply();
        rig.playBlock();
    }
    // The board's history would otherwise grow with every input.
    domain->undo().clearUndoHistory();
}

} // namespace talvik::fuzz
