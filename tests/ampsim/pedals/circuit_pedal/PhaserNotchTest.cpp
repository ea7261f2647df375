#include "ampsim/pedals/CircuitPedal.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

// The JFET phasers with their oscillator held at DC against ngspice's small-signal response of the same
// netlist (tools/reference/circuit_pedals_ngspice_notches.py wrote the fixture).
namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

juce::var fixture()
{
    return juce::JSON::parse (
        juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("circuit").getChildFile ("pedal_phaser_notches_ngspice.json"));
}

// The record without its oscillator's parts and with the triangle node held by a supply, as the script
// builds it, behind the guitar stage.
Circuit::Topology heldAt (const juce::var& reference, const CircuitPedal& stock, double volts)
{
    CircuitPedal record = stock;
    record.topology.elements.clear();
    record.partLabels.clear();
    for (std::size_t i = 0; i < stock.topology.elements.size(); ++i)
        if (! reference["oscillator"].getArray()->contains (stock.partLabels[i]))
        {
            record.topology.elements.push_back (stock.topology.elements[i]);
            record.partLabels.push_back (stock.partLabels[i]);
        }
    Circuit::Element supply;
    supply.kind = Circuit::ElementKind::supply;
    supply.a = reference["triangle"];
    supply.value = volts;
    record.topology.elements.push_back (supply);
    record.partLabels.push_back ("VT");
    record.topology.output = reference["output"];
    return record.withGuitar();
}

// The response to a 1 mV impulse into the guitar input, less the resting output, per volt.
std::vector<double> impulseResponse (const Circuit::Topology& topology, double rate, std::span<const float> controls)
{
    constexpr std::size_t length = 1 << 15; // 0.19 s: the slowest pole, the input coupling, decays in 10 ms
    constexpr double volts = 1e-3;
    auto pulsed = std::make_unique<Circuit>(), resting = std::make_unique<Circuit>();
    std::vector<double> h (length);
    for (auto* circuit : { pulsed.get(), resting.get() })
    {
        circuit->prepare (rate, topology);
        circuit->setControls (controls);
        circuit->reset();
        EXPECT_TRUE (circuit->isValid());
        EXPECT_FALSE (circuit->startsFromPowerOn());
    }
    for (std::size_t n = 0; n < length; ++n)
    {
        const double in[1] = { n == 0 ? volts : 0.0 };
        const double zero[1] = { 0.0 };
        const double yp = pulsed->processSample (std::span<const double> (in, 1));
        const double yr = resting->processSample (std::span<const double> (zero, 1));
        h[n] = (yp - yr) / volts;
    }
    return h;
}

double magnitudeAt (const std::vector<double>& h, double hz, double rate)
{
    const auto step = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    std::complex<double> phasor (1.0, 0.0), sum;
    for (std::size_t n = 0; n < h.size(); ++n)
    {
        sum += h[n] * phasor;
        phasor *= step;
        if ((n & 1023) == 1023)
            phasor /= std::abs (phasor);
    }
    return std::abs (sum);
}

// The local minima at least 20 dB below the largest value, as the script finds them: a log grid of 500
// points per decade, each minimum refined by golden-section search, then warped from the digital to
// the analog frequency the trapezoidal rule maps it to.
std::vector<double> notches (const std::vector<double>& h, double rate)
{
    std::vector<double> grid, magnitude;
    for (double hz = 20.0; hz <= 20000.0; hz *= std::pow (10.0, 1.0 / 500.0))
    {
        grid.push_back (hz);
        magnitude.push_back (magnitudeAt (h, hz, rate));
    }
    const double largest = *std::max_element (magnitude.begin(), magnitude.end());
    std::vector<double> found;
    for (std::size_t i = 1; i + 1 < grid.size(); ++i)
    {
        if (! (magnitude[i] < magnitude[i - 1] && magnitude[i] <= magnitude[i + 1] && magnitude[i] < 0.1 * largest))
            continue;
        double low = grid[i - 1], high = grid[i + 1];
        const double ratio = (std::sqrt (5.0) - 1.0) / 2.0;
        for (int k = 0; k < 40; ++k)
        {
            const double a = high - ratio * (high - low), b = low + ratio * (high - low);
            if (magnitudeAt (h, a, rate) < magnitudeAt (h, b, rate))
                high = b;
            else
                low = a;
        }
        const double digital = 0.5 * (low + high);
        found.push_back (rate / std::numbers::pi * std::tan (std::numbers::pi * digital / rate));
    }
    return found;
}

// The largest value of the response over its median in dB, on ngspice's grid of analog frequencies (500 points
// per decade here), each read at the digital frequency the trapezoidal rule maps it to.
double resonanceDb (const std::vector<double>& h, double rate)
{
    std::vector<double> db;
    for (double hz = 20.0; hz <= 20000.0; hz *= std::pow (10.0, 1.0 / 500.0))
        db.push_back (
            20.0
            * std::log10 (magnitudeAt (h, rate / std::numbers::pi * std::atan (std::numbers::pi * hz / rate), rate)));
    const double largest = *std::max_element (db.begin(), db.end());
    std::nth_element (db.begin(), db.begin() + (std::ptrdiff_t)(db.size() / 2), db.end());
    return largest - db[db.size() / 2];
}

