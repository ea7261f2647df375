#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Port groups whose equations have one root whatever their drive: a converged solution needs no second
// solve to confirm its branch, and a junction's solve may stop on the bound of its next step. A port behind a
// negative impedance keeps the check.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double ohms = 2200.0;
constexpr double saturation = 2.52e-9;
constexpr double emission = 1.752;

TEST (OneRootGroup, ClipperJumpsWithoutRetriesAndLandsOnItsRoot)
{
    auto circuit = resistiveClipper (ohms, saturation, emission).prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    // Jumps of up to 10 V between samples move the diodes' port by up to 1.3 V, far from any prediction
    // from the samples before: each such move would be solved again if the branch were in doubt.
    unsigned seed = 3;
    double worst = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double u = 10.0 * ((double)(seed >> 8) / (double)(1u << 24) - 0.5);
        const double error = std::abs (run (*circuit, u) - clipperRoot (u, ohms, saturation, emission));
        worst = std::max (worst, error);
    }
    EXPECT_EQ (circuit->getRetriedSamples(), 0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    // A solve stops once the bound of its next step is under 1e-6 V, and the root is about that far; the
    // node shunts of 1e-12 S move it by R * 1e-12 S = 2e-9 of the input, 1e-8 V at most.
    EXPECT_LT (worst, 1.1e-6);
}

// 10 kOhm from the input into a diode at `node`, with a negative impedance converter there: an op-amp of
// gain 2 (its divider at node + 1, its output at node + 2) feeding its output back through feedbackOhms.
void addConvertedDiode (NetlistBuilder& b, int node, double feedbackOhms)
{
    b.add (Kind::resistor, 1, node, 10000.0)
        .add (Kind::diode, node, 0)
        .add (Kind::opamp, node, node + 1, 0.0, node + 2)
        .add (Kind::resistor, node + 2, node + 1, 10000.0)
        .add (Kind::resistor, node + 1, 0, 10000.0)
        .add (Kind::resistor, node + 2, node, feedbackOhms);
}

struct Jumps
{
    int count = 0;
    double highest = -1e9;
};

// The input alternates between 1 and 6 times `sign` for 200 samples: the output's jumps over a volt.
Jumps alternate (Circuit& circuit, double sign)
{
    Jumps jumps;
    double previous = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        const double v = run (circuit, sign * (i % 2 == 0 ? 1.0 : 6.0));
        jumps.highest = std::max (jumps.highest, v);
        if (i > 0 && std::abs (v - previous) > 1.0)
            ++jumps.count;
        previous = v;
    }
    return jumps;
}

// With one root no jump is solved twice; otherwise every jump is confirmed from the last state. Either way
// every sample converges.
void expectJumpsRetriedUnlessOneRoot (const NonlinearCircuit& circuit, const Jumps& jumps, bool oneRoot)
{
    if (oneRoot)
        EXPECT_EQ (circuit.getRetriedSamples(), 0);
    else
        EXPECT_GE (circuit.getRetriedSamples(), jumps.count);
    EXPECT_EQ (circuit.getUnconvergedSamples(), 0);
}

struct Feedback
{
    double feedbackOhms;
    double inputSign;
    bool oneRoot;
};

class ImpedanceSign : public ::testing::TestWithParam<Feedback>
{
};

TEST_P (ImpedanceSign, OnlyANegativeImpedanceHasItsJumpsConfirmed)
{
    // 10 kOhm from the input into a diode, with a negative impedance converter at the diode (an op-amp of
    // gain 2 feeding its output back through R): the diode sees 10k || -R, which is -10k for R = 5k and
    // +20k for R = 20k. Behind -10k, v + 1e4 i(v) = d falls once the diode conducts and has a second root
    // (near 0.55 V for a reverse drive of 5 V): a jump is solved again from the last sample's state to
    // confirm its branch. Behind +20k it has one root, and no jump is solved twice. The input keeps the
    // diode reverse biased and jumps by volts, far beyond any prediction.
    const Feedback feedback = GetParam();
    NetlistBuilder b (5, 2);
    b.topology.diodes.push_back ({ saturation, emission });
    b.topology.opAmps.push_back ({});
    b.add (Kind::input, 1, 0);
    addConvertedDiode (b, 2, feedback.feedbackOhms);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    const Jumps jumps = alternate (*circuit, feedback.inputSign);
    EXPECT_LT (jumps.highest, 0.0);
    EXPECT_EQ (jumps.count, 199);
    // The prediction from alternating samples misses each jump by volts: behind -10k each is confirmed.
    expectJumpsRetriedUnlessOneRoot (*circuit, jumps, feedback.oneRoot);
}

