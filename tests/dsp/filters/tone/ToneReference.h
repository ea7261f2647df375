/*
 * Reads line-oriented fixtures in which the first word is a tag that selects the record and the
 * remaining words fill its fields in order. Nesting comes from line order alone: a loader appends
 * each child record to the parent opened last, and skips lines with other tags, blank ones
 * included. For the digital comparison, impulseResponse records a filter's output and
 * dtftMagnitudeDb evaluates it at the frequency warpedDigitalHz gives for an analog point.
 */
#pragma once

// Readers for the ngspice and exact-analysis fixtures written by
// tools/reference/tone_filters_reference.py, and a second way to get a filter's digital
// response (the DTFT of its impulse response).

#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvik::dsp::filters::testing
{

struct AcPoint
{
    double hz = 0.0;
    double db = 0.0;
};

struct StackCoefficients
{
    std::string preset;
    double bass = 0.0, mid = 0.0, treble = 0.0;
    // The fixture supplies b1 to b3 and a1 to a3; b0 and a0 keep their ToneStackAnalog defaults.
    ToneStackAnalog analog;
};

struct StackSweep
{
    std::string preset;
    double bass = 0.0, mid = 0.0, treble = 0.0;
    std::vector<AcPoint> points;
};

struct NetworkSweep
{
    // Indexed by an element's control number; a controls line lists all four, whether or not the
    // network uses them.
    std::array<float, 4> controls {};
    std::vector<AcPoint> points;
};

struct NetworkReference
{
    std::string name;
    PassiveNetwork::Topology topology;
    std::vector<NetworkSweep> sweeps;
};

struct ToneStackReference
{
    std::vector<StackCoefficients> coefficients;
    std::vector<StackSweep> sweeps;
};

inline std::ifstream openFixture (const std::string& name)
{
    std::ifstream in (std::string (PELLARO_TEST_DATA_DIR) + "/filters/" + name);
    // An unopened stream would read as an empty file, and tests that loop over the records would
    // then pass without checking anything.
    if (! in)
        throw std::runtime_error ("missing fixture " + name);
    return in;
}

inline ToneStackComponents presetNamed (const std::string& name)
{
    if (name == "tweed")
        return ToneStackComponents::tweed();
    if (name == "british")
        return ToneStackComponents::british();
    if (name == "classA")
        return ToneStackComponents::classA();
    if (name == "boutique")
        return ToneStackComponents::boutique();
    throw std::runtime_error ("unknown preset " + name);
}

inline ToneStackReference loadToneStackReference()
{
    auto in = openFixture ("tone_stack_reference.txt");
    ToneStackReference ref;
    for (std::string line; std::getline (in, line);)
    {
        std::istringstream words (line);
        std::string tag;
        words >> tag;
        if (tag == "coefficients")
        {
            StackCoefficients c;
            auto& h = c.analog;
            words >> c.preset >> c.bass >> c.mid >> c.treble >> h.b1 >> h.b2 >> h.b3 >> h.a1 >> h.a2 >> h.a3;
            ref.coefficients.push_back (c);
        }
        else if (tag == "stack")
        {
            StackSweep s;
            words >> s.preset >> s.bass >> s.mid >> s.treble;
            ref.sweeps.push_back (s);
        }
        else if (tag == "point")
        {
            AcPoint p;
            words >> p.hz >> p.db;
            // A stack line must precede the first point line, because back() on an empty vector is
            // undefined.
            ref.sweeps.back().points.push_back (p);
        }
    }
    return ref;
}

inline std::vector<NetworkReference> loadNetworkReference()
{
    auto in = openFixture ("passive_network_reference.txt");
    std::vector<NetworkReference> networks;
    for (std::string line; std::getline (in, line);)
    {
        std::istringstream words (line);
        std::string tag;
        words >> tag;
        if (tag == "network")
        {
            NetworkReference n;
            words >> n.name >> n.topology.nodes >> n.topology.input >> n.topology.output;
            // Stored with no elements or sweeps yet; the lines that follow fill it in through
            // back().
            networks.push_back (n);
        }
        else if (tag == "element")
        {
            PassiveElement e;
            words >> e.kind >> e.from >> e.to >> e.wiper >> e.value >> e.control >> e.taper;
            networks.back().topology.elements.push_back (e);
        }
        else if (tag == "controls")
        {
            NetworkSweep s;
            for (auto& c : s.controls)
                words >> c;
            networks.back().sweeps.push_back (s);
        }
        else if (tag == "point")
        {
            AcPoint p;
            words >> p.hz >> p.db;
            // Needs both a network line and a controls line above it, since the point goes to the
            // newest sweep of the newest network.
            networks.back().sweeps.back().points.push_back (p);
        }
    }
    return networks;
}

// The bilinear transform without prewarping maps the analog frequency fa to the digital
// frequency fd with 2·pi·fa = 2·fs·tan(pi·fd/fs).
inline double warpedDigitalHz (double analogHz, double sampleRate)
{
    // At 48 kHz an analog 15 kHz lands near 11.86 kHz; the arctangent keeps every finite analog
    // frequency below half the sample rate.
    return sampleRate / std::numbers::pi * std::atan (std::numbers::pi * analogHz / sampleRate);
}

// Impulse response of a filter with a float processSample, long enough for the slowest pole
// of these networks (time constants up to about 0.25 s) to decay below float resolution.
template <typename Filter>
std::vector<double> impulseResponse (Filter& filter, double sampleRate, double seconds = 6.0)
{
    // The default 6 s is 288000 samples at 48 kHz and 24 time constants of 0.25 s, leaving about
    // 4e-11 of the slowest decay.
    std::vector<double> h (static_cast<size_t> (sampleRate * seconds));
    // Callers reuse one filter across sweeps, so state left from the previous setting would
    // otherwise add to this response.
    filter.reset();
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = filter.processSample (i == 0 ? 1.0f : 0.0f);
    return h;
}

inline double dtftMagnitudeDb (const std::vector<double>& h, double hz, double sampleRate)
{
    // Rotating phasor, renormalised now and then so that its modulus stays 1.
    const auto step = std::polar (1.0, -2.0 * std::numbers::pi * hz / sampleRate);
    std::complex<double> phasor (1.0, 0.0), sum;
    for (size_t n = 0; n < h.size(); ++n)
    {
        sum += h[n] * phasor;
        phasor *= step;
        if ((n & 1023) == 1023)
            phasor /= std::abs (phasor);
    }
    // There is no floor here: an all-zero response gives minus infinity.
    return 20.0 * std::log10 (std::abs (sum));
}

} // namespace talvik::dsp::filters::testing
