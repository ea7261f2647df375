/*
 * Translates a solver topology into the text of an ngspice deck, with the control positions and
 * the first input's signal worked in. write goes through the elements in order, then adds the
 * model cards for diodes, transistors and jfets, then the commands that print the operating point
 * and, given an input signal, run a transient. Laws without a plain SPICE part become behavioural
 * current sources, whose formulas the helpers assemble as text.
 */
#include "tools/circuit-run/SpiceDeck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <sstream>

namespace talvik::tools
{

namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

std::string number (double v)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%.12g", v);
    return text;
}

// Replaces each "{}" of the pattern by the next argument.
template <typename... Args>
std::string format (const char* pattern, const Args&... args)
{
    // An inserted value is not scanned again, so braces inside it stay as they are. The counts
    // must match: a surplus argument lands at the end of the text, and a spare placeholder stays
    // in it.
    std::ostringstream out;
    const char* p = pattern;
    auto next = [&] (const auto& value)
    {
        while (*p != 0 && ! (p[0] == '{' && p[1] == '}'))
            out << *p++;
        out << value;
        if (*p != 0)
            p += 2;
    };
    (next (args), ...);
    out << p;
    return out.str();
}

// Turns an element's control into a share of its value, from 0 to 1. A control that is missing or
// not finite counts as 0.5. At 0.5 the audio taper gives (9 - 1) / 80 = 0.1, the reverse audio
// taper 0.9, and a toggle 1, since only positions below 0.5 switch it off.
double setting (const Circuit::Element& e, std::span<const float> controls)
{
    float x = e.control >= 0 && e.control < (int)controls.size() && e.control < 6 ? controls[(size_t)e.control] : 0.5f;
    if (! std::isfinite (x))
        x = 0.5f;
    const float c = std::clamp (x, 0.0f, 1.0f);
    switch (e.taper)
    {
        case Circuit::Taper::audio: return (std::pow (81.0f, c) - 1.0f) / 80.0f;
        case Circuit::Taper::reverseAudio: return 1.0f - (std::pow (81.0f, 1.0f - c) - 1.0f) / 80.0f;
        case Circuit::Taper::toggle: return x < 0.5f ? 0.0 : 1.0;
        case Circuit::Taper::linear: break;
    }
    return c;
}

// A soft clamp, written as a current from the node to ground. Well between the rails both terms
// vanish; well past a rail the logarithm becomes a straight line of 0.005 / 0.05 = 0.1 A per volt,
// like 10 Ohm to that rail. Exactly at the high rail it already draws 0.005 * ln 2, about 3.5 mA.
std::string railClamp (const std::string& name, const std::string& node, double high, double low)
{
    return format ("{} {} 0 I=0.005*ln(1+exp((V({})-{})/0.05))-0.005*ln(1+exp(({}-V({}))/0.05))\n", name, node, node,
                   number (high), number (low), node);
}
// The law of photocellOhms (straight lines in log-log coordinates between the curve's points, capped at the
// dark resistance) as an ngspice expression of the light, here the LED's current.
std::string photocellOhmsExpression (const dsp::circuit::PhotocellModel& m, const std::string& light)
{
    const auto dark = number (m.darkOhms);
    const auto& curve = m.curve;
    if (curve.size() < 2)
        return dark;
    auto segment = [&] (size_t j)
    {
        const auto [x0, y0] = curve[j];
        const auto [x1, y1] = curve[j + 1];
        // The slope in log-log terms: points at 1 mA, 1000 Ohm and 10 mA, 100 Ohm give ln 0.1 / ln
        // 10 = -1, so the resistance halves as the light doubles. The coordinates must be
        // positive, and x0 and x1 distinct.
        const double exponent = std::log (y1 / y0) / std::log (x1 / x0);
        return format ("min({}*exp({}*ln(({})/{})),{})", number (y0), number (exponent), light, number (x0), dark);
    };
    // Built from the inside out: the last segment is the fallback, and each earlier one is wrapped
    // around it with its upper end as the test, so the first segment is tested first. Light below
    // the first point continues that segment up to the dark limit.
    std::string expression = segment (curve.size() - 2);
    for (size_t j = curve.size() - 2; j-- > 0;)
        expression = format ("(({}) <= {} ? {} : {})", light, number (curve[j + 1].first), segment (j), expression);
    return format ("(({}) <= 0 ? {} : (({}) >= {} ? {} : {}))", light, dark, light, number (curve.back().first),
                   number (curve.back().second), expression);
}