// Drive -u behind -10k, 2u behind +20k: the input's sign keeps the diode reverse biased.
INSTANTIATE_TEST_SUITE_P (Feedback, ImpedanceSign,
                          ::testing::Values (Feedback { 5000.0, 1.0, false }, Feedback { 20000.0, -1.0, true }));

struct Pair
{
    double feedbackOhms;
    double linkOhms;
    double inputSign;
    bool oneRoot;
};

class CoupledPair : public ::testing::TestWithParam<Pair>
{
};

TEST_P (CoupledPair, OnlyAnImpedanceWithNoNegativeMinorHasItsJumpsTrusted)
{
    // Two diodes, each fed by 10 kOhm from an input and given the negative impedance converter of
    // ImpedanceSign, linked by a resistor: one group of two ports. Each node's own conductance is
    // 1e-4 - 1/R plus the link's c; the diodes see Z = Y^-1 with Y = [[y + c, -c], [-c, y + c]].
    // R = 20k, link 10k: Y is positive definite, so is Z, and there is one root. R = 5k, link 13.3k:
    // y + c = -2.5e-5, det Y = -5e-9 < 0, so Z has a positive diagonal (5 kOhm each) but a negative
    // determinant: each diode alone sees a positive impedance, yet the pair has a loop gain past 1 and,
    // once both conduct, det (I + Z D) turns negative, with more than one root. A proof that looked at
    // each port alone would trust those jumps. The input's sign keeps the diodes reverse biased (the
    // open-circuit voltage is 2u behind the first, -u behind the second, as in ImpedanceSign).
    const Pair pair = GetParam();
    NetlistBuilder b (8, 2);
    b.topology.diodes.push_back ({ saturation, emission });
    b.topology.opAmps.push_back ({});
    b.topology.opAmps.push_back ({});
    b.add (Kind::input, 1, 0);
    addConvertedDiode (b, 2, pair.feedbackOhms);
    addConvertedDiode (b, 5, pair.feedbackOhms);
    b.add (Kind::resistor, 2, 5, pair.linkOhms);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    const Jumps jumps = alternate (*circuit, pair.inputSign);
    EXPECT_GE (jumps.count, 100);
    expectJumpsRetriedUnlessOneRoot (*circuit, jumps, pair.oneRoot);
}

INSTANTIATE_TEST_SUITE_P (Link, CoupledPair,
                          ::testing::Values (Pair { 20000.0, 10000.0, -1.0, true },
                                             Pair { 5000.0, 13333.0, 1.0, false }));

struct Limiter
{
    double feedbackOhms;
    bool oneRoot;
};

class RailLimiterImpedance : public ::testing::TestWithParam<Limiter>
{
};

