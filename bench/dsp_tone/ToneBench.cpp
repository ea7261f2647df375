// Cost of the tone filters: ns per sample (items are samples) and the cost of a knob move.

#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

using namespace talvik::dsp::filters;

namespace
{
constexpr double rate = 192000.0; // the amp runs its tone control oversampled
constexpr int blockSize = 512;

using Topology = PassiveNetwork::Topology;

// The three-knob stack as a netlist (order 3).
Topology toneStackNetlist()
{
    const auto p = ToneStackComponents::tweed();
    // Eight nodes, numbered 0 to 7, with the input at node 1 and the output at node 3, the third
    // terminal of the first pot. In each element the number after the value is the control that
    // moves it, or -1 for a fixed part.
    return { 8,
             1,
             3,
             {
                 { PassiveElement::capacitor, 1, 2, 0, p.c1, -1, 0 },
                 { PassiveElement::pot, 2, 4, 3, p.r1, 2, 0 },
                 { PassiveElement::resistor, 1, 5, 0, p.r4, -1, 0 },
                 { PassiveElement::capacitor, 5, 4, 0, p.c2, -1, 0 },
                 { PassiveElement::capacitor, 5, 7, 0, p.c3, -1, 0 },
                 { PassiveElement::variableResistor, 4, 6, 0, p.r2, 0, 0 },
                 { PassiveElement::pot, 6, 0, 7, p.r3, 1, 0 },
             } };
}

// The largest network the filter takes: an RC ladder of ten stateful sections (13 nodes).
Topology ladder()
{
    Topology t { 14, 1, 11, {} };
    for (int i = 1; i <= 10; ++i)
    {
        // The control index cycles through 1, 2, 3, 0, so the ten pots share four controls. They
        // also share node 12 as their third terminal, which the two resistors after the loop tie
        // to node 0 by way of node 13.
        t.elements.push_back ({ PassiveElement::pot, i, i + 1, 12, 10e3, i % 4, PassiveElement::audio });
        // The capacitors grow from 1 nF to 10 nF along the ladder, so no two sections are alike.
        t.elements.push_back ({ PassiveElement::capacitor, i + 1, 0, 0, 1e-9 * i, -1, 0 });
    }
    t.elements.push_back ({ PassiveElement::resistor, 12, 13, 0, 1e6, -1, 0 });
    t.elements.push_back ({ PassiveElement::resistor, 13, 0, 0, 1e6, -1, 0 });
    return t;
}

std::vector<float> signal()
{
    // A square wave of 37 samples a period, 18 high and 19 low, which keeps steep edges coming
    // through the filter.
    std::vector<float> x (blockSize);
    for (int i = 0; i < blockSize; ++i)
        x[static_cast<size_t> (i)] = (i % 37) < 18 ? 0.3f : -0.3f;
    return x;
}

void BM_ToneStackProcess (benchmark::State& state)
{
    ToneStack stack;
    stack.prepare (rate, ToneStackComponents::tweed());
    auto buffer = signal();
    for (auto _ : state)
    {
        stack.process (buffer);
        benchmark::DoNotOptimize (buffer.data());
    }
    // Counting samples as items makes the reported rate samples per second; its inverse is the
    // time per sample.
    state.SetItemsProcessed (state.iterations() * blockSize);
}

// Shared by the two netlists, so that their figures differ by the network alone. The topology is
// taken by value and moved into the filter.
void processNetwork (benchmark::State& state, Topology topology)
{
    PassiveNetwork network;
    network.prepare (rate, std::move (topology));
    auto buffer = signal();
    for (auto _ : state)
    {
        for (auto& x : buffer)
            x = network.processSample (x);
        benchmark::DoNotOptimize (buffer.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    // Reported so that the time can be read against the network's size: order 3 for the stack, 10
    // for the ladder.
    state.counters["order"] = network.getOrder();
}

void BM_PassiveNetworkProcessToneStack (benchmark::State& state) { processNetwork (state, toneStackNetlist()); }
void BM_PassiveNetworkProcessLadder (benchmark::State& state) { processNetwork (state, ladder()); }

// One knob move: the closed-form stack recomputes its polynomials and transform.
void BM_ToneStackSetControls (benchmark::State& state)
{
    ToneStack stack;
    stack.prepare (rate, ToneStackComponents::tweed());
    float bass = 0.0f;
    for (auto _ : state)
    {
        // The knob climbs by 0.01 and drops back to 0 once past 0.9, so no two calls in a row pass
        // the same setting and each one is a real move.
        bass = bass > 0.9f ? 0.0f : bass + 0.01f;
        stack.setControls (bass, 0.5f, 0.5f);
        // Reading the coefficients keeps the recomputation from being optimised away.
        benchmark::DoNotOptimize (stack.b);
    }
}

// One knob move: the network re-solves its nodal equations.
void resolveNetwork (benchmark::State& state, Topology topology)
{
    PassiveNetwork network;
    network.prepare (rate, std::move (topology));
    // Four values cover the control indices 0 to 3 that the ladder uses; the stack's netlist uses
    // 0 to 2.
    std::array<float, 4> controls { 0.0f, 0.5f, 0.5f, 0.5f };
    for (auto _ : state)
    {
        // Only control 0 moves. In the stack's netlist that is the variable resistor alone, in the
        // ladder the pots of sections 4 and 8.
        controls[0] = controls[0] > 0.9f ? 0.0f : controls[0] + 0.01f;
        network.setControls (controls);
        benchmark::DoNotOptimize (network.solution);
    }
}

void BM_PassiveNetworkResolveToneStack (benchmark::State& state) { resolveNetwork (state, toneStackNetlist()); }
void BM_PassiveNetworkResolveLadder (benchmark::State& state) { resolveNetwork (state, ladder()); }
} // namespace

// The first three time the audio path and the last three a knob move, each for the closed-form
// stack, the same stack as a netlist, and the ladder.
BENCHMARK (BM_ToneStackProcess);
BENCHMARK (BM_PassiveNetworkProcessToneStack);
BENCHMARK (BM_PassiveNetworkProcessLadder);
BENCHMARK (BM_ToneStackSetControls);
BENCHMARK (BM_PassiveNetworkResolveToneStack);
BENCHMARK (BM_PassiveNetworkResolveLadder);
