/*
 * Plays a sine block by block through an amp or a whole rig and passes the settled end of what
 * comes out to AliasingMeter. measureDb owns the signal and the measurement. designDb and presetDb
 * each build a new chain, set its parameters, prepare it and only then hand over a callback that
 * overwrites every block in place. print walks the bundled designs and the factory presets and
 * flushes each row once its figures are known.
 */
#include "tools/amp-aliasing/AliasingTable.h"

#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/PowerStageBackends.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "plugins/ParameterStateHost.h"
#include "tools/amp-aliasing/AliasingMeter.h"

#include <cmath>
#include <iomanip>
#include <numbers>

namespace talvik::tools
{
namespace
{
constexpr int blockSize = 512;
constexpr int settleSamples = 48000;
constexpr int measuredSamples = 9600;

// Takes the value in the parameter's own units and converts it, because the host call expects 0 to
// 1. An id that the state does not hold is passed over silently.
void setParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::AudioProcessorValueTreeState::ParameterLayout layoutFor (ampsim::AmpModule& amp)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    amp.addParameters (layout);
    return layout;
}

// Devices whose own sound is no nonlinearity of the rig: modulation and time effects.
bool isTimeEffect (const juce::String& id)
{
    // The kind is matched as a prefix and the ending separately, so an id such as "delay2.bypass"
    // counts as well as "delay.bypass", while "delay.mix" does not.
    for (const auto* kind : { "chorus", "phaser", "flanger", "delay", "reverb" })
        if (id.startsWith (kind) && id.endsWith (".bypass"))
            return true;
    return false;
}
} // namespace

double AliasingTable::measureDb (const std::function<void (std::span<float>)>& process)
{
    // At 48000 Hz a 2500 Hz tone first closes after 96 samples, which hold 5 cycles. 100 repeats
    // of that give 9600 samples and 500 whole cycles, so the length comes out equal to
    // measuredSamples.
    const int length = AliasingMeter::lengthFor (rate, toneHz, measuredSamples);
    const double amplitude = std::pow (10.0, toneDbfs / 20.0);
    std::vector<float> signal (std::size_t (settleSamples + length));
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = float (amplitude * std::sin (2.0 * std::numbers::pi * toneHz * double (i) / rate));
    // The 57600 samples make 112 full blocks and one of 256, so a callback must accept a block
    // shorter than blockSize. What it leaves in the span is what gets measured.
    for (std::size_t start = 0; start < signal.size(); start += blockSize)
        process (std::span<float> (signal).subspan (start, std::min<std::size_t> (blockSize, signal.size() - start)));
    return AliasingMeter::measure (std::span<const float> (signal).subspan (settleSamples), rate, toneHz).ratioDb();
}

double AliasingTable::designDb (int model, int channel, int quality, int backend)
{
    ampsim::AmpModule amp (0);
    plugins::ParameterStateHost host (layoutFor (amp));
    amp.attach (host.state);
    setParameter (host.state, "amp.model", float (model));
    setParameter (host.state, "amp.channel", float (channel));
    setParameter (host.state, "amp.gain", 10.0f);
    setParameter (host.state, "amp.powerEngine", float (backend));
    // Quality 3 shares the parameter value 2 with High and differs only in the non-realtime flag
    // set next.
    setParameter (host.state, ampsim::qualityParameterId(), float (std::min (quality, 2)));
    amp.setNonRealtime (quality == 3);
    amp.prepare (rate, blockSize);
    return measureDb (
        [&] (std::span<float> block)
        {
            float* channels[] = { block.data() };
            amp.process (juce::dsp::AudioBlock<float> (channels, 1, block.size()));
        });
}

double AliasingTable::presetDb (int preset, int quality)
{
    ampsim::AmpSimProcessor processor;
    auto& state = processor.getParameterState();
    // An index that does not load gives NaN, which print would show in the row instead of a level.
    if (! processor.getPresetManager().load (preset))
        return std::nan ("");
    // Quality and bypasses are set after the load, so that the preset's own values cannot replace
    // them.
    setParameter (state, ampsim::qualityParameterId(), float (std::min (quality, 2)));
    processor.setNonRealtime (quality == 3);
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && isTimeEffect (ranged->getParameterID()))
            ranged->setValueNotifyingHost (1.0f);

    processor.prepareToPlay (rate, blockSize);
    // As the host's timer would: the amps learn their cabinets' loads and the cabinets the amps'
    // output impedance; each new cabinet render is awaited so that the run does not depend on
    // the renderer thread's timing.
    const auto tick = [&]
    {
        processor.timerCallback();
        (void)processor.waitForCabinets (60000);
    };
    tick();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int sinceTick = 0;
    return measureDb (
        [&] (std::span<float> block)
        {
            const int count = int (block.size());
            // The last argument keeps the existing allocation when the final, shorter block
            // arrives. Both channels get the same mono signal, and only the left one is read back.
            buffer.setSize (2, count, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, block.data(), count);
            processor.processBlock (buffer, midi);
            std::copy_n (buffer.getReadPointer (0), count, block.data());
            // Counted in whole blocks: 10 blocks of 512 make 5120, the first total to reach 4800,
            // so a tick comes every 5120 samples, between blocks and never inside one.
            if ((sinceTick += count) >= 4800)
            {
                sinceTick = 0;
                tick();
            }
        });
}

void AliasingTable::print (std::ostream& out, const juce::String& filter, int backend, bool designs, bool presets)
{
    out << std::fixed << std::setprecision (1);
    if (designs)
    {
        out << "design/channel (full gain, Standard, " << ampsim::PowerStageBackends::all()[std::size_t (backend)].id
            << ")\tdB\n";
        const auto models = ampsim::AmpModel::loadBundled();
        for (std::size_t m = 0; m < models.size(); ++m)
            for (std::size_t c = 0; c < models[m].channels.size(); ++c)
            {
                const auto name = models[m].id + "/" + models[m].channels[c].name;
                if (name.containsIgnoreCase (filter))
                    out << name << "\t" << designDb (int (m), int (c), 1, backend) << "\n" << std::flush;
            }
    }
    if (presets)
    {
        out << "preset (with its cabinet)\tStandard dB\tHigh dB\n";
        ampsim::AmpSimProcessor processor;
        const auto& list = processor.getPresetManager().getPresets();
        // The index counts through the full list, not just the rows kept, because presetDb loads
        // by that position in a processor of its own.
        for (std::size_t p = 0; p < list.size(); ++p)
            if (list[p].factory && list[p].name.containsIgnoreCase (filter))
                out << list[p].name << "\t" << presetDb (int (p), 1) << "\t" << presetDb (int (p), 2) << "\n"
                    << std::flush;
    }
}

} // namespace talvik::tools