TEST_P (RailLimiterImpedance, ABoundedSlopeTrustsOnlyAWeakNegativeImpedance)
{
    // A rail limiter (0.1 S past rails at +-1 V) at a node fed by 10 Ohm from the input, with a negative
    // impedance converter there (gain 2, feedback R): the node sees Z = 1 / (0.1 - 1/R). R = 3.33 Ohm gives
    // -5 Ohm: v + Z i(v) = d has slope at least 1 - 5 * 0.1 = 0.5, one root, though the impedance alone is
    // negative (the limiter's slope is bounded). R = 6.67 Ohm gives -20 Ohm: past a rail the slope is
    // 1 - 2 = -1, the curve folds and has three roots, and each jump is solved again from the last state.
    // Random jumps of the input move the node by volts; with one root each lands on the root that bisection
    // finds for the node's currents, (u - v) / 10 + (2 v - v) / R = i(v).
    const Limiter limiter = GetParam();
    NetlistBuilder b (5, 2);
    b.topology.opAmps.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 10.0)
        .add (Kind::railLimiter, 2, 0, 1.0)
        .add (Kind::opamp, 2, 3, 0.0, 4)
        .add (Kind::resistor, 4, 3, 10000.0)
        .add (Kind::resistor, 3, 0, 10000.0)
        .add (Kind::resistor, 4, 2, limiter.feedbackOhms);
    b.topology.elements[2].secondValue = -1.0;
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();

    auto law = [] (double v)
    {
        auto soft = [] (double y) { return 0.005 * std::log1p (std::exp (y)); };
        return soft ((v - 1.0) / 0.05) - soft ((-1.0 - v) / 0.05);
    };
    unsigned seed = 9;
    double worst = 0.0;
    for (int i = 0; i < 400; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double u = 12.0 * ((double)(seed >> 8) / (double)(1u << 24) - 0.5);
        const double v = run (*circuit, u);
        if (! limiter.oneRoot)
            continue;
        double low = -20.0, high = 20.0;
        for (int k = 0; k < 200; ++k)
        {
            const double mid = 0.5 * (low + high);
            // The net current into the node rises with its voltage (by 1/R - 0.1 - i' >= 0.1 S).
            const double excess = (u - mid) / 10.0 + mid / limiter.feedbackOhms - law (mid);
            (excess > 0.0 ? high : low) = mid;
        }
        worst = std::max (worst, std::abs (v - 0.5 * (low + high)));
    }
    if (limiter.oneRoot)
    {
        EXPECT_EQ (circuit->getRetriedSamples(), 0);
        // The op-amp's gain of 1e5 makes its gain of 2 short by 4e-5: a few tens of microvolts here.
        EXPECT_LT (worst, 1e-3);
    }
    else // most of the 400 jumps are solved again (a few land within the prediction's reach)
        EXPECT_GE (circuit->getRetriedSamples(), 200);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

INSTANTIATE_TEST_SUITE_P (Feedback, RailLimiterImpedance,
                          ::testing::Values (Limiter { 10.0 / 3.0, true }, Limiter { 20.0 / 3.0, false }));

