/*
 * Turns tube names into model constants by comparing names without regard to case. The lookups do
 * not fail: a name that matches nothing gets a default tube, so callers need no check. The power
 * tube rows live in one table built on first use, and references to them stay valid from then on.
 */
#include "ampsim/AmpModel.h"

namespace talvik::ampsim
{

dsp::nonlinear::TriodeParameters AmpModel::tubeForName (const juce::String& tubeName)
{
    const auto is = [&tubeName] (const char* a, const char* b)
    { return tubeName.equalsIgnoreCase (a) || tubeName.equalsIgnoreCase (b); };

    // Koren constants (N. Koren, "Improved VT models for SPICE simulations", 1996) and the data
    // sheets' interelectrode capacitances.
    if (is ("12AY7", "6072"))
        return { 44.0, 1.3, 1180.0, 180.0, 300.0, 1.3e-12, 1.3e-12, false, 0.0 };
    if (is ("12AT7", "ECC81"))
        return { 60.0, 1.35, 460.0, 300.0, 300.0, 2.5e-12, 1.6e-12, false, 0.0 };
    if (is ("12AU7", "ECC82"))
        return { 21.5, 1.3, 1180.0, 84.0, 300.0, 1.6e-12, 1.5e-12, false, 0.0 };
    if (is ("EF86", "6267"))
        return { 38.0, 1.35, 2220.0, 168.0, 12.7, 3.8e-12, 0.05e-12, true, 4044.0 };
    // Names not listed above end here, 12AX7, ECC83 and the empty string included.
    return { 100.0, 1.4, 1060.0, 600.0, 300.0, 1.6e-12, 1.7e-12, false, 0.0 };
}

const std::vector<AmpModel::PowerTubeType>& AmpModel::powerTubes()
{
    // Row order matters: powerTubeForName falls back to the first row.
    static const std::vector<PowerTubeType> table {
        { "6L6GC", { 8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0 }, 0.035, 470.0, 3800.0, true, 22500.0, 0.0, 7557.0, 470.0 },
        { "EL34", { 11.0, 1.35, 650.0, 4200.0, 60.0, 24.0 }, 0.04, 450.0, 3400.0, true, 15000.0, 0.0, 1610.0, 1000.0 },
        { "EL84", { 19.0, 1.35, 1000.0, 4500.0, 200.0, 24.0 }, 0.04, 320.0, 8000.0, false, 38000.0, 670.0, 1977.0, 100.0 },
        { "6V6", { 10.7, 1.31, 1672.0, 4500.0, 41.16, 12.7 }, 0.03, 400.0, 8000.0, false, 50000.0, 0.0, 5058.0, 470.0 },
        { "KT88", { 8.8, 1.35, 730.0, 4200.0, 32.0, 16.0 }, 0.05, 500.0, 2500.0, true, 12000.0, 0.0, 11088.0, 470.0 },
        { "KT66", { 8.0, 1.35, 1300.0, 4500.0, 45.0, 14.0 }, 0.04, 450.0, 3600.0, false, 22500.0, 1574.0, 6844.0, 470.0 },
    };
    return table;
}

const AmpModel::PowerTubeType& AmpModel::powerTubeForName (const juce::String& tubeName)
{
    const auto& table = powerTubes();
    // The first row with a matching name wins, so an alias such as 5881 is reached only after the
    // whole table has failed.
    for (const auto& row : table)
        if (row.name.equalsIgnoreCase (tubeName))
            return row;

    // The 5881 is the ruggedised 6L6 and shares its curves.
    if (tubeName.equalsIgnoreCase ("5881"))
        for (const auto& row : table)
            if (row.name == "6L6GC")
                return row;

    // An unknown name plays as the 6L6GC row.
    return table.front();
}

} // namespace talvik::ampsim
