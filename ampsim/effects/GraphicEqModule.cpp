/*
 * Runs a block through ten peaking filters in series and an output level, and computes the same
 * response for the curve on the panel. Attach caches pointers to the raw parameter values; process
 * compares each band's value with the one last applied and recalculates only the bands that
 * differ. The audio path and the curve share bandFilter but not its results, so the message thread
 * stays clear of the coefficients that process writes.
 */
#include "ampsim/effects/GraphicEqModule.h"

#include "ampsim/effects/EffectInput.h"
#include "ampsim/effects/EqCurveScene.h"
#include "ampsim/module/ModuleParameters.h"

#include <cmath>
#include <numbers>

namespace talvik::ampsim
{

namespace
{
// 31, 63, ..., 500, then 1k ... 16k: the band labels, which stay untranslated.
juce::String bandLabel (double hz)
{
    if (hz >= 1000.0)
        return juce::String (juce::roundToInt (hz / 1000.0)) + "k";
    return juce::String (juce::roundToInt (hz));
}
} // namespace

GraphicEqModule::GraphicEqModule (int index)
{
    info.id = makeModuleId ("eq", index);
    info.kind = "eq";
    info.index = index;
    info.name = makeModuleName (TRANS ("EQ"), index);
    info.description = TRANS ("Graphic 10-band EQ");
    info.type = ModuleType::effect;
    info.postCapable = true;
    appliedGainDb.fill (unappliedGain);
}

juce::String GraphicEqModule::bandName (int index) { return "band" + juce::String (index); }

void GraphicEqModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    for (int band = 0; band < numBands; ++band)
        layout.add (floatParameter (info.id, bandName (band), bandLabel (bandHz[(size_t)band]), { -12.0f, 12.0f, 0.5f },
                                    0.0f, "dB"));
    layout.add (floatParameter (info.id, "level", TRANS ("Level"), { -12.0f, 12.0f, 0.5f }, 0.0f, "dB"));
}

void GraphicEqModule::attach (juce::AudioProcessorValueTreeState& state)
{
    // The ids must match those made in addParameters, which uses bandName as well; the pointers
    // kept here spare the audio thread a lookup by string.
    for (int band = 0; band < numBands; ++band)
        bandValues[(size_t)band] = state.getRawParameterValue (info.id + "." + bandName (band));
    levelValue = state.getRawParameterValue (info.id + ".level");
}

void GraphicEqModule::prepare (double newSampleRate, int)
{
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    // Coefficients depend on the rate as well as the gain: without this, a band whose knob has not
    // moved would keep its filter for the old rate.
    appliedGainDb.fill (unappliedGain);
    reset();
}

void GraphicEqModule::reset()
{
    // Clears only the filter memory; coefficients and applied gains stay valid, as neither depends
    // on the past signal.
    for (auto& channel : states)
        channel.fill ({});
}

