// Prints a hash of what every circuit pedal engine plays, so that a change meant only to make
// engines cheaper to build can be shown to leave every output bit for bit as it was: run it before
// and after and compare the lines. Per record and oversampling factor it builds an engine at two
// knob settings, renders a plucked phrase, turns the knobs mid-phrase and switches models, and
// hashes the samples and the main circuit's operating point. Given a folder, it also writes each
// record's samples there (raw 32-bit floats, <id>_x<factor>.f32), so that a change meant to alter the
// output only by rounding can be measured against the samples from before it ("-" for none). Given a
// record id as well (and a quality, 0 Eco to 3 Render), it plays that record alone: a fixed workload for
// an instruction count under callgrind.

#include "ampsim/pedals/CircuitPedalModule.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace talvik::ampsim;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

struct Hash
{
    std::uint64_t value = 1469598103934665603ull;

    void add (std::uint64_t bits)
    {
        for (int i = 0; i < 8; ++i)
        {
            value ^= (bits >> (8 * i)) & 0xffu;
            value *= 1099511628211ull;
        }
    }
    void add (float x) { add (static_cast<std::uint64_t> (std::bit_cast<std::uint32_t> (x))); }
    void add (double x) { add (std::bit_cast<std::uint64_t> (x)); }
};

std::vector<float> phrase (std::size_t length)
{
    std::vector<float> out;
    unsigned seed = 7;
    for (const double hz : { 82.4, 196.0, 329.6 })
    {
        const auto period = static_cast<std::size_t> (std::round (rate / hz));
        std::vector<float> ring (period);
        for (auto& v : ring)
        {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float> (0.5 * ((seed >> 8) / double (1u << 24) * 2.0 - 1.0));
        }
        for (std::size_t i = 0, p = 0; i < length / 3; ++i)
        {
            const auto next = (p + 1) % period;
            out.push_back (ring[p]);
            ring[p] = 0.498f * (ring[p] + ring[next]);
            p = next;
        }
    }
    return out;
}

void render (CircuitPedalEngine& engine, int model, const CircuitControls& controls, const float* source,
             std::size_t length, Hash& hash, std::vector<float>& played)
{
    std::vector<float> block (blockSize);
    for (std::size_t start = 0; start + blockSize <= length; start += blockSize)
    {
        std::copy_n (source + start, blockSize, block.begin());
        engine.render (block, model, controls);
        for (const float x : block)
            hash.add (x);
        played.insert (played.end(), block.begin(), block.end());
    }
}
} // namespace

int main (int argc, char** argv)
{
    const std::string dumpFolder = argc > 1 && std::string (argv[1]) != "-" ? argv[1] : "";
    const std::string onlyRecord = argc > 2 ? argv[2] : "";
    const int onlyQuality = argc > 3 ? std::atoi (argv[3]) : -1;
    const auto input = phrase (static_cast<std::size_t> (rate * 0.3));
    const CircuitControls first { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    const CircuitControls second { 0.9f, 0.2f, 0.7f, 0.1f, 1.0f, 0.6f };

    for (const auto& setup : CircuitPedalModule::familySetups())
    {
        const CircuitPedalModule module (setup(), 0);
        const auto& records = module.getModels();
        const int count = static_cast<int> (records.size());
        for (int quality = 0; quality < 4; ++quality)
        {
            if (onlyQuality >= 0 && quality != onlyQuality)
                continue;
            const int factor = CircuitPedalModule::oversamplingFor (module.getSetup().rateFactor, quality, rate);
            for (int m = 0; m < count; ++m)
            {
                if (! onlyRecord.empty() && records[static_cast<std::size_t> (m)].id.toStdString() != onlyRecord)
                    continue;
                Hash hash;
                std::vector<float> played;
                for (const auto& controls : { first, second })
                {
                    CircuitPedalEngine::Settings settings;
                    settings.sampleRate = rate;
                    settings.maximumBlockSize = blockSize;
                    settings.oversamplingFactor = factor;
                    settings.controls = controls;
                    settings.selectedModel = m;
                    auto engine = CircuitPedalEngine::build (records, records, settings);
                    const auto& main = *engine->models[static_cast<std::size_t> (m)].main;
                    for (int node = 0; node < main.getTopology().nodes; ++node)
                        hash.add (main.getOperatingPoint (node));
                    const std::size_t half = input.size() / 2;
                    render (*engine, m, controls, input.data(), half, hash, played);
                    render (*engine, m, controls == first ? second : first, input.data() + half, half, hash, played);
                    // Away and back: the model switch resets the model on the audio thread.
                    render (*engine, (m + 1) % count, controls, input.data(), 4 * blockSize, hash, played);
                    render (*engine, m, controls, input.data(), 8 * blockSize, hash, played);
                    engine->reset (m, second);
                    render (*engine, m, second, input.data(), 8 * blockSize, hash, played);
                }
                const auto id = records[static_cast<std::size_t> (m)].id;
                std::printf ("%s x%d %016llx\n", id.toRawUTF8(), factor, static_cast<unsigned long long> (hash.value));
                if (! dumpFolder.empty())
                {
                    std::ofstream file (dumpFolder + "/" + id.toStdString() + "_x" + std::to_string (factor) + ".f32",
                                        std::ios::binary);
                    file.write (reinterpret_cast<const char*> (played.data()),
                                static_cast<std::streamsize> (played.size() * sizeof (float)));
                }
            }
        }
    }
    return 0;
}
