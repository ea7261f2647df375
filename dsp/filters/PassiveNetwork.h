#pragma once

#include <array>
#include <span>
#include <vector>

namespace talvik::dsp::filters
{

// One part of a passive network. Kinds outside 0..3 are ignored; a control slot outside 0..3
// means the part is not turned by a knob.
struct PassiveElement
{
    enum Kind : int
    {
        resistor = 0,
        capacitor = 1,
        pot = 2,
        variableResistor = 3
    };

    enum Taper : int
    {
        linear = 0,
        audio = 1,
        reverseAudio = 2,
        toggle = 3
    };

    int kind = resistor;
    int from = 0;
    int to = 0;
    int wiper = 0;
    double value = 0.0; // ohms, or farads for a capacitor
    int control = -1;
    int taper = linear;
};

// A small linear network of resistors, capacitors, pots and variable resistors, driven at one
// node by the input voltage, played as a digital filter.
//
// Each capacitor is replaced by its trapezoidal companion model (conductance 2·fs·C in parallel
// with a history current source), so the filter is the bilinear transform of the analog network
// with K = 2·fs and no prewarping. Nodal analysis is solved once per control change into a
// state-space matrix; a sample then costs one (n+1)² matrix-vector product for n capacitors.
//
// prepare() runs on the message thread; setControls(), processSample() and reset() on the audio
// thread, where nothing allocates. Members are public so owners and views can inspect them.
class PassiveNetwork
{
public:
    static constexpr int maxNodes = 14;
    static constexpr int maxSolvedNodes = maxNodes - 1;
    static constexpr int maxCapacitors = 10;
    static constexpr int controlSlots = 4;

    struct Topology
    {
        int nodes = 2; // including ground (node 0)
        int input = 1;
        int output = 1;
        std::vector<PassiveElement> elements;
    };

    double sampleRate = 48000.0;
    Topology topology;
    std::array<float, controlSlots> controls {};
    std::array<int, maxNodes> nodeIndex {};
    int solvedNodeCount = 0;
    std::array<int, maxCapacitors> capacitorIndex {};
    int capacitorCount = 0;
    std::array<std::array<double, maxCapacitors + 1>, maxCapacitors + 1> solution {};
    std::array<double, maxCapacitors> capacitorState {};

    void prepare (double rate, Topology newTopology);

    // Rebuilds the solution only when a value differs from the stored one (a NaN always does).
    void setControls (std::span<const float> values) noexcept;

    void reset() noexcept { capacitorState.fill (0.0); }

    float processSample (float input) noexcept;

    // Magnitude of the analog network at the present control positions; -240 dB is the floor.
    double analogMagnitudeDb (double hz) const noexcept;

    int getOrder() const noexcept { return capacitorCount; }

private:
    void updateSolution() noexcept;
};

} // namespace talvik::dsp::filters