// A photocell lit by the current of its LED (the diode at position `source` among the diodes), as the
// solver lights it once the LED settles: at the operating point the resistance of the operating point's
// LED current, solved together with the rest of the circuit. The deck has no lag: a transient sees the
// photocell follow its LED at once.
std::string photocell (const Circuit::Topology& topology, const Circuit::Element& e, const std::string& name,
                       const std::string& a, const std::string& b, const std::function<std::string (int)>& node)
{
    if (e.model < 0 || e.model >= (int)topology.photocells.size())
        return format ("* photocell {} without a model, at 10 MOhm\nRPH{} {} {} 1e7\n", name, name, a, b);
    const auto& m = topology.photocells[(size_t)e.model];
    const Circuit::Element* led = nullptr;
    int seen = 0;
    for (const auto& other : topology.elements)
        if (other.kind == Circuit::ElementKind::diode && seen++ == m.source)
        {
            led = &other;
            break;
        }
    if (led == nullptr || led->model < 0 || led->model >= (int)topology.diodes.size())
        return format ("* photocell {} without its LED, dark\nRPH{} {} {} {}\n", name, name, a, b, number (m.darkOhms));
    const auto& diode = topology.diodes[(size_t)led->model];
    const auto light = format ("{}*(exp(V({},{})/{})-1)", number (diode.is), node (led->a), node (led->b),
                               number (diode.emission * Circuit::thermalVoltage));
    return format ("* photocell {} lit by its LED\nBPH{} {} {} I=V({},{})/{}\n", name, name, a, b, a, b,
                   photocellOhmsExpression (m, light));
}
} // namespace