TEST (TransistorLatch, JumpsAreConfirmedAndHoldTheirState)
{
    // The latch's input alternates between a set or reset pulse of 5 V and 0 V, where both states hold: each
    // flip moves its ports by volts, unforeseen, and its group has several roots, so each is solved again
    // from the last state. At 0 V the output must be the state the last pulse left: high (the second
    // collector near 9 V less its 47k load) after a set, low (saturated, under 0.3 V) after a reset.
    auto circuit = transistorLatch().prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    int flips = 0, wrong = 0;
    double previous = run (*circuit, -5.0);
    for (int i = 0; i < 200; ++i)
    {
        const bool set = (i / 2) % 2 == 0;
        const double pulse = i % 2 == 0 ? (set ? 5.0 : -5.0) : 0.0;
        const double v = run (*circuit, pulse);
        if (std::abs (v - previous) > 1.0)
            ++flips;
        if (pulse == 0.0 && (set ? v < 7.0 : v > 0.3))
            ++wrong;
        previous = v;
    }
    EXPECT_EQ (flips, 100);
    EXPECT_EQ (wrong, 0);
    EXPECT_GE (circuit->getRetriedSamples(), flips);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

// Plays random input jumps over `span` volts into the netlist at 48 kHz, and the same inputs approached in 64
// small steps each into it at 64 times the rate (a second method: continuation, each step within Newton's
// reach): the jumps must not be solved again, nothing may fail to converge, and the outputs must meet within
// 1 mV. Returns the circuit that took the jumps.
std::unique_ptr<NonlinearCircuit> expectJumpsLandWhereAGradualApproachDoes (const NetlistBuilder& b, unsigned seed,
                                                                            double span)
{
    auto jumping = b.prepare();
    auto gradual = b.prepare (48000.0 * 64.0);
    EXPECT_TRUE (jumping->isValid());
    jumping->reset();
    gradual->reset();
    double last = 0.0, worst = 0.0;
    for (int i = 0; i < 400; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double u = span * ((double)(seed >> 8) / (double)(1u << 24) - 0.5);
        const double v = run (*jumping, u);
        double w = 0.0;
        for (int s = 1; s <= 64; ++s)
            w = run (*gradual, last + (u - last) * s / 64.0);
        last = u;
        worst = std::max (worst, std::abs (v - w));
    }
    EXPECT_EQ (jumping->getRetriedSamples(), 0);
    EXPECT_EQ (jumping->getUnconvergedSamples(), 0);
    EXPECT_EQ (gradual->getUnconvergedSamples(), 0);
    EXPECT_LT (worst, 1e-3);
    return jumping;
}

TEST (TransistorFeedbackPair, JumpsWithoutRetriesAndLandsWhereAGradualApproachDoes)
{
    // Two direct-coupled germanium PNP stages with feedback from the second emitter (100 Ohm to ground, as
    // with a fuzz's emitter pot turned up) to the first base, without capacitors: a group of four ports
    // whose impedance times the transistors' mixing has no negative minor, so it has one root. Input jumps of
    // volts are not solved again, and each lands on the root that approaching the same input in 64 small
    // steps from the last one finds (a second method: continuation, each step within Newton's reach).
    NetlistBuilder b (7, 4);
    b.topology.transistors.push_back ({ true, 5e-6, 90.0, 5.0, 1.3, 2e-7 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 0, 5, 9.0)
        .add (Kind::resistor, 1, 2, 4700.0)
        .add (Kind::bjt, 3, 2, 0.0, 0)
        .add (Kind::bjt, 4, 3, 0.0, 6)
        .add (Kind::resistor, 3, 5, 33000.0)
        .add (Kind::resistor, 4, 5, 8200.0)
        .add (Kind::resistor, 6, 0, 100.0)
        .add (Kind::resistor, 6, 2, 100000.0);
    expectJumpsLandWhereAGradualApproachDoes (b, 5, 4.0);
}

TEST (JfetFollower, ClipperJumpsWithoutRetriesAndLandsWhereAGradualApproachDoes)
{
    // Antiparallel diodes to ground behind 1 kOhm, and 1.5 kOhm on from them to the gate of an n-channel
    // JFET source follower (drain at 9 V, 10 kOhm source load): the gate's junctions tie the diodes and the
    // JFET into one group of three ports. Its channel, read in gate-source and gate-drain voltage, and its
    // junctions meet an impedance with no negative minor: one root. Input jumps of volts move the diodes by
    // far more than any prediction, and are not solved again; each lands on the root that approaching the
    // same input in 64 small steps finds (a second method: continuation, each step within Newton's reach).
    NetlistBuilder b (6, 5);
    b.topology.diodes.push_back ({ saturation, emission });
    b.topology.jfets.push_back ({ false, -2.5, 0.006, 0.005, 1e-14 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 4, 0, 9.0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::diode, 0, 2)
        .add (Kind::resistor, 2, 3, 1500.0)
        .add (Kind::jfet, 4, 3, 0.0, 5)
        .add (Kind::resistor, 5, 0, 10000.0);
    const auto jumping = expectJumpsLandWhereAGradualApproachDoes (b, 11, 20.0);
    EXPECT_EQ (jumping->getGroupCount(), 1);
}

TEST (JfetLatch, JumpsAreConfirmed)
{
    // The same JFET with 2.2 kOhm at its source, whose voltage an op-amp of gain 3 feeds back to the gate
    // (100 kOhm each from it and from the input): the gate-source voltage rises by 1.1 kOhm times the drain
    // current, a loop gain past 1, and between cut-off and conduction the group has several roots. Its
    // junctions alone see an impedance with no negative minor (the gate's 50 kOhm outweighs the feedback):
    // only the channel's terms tell. The input alternates between -30 V (only cut-off holds) and 4 V (only
    // conduction): each jump moves the ports by volts, unforeseen, and is solved again from the last state.
    NetlistBuilder b (8, 4);
    b.topology.jfets.push_back ({ false, -2.5, 0.006, 0.005, 1e-14 });
    b.topology.opAmps.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 5, 0, 9.0)
        .add (Kind::resistor, 1, 2, 100000.0)
        .add (Kind::jfet, 3, 2, 0.0, 4)
        .add (Kind::resistor, 5, 3, 1000.0)
        .add (Kind::resistor, 4, 0, 2200.0)
        .add (Kind::opamp, 4, 6, 0.0, 7)
        .add (Kind::resistor, 7, 6, 20000.0)
        .add (Kind::resistor, 6, 0, 10000.0)
        .add (Kind::resistor, 7, 2, 100000.0);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    int jumps = 0;
    double previous = run (*circuit, -30.0);
    for (int i = 0; i < 200; ++i)
    {
        const double v = run (*circuit, i % 2 == 0 ? 4.0 : -30.0);
        if (std::abs (v - previous) > 1.0)
            ++jumps;
        previous = v;
    }
    EXPECT_EQ (jumps, 200);
    EXPECT_GE (circuit->getRetriedSamples(), jumps);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

// A chain that ties into one group without a one-root proof, its input jumping +-6 V a sample: every jump must be
// found and solved again, and every sample converge.
void expectOneGroupWithItsJumpsSolvedAgain (NetlistBuilder& b)
{
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    ASSERT_EQ (circuit->getGroupCount(), 1);
    for (int i = 0; i < 200; ++i)
        run (*circuit, i % 2 == 0 ? 6.0 : -6.0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    EXPECT_GT (circuit->getRetriedSamples(), 0);
}

TEST (JfetChain, MoreFunctionsThanTheProofWalksKeepTheDepartureCheck)
{
    // Two JFET followers in a chain, a diode to ground before each gate and one behind the second source: the
    // gate junctions tie all into one group of seven ports, whose laws are eleven increasing functions (four
    // per JFET), one more than the proof walks. The proof is refused there (before, the eleventh function was
    // written past the proof's table), so jumps of the input are solved again, and every sample converges.
    NetlistBuilder b (9, 8);
    b.topology.diodes.push_back ({ saturation, emission });
    b.topology.jfets.push_back ({ false, -2.5, 0.006, 0.005, 1e-14 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 4, 0, 9.0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::resistor, 2, 3, 1500.0)
        .add (Kind::jfet, 4, 3, 0.0, 5)
        .add (Kind::resistor, 5, 0, 10000.0)
        .add (Kind::resistor, 5, 6, 1500.0)
        .add (Kind::diode, 6, 0)
        .add (Kind::jfet, 4, 6, 0.0, 7)
        .add (Kind::resistor, 7, 8, 1000.0)
        .add (Kind::diode, 8, 0)
        .add (Kind::resistor, 8, 0, 10000.0);
    expectOneGroupWithItsJumpsSolvedAgain (b);
}

struct Followers
{
    const char* name;
    int count;
    bool diodeBehind; // a diode behind the last source
};

class JfetFollowers : public ::testing::TestWithParam<Followers>
{
};

TEST_P (JfetFollowers, AChainOfAnyLengthHasItsJumpsSolvedAgain)
{
    // The chain above, and with a follower more: a group of 3n ports and a diode at each gate, 3n + 1 with one behind
    // the last source, none proven to have one root, all watched. From eight watched ports the departure check looks
    // for a move beyond the predictor's reach in the knees' pass before it reads them, two ports at a time with an odd
    // one last at nine: each jump of the input must still be found and solved again, whichever way it is read.
    const int followers = GetParam().count;
    NetlistBuilder b (2 * followers + 4, 2 * followers + 3);
    b.topology.diodes.push_back ({ saturation, emission });
    b.topology.jfets.push_back ({ false, -2.5, 0.006, 0.005, 1e-14 });
    b.add (Kind::input, 1, 0).add (Kind::supply, 2, 0, 9.0);
    int previous = 1;
    for (int k = 0; k < followers; ++k)
    {
        const int gate = 3 + 2 * k, source = gate + 1;
        b.add (Kind::resistor, previous, gate, k == 0 ? 1000.0 : 1500.0)
            .add (Kind::diode, gate, 0)
            .add (Kind::jfet, 2, gate, 0.0, source)
            .add (Kind::resistor, source, 0, 10000.0);
        previous = source;
    }
    const int output = 2 * followers + 3;
    b.add (Kind::resistor, previous, output, 1000.0).add (Kind::resistor, output, 0, 10000.0);
    if (GetParam().diodeBehind)
        b.add (Kind::diode, output, 0);
    expectOneGroupWithItsJumpsSolvedAgain (b);
}

INSTANTIATE_TEST_SUITE_P (Length, JfetFollowers,
                          ::testing::Values (Followers { "two and a diode behind", 2, true },
                                             Followers { "three", 3, false },
                                             Followers { "three and a diode behind", 3, true }),
                          CaseName {});

} // namespace
} // namespace talvik::dsp::circuit::test