float GraphicEqModule::bandGainDb (int band) const noexcept
{
    const auto* value = bandValues[(size_t)band];
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

float GraphicEqModule::levelDb() const noexcept
{
    return levelValue != nullptr ? levelValue->load (std::memory_order_relaxed) : 0.0f;
}

GraphicEqModule::Coefficients GraphicEqModule::bandFilter (int band, float gainDb, double rate) noexcept
{
    const double fc = std::min (bandHz[(size_t)band], highestCentre * rate);
    const double w0 = 2.0 * std::numbers::pi * fc / rate;
    const double alpha = std::sin (w0) / (2.0 * bandQ);
    // Half the decibels go to the numerator and half to the denominator: at +12 dB a is 10^0.3,
    // about 2, and the centre is raised by a squared, about 4. At 0 dB a is 1, numerator and
    // denominator coincide and the band passes the signal unchanged. A cut swaps the two, so -12
    // dB mirrors +12 dB.
    const double a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    const double a0 = 1.0 + alpha / a;
    const double cosW0 = std::cos (w0);

    Coefficients filter;
    filter.b0 = static_cast<float> ((1.0 + alpha * a) / a0);
    filter.b1 = static_cast<float> (-2.0 * cosW0 / a0);
    filter.b2 = static_cast<float> ((1.0 - alpha * a) / a0);
    filter.a1 = static_cast<float> (-2.0 * cosW0 / a0);
    filter.a2 = static_cast<float> ((1.0 - alpha / a) / a0);
    return filter;
}

void GraphicEqModule::process (juce::dsp::AudioBlock<float> block)
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    for (int band = 0; band < numBands; ++band)
    {
        const float gain = bandGainDb (band);
        // A NaN fails the equality too and is recomputed: harmless, the knob never holds one.
        if (gain == appliedGainDb[(size_t)band])
            continue;
        appliedGainDb[(size_t)band] = gain;
        // The states stay: a gain change does not clear the filter.
        coefficients[(size_t)band] = bandFilter (band, gain, rate);
    }

    const float level = levelDb();
    // Decibels to an amplitude factor, once per block: +6 dB gives 10^0.3, about 2.
    const float levelGain = level > -100.0f ? std::pow (10.0f, level / 20.0f) : 0.0f;

    // Limited by the two sets of states; further channels pass through untouched.
    const auto numChannels = std::min<std::size_t> (block.getNumChannels(), states.size());
    const auto n = block.getNumSamples();
    for (std::size_t c = 0; c < numChannels; ++c)
        guardEffectInput (block.getChannelPointer (c), n);

    if (numChannels == 2)
    {
        // Both sides in one pass: two independent recursions keep the pipeline busy.
        float* left = block.getChannelPointer (0);
        float* right = block.getChannelPointer (1);
        for (std::size_t i = 0; i < n; ++i)
        {
            left[i] = static_cast<float> (filterSample (left[i], states[0])) * levelGain;
            right[i] = static_cast<float> (filterSample (right[i], states[1])) * levelGain;
        }
    }
    else if (numChannels == 1)
    {
        float* x = block.getChannelPointer (0);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float> (filterSample (x[i], states[0])) * levelGain;
    }
}

float GraphicEqModule::getMagnitudeDb (float frequencyHz) const
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const double w = 2.0 * std::numbers::pi * static_cast<double> (frequencyHz) / rate;
    // The bands' transfer functions are evaluated on the unit circle at this frequency. Numerator
    // and denominator both leave out the minus sign of their imaginary parts, which the squares
    // below cancel.
    const double c1 = std::cos (w), s1 = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);

    double db = levelDb();
    for (int band = 0; band < numBands; ++band)
    {
        // The float coefficients the audio path would use, so the curve shows their rounding too.
        const auto f = bandFilter (band, bandGainDb (band), rate);
        const double denominatorRe = 1.0 + f.a1 * c1 + f.a2 * c2;
        const double denominatorIm = f.a1 * s1 + f.a2 * s2;
        const double numeratorRe = f.b0 + f.b1 * c1 + f.b2 * c2;
        const double numeratorIm = f.b1 * s1 + f.b2 * s2;
        const double d = denominatorRe * denominatorRe + denominatorIm * denominatorIm;
        const double m = numeratorRe * numeratorRe + numeratorIm * numeratorIm;
        // Filters in series multiply, so their decibels add. Both m and d are squared magnitudes,
        // hence 10 and not 20 times the logarithm: a ratio of 4 adds about 6 dB. A zero in either
        // would give no finite logarithm and counts as -120 dB.
        db += d > 0.0 && m > 0.0 ? 10.0 * std::log10 (m / d) : -120.0;
    }
    return static_cast<float> (db);
}

plugins::ui::PanelDescription GraphicEqModule::describe()
{
    plugins::ui::Section response;
    response.title = TRANS ("Frequency response");
    // A factory: each call makes a new scene that keeps a reference to this module.
    response.component = [this] { return std::make_unique<EqCurveScene> (*this); };
    response.componentHeight = 120;

    plugins::ui::Section bands;
    bands.title = TRANS ("Bands");
    for (int band = 0; band < numBands; ++band)
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + bandName (band);
        bands.controls.push_back (control);
    }
    plugins::ui::Control level;
    level.parameterId = info.id + ".level";
    bands.controls.push_back (level);

    return { info.name, { response, bands } };
}

} // namespace talvik::ampsim
