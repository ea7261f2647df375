#pragma once

#include "ampsim/pedals/CircuitPedal.h"

#include <stdexcept>

namespace talvik::ampsim::test
{

// A record of the bundled circuit pedals by its id, the records loaded once for the whole test binary.
inline const CircuitPedal& bundledRecord (const juce::String& id)
{
    static const auto records = CircuitPedal::loadBundled();
    for (const auto& r : records)
        if (r.id == id)
            return r;
    throw std::runtime_error ("no bundled record " + id.toStdString());
}

} // namespace talvik::ampsim::test
