// How far the coupled power stage's substep rule leaves its output from a solution with 64
// substeps in every sample, for every channel of every design at Standard, on the bench's two
// signals (a chord at gain 6; a 2.5 kHz sine at -10 dBFS at gain 10). The power stage's input
// is recorded from the playing amp, then played through the stage as Standard prepares it and
// through the same stage with 64 substeps a sample. Prints per design-channel and signal the
// largest error and the RMS error, both against the reference's peak, and the mean substeps a
// sample; beside them the errors of one substep in every sample. Usage: coupled_substep_error [seconds, default 0.5]

#include "ampsim/amp/AmpEngineRenderer.h"
#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/CoupledPowerBackend.h"
#include "ampsim/amp/PowerStageBackends.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

using namespace talvik;
using namespace talvik::ampsim;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

// Passes every call on to the engine's own back end and keeps the power stage's input.
class RecordingBackend : public PowerStageBackend
{
public:
    RecordingBackend (std::unique_ptr<PowerStageBackend> played, std::vector<float>& store)
        : inner (std::move (played)), inputs (store)
    {
    }

    bool prepare (double sampleRate, const PowerStageSpec& stage) override
    {
        return inner->prepare (sampleRate, stage);
    }
    void reset() noexcept override { inner->reset(); }
    void setPresence (float position) noexcept override { inner->setPresence (position); }
    void setResonance (float position) noexcept override { inner->setResonance (position); }
    float processSample (float input) noexcept override
    {
        inputs.push_back (input);
        return inner->processSample (input);
    }
    float preampSupplyDrop() noexcept override { return inner->preampSupplyDrop(); }
    float driveFor (float peak) const noexcept override { return inner->driveFor (peak); }
    float getSagAmount() const noexcept override { return inner->getSagAmount(); }
    bool modelsSpeakerLoad() const noexcept override { return inner->modelsSpeakerLoad(); }
    std::unique_ptr<PowerStageBackend> clone() const override { return inner->clone(); }

private:
    std::unique_ptr<PowerStageBackend> inner;
    std::vector<float>& inputs;
};

// The coupled back end, keeping the power stage and rate that the engine builder prepared it with.
PowerStageSpec preparedStage;
double preparedRate = 0.0;

class RememberingBackend : public CoupledPowerBackend
{
public:
    bool prepare (double sampleRate, const PowerStageSpec& power) override
    {
        preparedStage = power;
        preparedRate = sampleRate;
        return CoupledPowerBackend::prepare (sampleRate, power);
    }
    std::unique_ptr<PowerStageBackend> clone() const override { return std::make_unique<RememberingBackend> (*this); }
};

int rememberingBackendIndex()
{
    static const int index = []
    {
        PowerStageBackends::add ({ "coupled-remembering", 1, "Coupled (remembering)",
                                   [] { return std::make_unique<RememberingBackend>(); } });
        const auto& all = PowerStageBackends::all();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].id == "coupled-remembering")
                return int (i);
        return -1;
    }();
    return index;
}

std::vector<float> recordPowerInput (const AmpModel& design, int channel, bool hot, double seconds)
{
    const int backend = rememberingBackendIndex();
    AmpModule amp { 0 };
    amp.setCustomModel (design);
    amp.prepare (rate, blockSize);
    auto engine = amp.buildEngine (amp.getCustomModelIndex(), channel, true, AmpModule::Quality::standard, backend);
    std::vector<float> inputs;
    const auto samples = std::size_t (seconds * rate);
    inputs.reserve (samples * 8);
    engine->backend = std::make_unique<RecordingBackend> (std::move (engine->backend), inputs);

    AmpMeters meters;
    AmpEngineRenderer renderer (meters);
    std::atomic<float> gain { hot ? 10.0f : 6.0f };
    AmpEngineRenderer::Dials dials;
    dials.gain = &gain;
    renderer.attach (dials);
    renderer.prepare (blockSize);

    std::vector<float> block (blockSize);
    for (std::size_t start = 0; start < samples; start += blockSize)
    {
        for (std::size_t i = 0; i < block.size(); ++i)
        {
            const double n = double (start + i);
            block[i] = hot
                ? float (0.31622776601683794 * std::sin (2.0 * std::numbers::pi * 2500.0 * n / rate))
                : float (0.1 * (std::sin (0.0108 * n) + 0.5 * std::sin (0.0257 * n) + 0.3 * std::sin (0.0431 * n)));
        }
        renderer.render (*engine, block, false);
    }
    return inputs;
}