std::string SpiceDeck::write (const Circuit::Topology& topology) const
{
    constexpr double vt = Circuit::thermalVoltage;
    // 26.85 degrees Celsius is 300 K, where kT/q is about 25.85 mV. With temp and tnom equal,
    // ngspice uses the model values without rescaling them for temperature.
    std::string deck = "* Pellaro circuit-run netlist\n.options temp=26.85 tnom=26.85 method=trap\n";
    const std::function<std::string (int)> node = [&topology] (int n)
    { return n >= 1 && n < topology.nodes ? std::to_string (n) : std::string ("0"); };
    // Holds a resistor at 1 Ohm or more, so a pot at its end stop does not put a zero resistance
    // in the deck.
    auto resistor = [] (double ohms) { return number (std::max (ohms, 1.0)); };

    int inputIndex = 0;
    for (size_t k = 0; k < topology.elements.size(); ++k)
    {
        const auto& e = topology.elements[k];
        const auto a = node (e.a), b = node (e.b), c = node (e.c), d = node (e.d);
        const auto name = std::to_string (k);

        switch (e.kind)
        {
            case Circuit::ElementKind::resistor:
                deck += format ("R{} {} {} {}\n", name, a, b, resistor (e.value));
                break;
            case Circuit::ElementKind::capacitor:
                deck += format ("C{} {} {} {}\n", name, a, b, number (e.value));
                break;
            case Circuit::ElementKind::inductor:
                // A tiny series resistance keeps the operating point solvable.
                deck += format ("L{} {} nl{} {}\nRL{} nl{} {} 1e-6\n", name, a, name, number (e.value), name, name, b);
                break;
            case Circuit::ElementKind::pot:
            {
                // t is the share between the wiper c and b: a 100 kOhm pot at 0.25 becomes 75 kOhm
                // from a to c and 25 kOhm from c to b.
                const double t = setting (e, controls);
                deck += format ("RPA{} {} {} {}\nRPB{} {} {} {}\n", name, a, c, resistor ((1.0 - t) * e.value), name, c,
                                b, resistor (t * e.value));
                break;
            }
            case Circuit::ElementKind::variableResistor:
                deck += format ("RV{} {} {} {}\n", name, a, b, resistor (setting (e, controls) * e.value));
                break;
            case Circuit::ElementKind::input:
            {
                // Inputs are numbered among themselves, not by element index, and those past the
                // end of dcInputs rest at 0 V. Only input 0 carries the signal, one PWL point per
                // sample.
                const double level = inputIndex < (int)dcInputs.size() ? dcInputs[(size_t)inputIndex] : 0.0;
                deck += format ("VIN{} {} {} DC {}", inputIndex, a, b, number (level));
                if (inputIndex == 0 && ! firstInput.empty())
                {
                    deck += " PWL(";
                    for (size_t i = 0; i < firstInput.size(); ++i)
                        deck += format ("{}{} {}", i == 0 ? "" : " ", number ((double)i / sampleRate),
                                        number (firstInput[i]));
                    deck += ")";
                }
                deck += "\n";
                ++inputIndex;
                break;
            }
            case Circuit::ElementKind::supply:
                deck += format ("VS{} {} {} DC {}\n", name, a, b, number (e.value));
                break;
            case Circuit::ElementKind::diode: deck += format ("D{} {} {} DM{}\n", name, a, b, e.model); break;
            case Circuit::ElementKind::bjt:
            {
                deck += format ("Q{} {} {} {} QM{}\n", name, a, b, c, e.model);
                if (e.model >= 0 && e.model < (int)topology.transistors.size())
                {
                    const auto& m = topology.transistors[(size_t)e.model];
                    if (m.leakage != 0.0)
                    {
                        const double p = m.pnp ? -1.0 : 1.0;
                        // The leakage between base and collector: zero without voltage, near
                        // linear for small voltages, then levelling off at m.leakage.
                        deck += format ("BLK{} {} {} I={}*tanh({}*V({},{})/{})\n", name, b, a, number (p * m.leakage),
                                        number (p), b, a, number (2.0 * m.emission * vt));
                    }
                }
                break;
            }
            case Circuit::ElementKind::jfet: deck += format ("J{} {} {} {} JM{}\n", name, a, b, c, e.model); break;
            case Circuit::ElementKind::opamp:
            {
                if (e.model < 0 || e.model >= (int)topology.opAmps.size())
                    break;
                const auto& m = topology.opAmps[(size_t)e.model];
                const auto n = "nop" + name;
                // A 1 mS input stage charging a capacitance C reaches unity gain at 0.001 / (2 pi
                // C), so 1 MHz asks for about 159 pF. A slew rate of 0.5 V per microsecond then
                // limits the stage to 5e5 * 159e-12, about 80 uA. Without a bandwidth there is no
                // capacitor and so no slew limit either.
                const double capacitance = m.bandwidthHz > 0.0 ? 0.001 / (2.0 * std::numbers::pi * m.bandwidthHz) : 0.0;
                const double limit = capacitance > 0.0 && m.slewRate > 0.0 ? m.slewRate * capacitance : 0.0;
                if (limit > 0.0)
                    deck += format ("BG{} 0 {} I={}*tanh(0.001*V({},{})/{})\n", name, n, number (limit), a, b,
                                    number (limit));
                else
                    deck += format ("G{} 0 {} {} {} 1m\n", name, n, a, b);
                // The load that sets the gain at DC: 1 mS into gain * 1000 Ohm, so a gain of
                // 100000 needs 100 MOhm.
                deck += format ("RO{} {} 0 {}\n", name, n, number (m.gain / 0.001));
                if (capacitance > 0.0)
                    deck += format ("CO{} {} 0 {}\n", name, n, number (capacitance));
                deck += format ("E{} {} 0 {} 0 1\n", name, c, n);
                if (m.limitToRails)
                    deck += railClamp ("BRL" + name, n, m.railHigh, m.railLow);
                break;
            }
            case Circuit::ElementKind::photoresistor: deck += photocell (topology, e, name, a, b, node); break;
            case Circuit::ElementKind::ota:
            {
                if (e.model < 0 || e.model >= (int)topology.otas.size())
                    break;
                const auto& m = topology.otas[(size_t)e.model];
                if (m.externalBias)
                {
                    // The bias that the pedal's control or rectifier feeds from outside, as a current source; the
                    // output's law reads it as the volts it drops across 1 Ohm.
                    deck += format ("IOB{} 0 nob{} DC {}\nROB{} nob{} 0 1\n", name, name, number (std::max (bias, 0.0)),
                                    name, name);
                    if (m.cellOhms > 0.0 && m.cellAmps > 0.0)
                        deck += format ("BOO{} 0 {} I={}*V(nob{})*V({},{})\n", name, c,
                                        number (2.0 / (m.cellOhms * m.cellAmps)), name, a, b);
                    else
                        deck += format ("BOO{} 0 {} I=V(nob{})*tanh(V({},{})/{})\n", name, c, name, a, b,
                                        number (2.0 * vt));
                }
                else
                {
                    // The bias junction's current as text, used twice: as the current drawn from d
                    // and as the scale of the output. The output takes its maximum with 0, so a
                    // reverse-biased junction does not invert the stage.
                    const auto iabc = format ("({}*(exp(V({})/{})-1))", number (m.biasIs), d,
                                              number (m.biasEmission * vt));
                    deck += format ("BOB{} {} 0 I={}\n", name, d, iabc);
                    deck += format ("BOO{} 0 {} I=max({},0)*tanh(V({},{})/{})\n", name, c, iabc, a, b,
                                    number (2.0 * vt));
                }
                if (m.limitToRails)
                    deck += railClamp ("BRL" + name, c, m.railHigh, m.railLow);
                break;
            }
            case Circuit::ElementKind::opampStage:
            case Circuit::ElementKind::unitSource:
            case Circuit::ElementKind::railLimiter: break;
        }
    }

    for (size_t i = 0; i < topology.diodes.size(); ++i)
        deck += format (".model DM{} D(IS={} N={} RS=0 CJO=0)\n", i, number (topology.diodes[i].is),
                        number (topology.diodes[i].emission));
    for (size_t i = 0; i < topology.transistors.size(); ++i)
    {
        const auto& m = topology.transistors[i];
        deck += format (".model QM{} {}(IS={} BF={} BR={} NF={} NR={})\n", i, m.pnp ? "PNP" : "NPN", number (m.is),
                        number (m.betaF), number (m.betaR), number (m.emission), number (m.emission));
    }
    for (size_t i = 0; i < topology.jfets.size(); ++i)
    {
        const auto& m = topology.jfets[i];
        // With no gate voltage SPICE's square law gives BETA * VTO^2, which must equal idss: 2 mA
        // at a 2 V pinch-off gives 0.0005. VTO is written negative for both polarities, SPICE's
        // sign for a depletion device.
        const double beta = m.pinchOff != 0.0 ? m.idss / (m.pinchOff * m.pinchOff) : 0.0;
        deck += format (".model JM{} {}(VTO={} BETA={} LAMBDA={} IS={})\n", i, m.pChannel ? "PJF" : "NJF",
                        number (-std::abs (m.pinchOff)), number (beta), number (m.lambda),
                        number (std::max (m.gateSaturation, 0.0)));
    }

    const auto output = node (topology.output);
    deck += ".control\nset numdgt=12\nop\nprint all\n";
    if (! firstInput.empty())
    {
        const double step = 1.0 / sampleRate;
        // The stop time is that of the last sample: 480 samples at 48 kHz end at 479 / 48000,
        // about 9.98 ms. The final number caps the simulator's step at one sample, and linearize
        // puts the result back on that even grid before it is written.
        deck += format ("tran {} {} 0 {}\nlinearize v({})\nwrdata {} v({})\n", number (step),
                        number ((double)(firstInput.size() - 1) * step), number (step), output, outputFile, output);
    }
    deck += ".endc\n.end\n";
    return deck;
}

} // namespace talvik::tools