// Each case of the fixture with its bundled record and the held triangle voltage.
template <typename Check>
void forEachCase (const juce::var& reference, Check check)
{
    ASSERT_TRUE (reference.isObject()) << "run tools/reference/circuit_pedals_ngspice_notches.py";
    ASSERT_NE (reference["cases"].getArray(), nullptr);
    const auto records = CircuitPedal::loadBundled();
    for (const auto& entry : *reference["cases"].getArray())
    {
        const auto id = entry["id"].toString();
        const auto found = std::find_if (records.begin(), records.end(), [&] (const auto& r) { return r.id == id; });
        ASSERT_NE (found, records.end()) << id;
        check (entry, *found, (double)entry["triangleVolts"]);
    }
}

std::vector<float> controlsOf (const juce::var& reference)
{
    std::vector<float> controls;
    if (const auto* values = reference["controls"].getArray())
        for (const auto& c : *values)
            controls.push_back ((float)(double)c);
    return controls;
}

// Notches within 2 %: ngspice's are the parabola vertex of a grid of 0.06 % steps, the solver's a
// golden-section minimum of its exact response, so what is left is the circuit: a JFET channel 2 %
// off in conductance moves a notch by about 2 %.
TEST (PhaserNotches, MatchNgspiceWithTheOscillatorHeld)
{
    const auto reference = fixture();
    const double rate = reference["rate"];
    const auto controls = controlsOf (reference);
    forEachCase (reference,
                 [&] (const juce::var& entry, const CircuitPedal& record, double volts)
                 {
                     const auto id = record.id;
                     const auto topology = heldAt (reference, record, volts);

                     Circuit circuit;
                     circuit.prepare (rate, topology);
                     circuit.setControls (controls);
                     circuit.reset();
                     const double gate = entry["gateVolts"];
                     EXPECT_NEAR (circuit.getOperatingPoint (reference["gate"]), gate, 1e-4 * gate)
                         << id << " at " << volts;
                     // A drain's only DC path is its channel (the gate junction is reverse biased): it rests at its
                     // source.
                     for (const auto& e : topology.elements)
                         if (e.kind == Circuit::ElementKind::jfet)
                         {
                             const double source = circuit.getOperatingPoint (e.c);
                             EXPECT_NEAR (circuit.getOperatingPoint (e.a), source, 1e-4 * source)
                                 << id << " at " << volts;
                         }

                     const auto solver = notches (impulseResponse (topology, rate, controls), rate);
                     const auto* expected = entry["notchesHz"].getArray();
                     std::cout << id << " triangle " << volts << " V, gate " << gate << " V:";
                     for (std::size_t k = 0; k < solver.size(); ++k)
                         std::cout << " " << solver[k] << " Hz (ngspice "
                                   << (k < (std::size_t)expected->size() ? (double)(*expected)[(int)k] : 0.0) << ")";
                     std::cout << "\n";
                     ASSERT_EQ (solver.size(), (std::size_t)expected->size()) << id << " at " << volts;
                     for (std::size_t k = 0; k < solver.size(); ++k)
                     {
                         const double hz = (*expected)[(int)k];
                         EXPECT_NEAR (solver[k], hz, 0.02 * hz) << id << " at " << volts << " V, notch " << k;
                     }
                 });
}

// Phase-block's R12 feeds the last stage back into the base of its input follower, where R13 brings the guitar.
// Where the four stages pass in phase (H = 1) the loop gain b = (R13 || R1) / (R12 + R13 || R1) = 0.49 lifts the
// response by 1 / (1 - b) = +5.9 dB; where they are in quadrature (H = +-j) it changes it by 1 / |1 - jb| = -1 dB.
// So the block's peaks stand up to 6.9 dB further above the rest of the sweep than the script's, which lacks R12.
// The median of a sweep on a log grid lies between the quadrature points and the peaks' shoulders, and the guitar's
// source impedance in series with R13 raises b towards the top, so ngspice finds 2.6 to 4.5 dB; with R12 fed into
// a node of near zero impedance the two were alike (0 dB). Hence 2 dB. Each resonance also matches ngspice's
// within 0.1 dB: the grids differ in density, 500 against 4000 points per decade, which moves a broad peak's top
// and the median by hundredths of a dB; the rest is the 2 % that separates the notches.
TEST (PhaserNotches, FeedbackLiftsTheBlockPhasersPeaks)
{
    const auto reference = fixture();
    const double rate = reference["rate"];
    const auto controls = controlsOf (reference);
    std::map<double, std::map<juce::String, double>> resonance; // by triangle voltage and record
    forEachCase (reference,
                 [&] (const juce::var& entry, const CircuitPedal& record, double volts)
                 {
                     const auto id = record.id;
                     const double db = resonanceDb (impulseResponse (heldAt (reference, record, volts), rate, controls),
                                                    rate);
                     std::cout << id << " triangle " << volts << " V: resonance " << db << " dB (ngspice "
                               << (double)entry["resonanceDb"] << " dB)\n";
                     EXPECT_NEAR (db, (double)entry["resonanceDb"], 0.1) << id << " at " << volts << " V";
                     resonance[volts][id] = db;
                 });
    ASSERT_FALSE (resonance.empty());
    for (const auto& [volts, byRecord] : resonance)
    {
        ASSERT_EQ (byRecord.size(), 2u) << "both phasers at " << volts << " V";
        EXPECT_GT (byRecord.at ("phase-block"), byRecord.at ("phase-script") + 2.0) << "at " << volts << " V";
    }
}

} // namespace
} // namespace talvik::ampsim
