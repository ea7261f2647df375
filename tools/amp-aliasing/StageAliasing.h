#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

namespace talvik::tools
{

// One design channel's aliasing taken apart along its chain: the tone of AliasingTable at full gain
// played at Standard and again with every rate-dependent part at sixteen times the base rate, one
// step a sample, and measured behind each preamp stage, at the power stage's input and behind it. At
// the inner rates only what lies under the base rate's Nyquist counts (what the decimator keeps); a
// figure that is low at Standard but not in the reference is aliasing, one low in both is the
// waveform. The walk plays the renderer's chain sample by sample with the tone controls, master,
// tight and bright at their defaults; its last row is measured behind the engine's own decimator and
// should agree with AliasingTable::designDb. Message thread only; builds everything it plays.
class StageAliasing
{
public:
    static constexpr int referenceFactor = 16;

    struct Row
    {
        juce::String point;
        double standardDb = 0.0;
        double referenceDb = 0.0;
    };

    [[nodiscard]] static std::vector<Row> measure (int model, int channel);

    // One block of rows per design channel whose name contains `filter`.
    static void print (std::ostream& out, const juce::String& filter);
};

} // namespace talvik::tools
