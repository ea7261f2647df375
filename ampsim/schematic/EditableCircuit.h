#pragma once

#include "ampsim/schematic/CircuitActivity.h"
#include "ampsim/schematic/CircuitEdits.h"
#include "ampsim/schematic/Description.h"
#include "core/Error.h"

#include <expected>

namespace talvik::ampsim
{

// A device whose circuit the user may open and change part by part: the second base of the amp
// and circuit pedal modules (Module first). The selected model is the design or record the device
// plays now; its playing design is the stock one with the device's edits for it written in.
// Every call changes only what the next engine is built from: applyCircuitNow plays it.
//
// Threads: message thread only.
class EditableCircuit
{
public:
    virtual ~EditableCircuit() = default;

    // The selected model's circuit: values of the playing design, stock values, edited marks.
    virtual schematic::Description describeCircuit() = 0;
    // Tries the value on a copy of the playing design; a refusal changes nothing. A value that
    // gives back the stock value drops the part's edit.
    [[nodiscard]] virtual std::expected<void, core::Error> setCircuitValue (const juce::String& partId,
                                                                            double value) = 0;
    virtual void resetCircuitValue (const juce::String& partId) = 0;
    virtual void resetCircuit() = 0;
    virtual bool hasCircuitEdits() const = 0;
    // A/B: while on, the stock design plays and the edits stay as they are.
    virtual void setCircuitCompare (bool on) = 0;
    virtual bool getCircuitCompare() const = 0;
    virtual CircuitEdits getCircuitEdits() const = 0;
    // Equal edits do nothing; others replace all edits and rebuild every model's playing design.
    virtual void setCircuitEdits (const CircuitEdits& edits) = 0;
    // Hands over a new engine when what it is built from changed; cheap otherwise.
    virtual void applyCircuitNow() = 0;
    virtual void setCircuitActivityEnabled (bool) {}
    virtual CircuitActivity readCircuitActivity() { return {}; }
};

} // namespace talvik::ampsim