// fixedExponent < 0: the substeps as Standard chooses them; else 2^fixedExponent every sample.
std::vector<float> playStage (const PowerStageSpec& power, double innerRate, const std::vector<float>& input,
                              int fixedExponent, double& meanSubsteps)
{
    auto coupled = CoupledPowerBackend::coupledDesignFor (power);
    if (fixedExponent >= 0)
    {
        coupled.maxSubstepExponent = fixedExponent;
        coupled.everySubstep = true;
    }
    dsp::nonlinear::CoupledPowerStage stage;
    stage.prepare (innerRate, power.design, coupled);
    std::vector<float> out (input.size());
    double substeps = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        out[i] = stage.processSample (input[i]);
        substeps += double (stage.getLastSubstepCount());
    }
    meanSubsteps = substeps / double (std::max<std::size_t> (input.size(), 1));
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (0.01, std::atof (argv[1])) : 0.5;
    std::printf ("%-32s %-6s %10s %10s %9s %10s %10s\n", "design-channel", "signal", "max %peak", "rms %peak",
                 "substeps", "1-step max", "1-step rms");
    double worstMax = 0.0, worstRms = 0.0;

    for (const auto& design : AmpModel::loadBundled())
    {
        for (int channel = 0; channel < int (design.channels.size()); ++channel)
        {
            for (const bool hot : { false, true })
            {
                preparedRate = 0.0;
                const auto input = recordPowerInput (design, channel, hot, seconds);
                const auto power = preparedStage;
                const double innerRate = preparedRate;
                if (! (innerRate > 0.0))
                    return 1;
                double substeps = 0.0, unused = 0.0;
                const auto played = playStage (power, innerRate, input, -1, substeps);
                const auto single = playStage (power, innerRate, input, 0, unused);
                const auto reference = playStage (power, innerRate, input, 6, unused);

                double peak = 0.0;
                for (const float y : reference)
                    peak = std::max (peak, std::abs (double (y)));
                // The largest and the RMS error against the reference, in % of its peak.
                const auto error = [&] (const std::vector<float>& y, double& rmsPercent)
                {
                    double largest = 0.0, squares = 0.0;
                    for (std::size_t i = 0; i < y.size(); ++i)
                    {
                        const double e = double (y[i]) - double (reference[i]);
                        largest = std::max (largest, std::abs (e));
                        squares += e * e;
                    }
                    rmsPercent = 100.0 * std::sqrt (squares / double (std::max<std::size_t> (y.size(), 1)))
                        / std::max (peak, 1.0e-30);
                    return 100.0 * largest / std::max (peak, 1.0e-30);
                };
                double rmsPercent = 0.0, singleRms = 0.0;
                const double maxPercent = error (played, rmsPercent);
                const double singleMax = error (single, singleRms);
                worstMax = std::max (worstMax, maxPercent);
                worstRms = std::max (worstRms, rmsPercent);
                const auto name = design.id.toStdString() + "/ch" + std::to_string (channel + 1);
                std::printf ("%-32s %-6s %10.3f %10.4f %9.3f %10.3f %10.4f\n", name.c_str(), hot ? "hot" : "chord",
                             maxPercent, rmsPercent, substeps, singleMax, singleRms);
            }
        }
    }

    std::printf ("worst: max %.3f %% of the peak, rms %.4f %%\n", worstMax, worstRms);
    return 0;
}
