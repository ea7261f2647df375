#include "ampsim/pedals/CircuitPedalEngine.h"
#include "ampsim/pedals/LampSplit.h"
#include "ampsim/pedals/LfoSplit.h"
#include "ampsim/pedals/SettledControls.h"
#include "ampsim/pedals/SummingSplit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::ampsim
{

namespace
{
using Circuit = CircuitPedalEngine::Circuit;
using Drives = CircuitPedal::ControlCircuit::Drives;

// Without its operating point: resetModel finds it once the inputs it rests at are known. The
// engine's circuits run one after another on one thread, so they share one scratch.
std::unique_ptr<Circuit> preparedCircuit (double rate, const CircuitPedal::Topology& topology,
                                          const CircuitControls& controls,
                                          const std::shared_ptr<Circuit::Scratch>& scratch, double clampReach = 16.0)
{
    auto circuit = std::make_unique<Circuit>();
    circuit->setClampTableReach (clampReach);
    circuit->prepare (rate, topology, controls, scratch);
    // Played on the audio thread: its start tables fill a few points a block (render begins each block).
    circuit->setPointSolvesPerBlock (dsp::circuit::PointSolveBudget::realTimePerBlock);
    // And a wide group's one-root proof a slice a block after a knob's turn (this build ends it at once).
    circuit->setRootProofSetsPerBlock (dsp::circuit::RootProofWalk::realTimePerBlock);
    return circuit;
}

// One-pole smoothing per sample for a detector time constant.
double smoothing (const std::optional<CircuitPedal::Rectifier>& rectifier, double rate)
{
    return rectifier ? -std::expm1 (-1.0 / (rate * rectifier->seconds)) : 0.0;
}

double sample (Circuit& circuit, std::initializer_list<double> inputs) noexcept
{
    return circuit.processSample (std::span<const double> (inputs.begin(), inputs.size()));
}

void resetWith (Circuit& circuit, const CircuitControls& controls, std::initializer_list<double> levels) noexcept
{
    circuit.setControls (controls);
    circuit.reset (std::span<const double> (levels.begin(), levels.size()));
}

} // namespace

//==============================================================================
void CircuitPedalEngine::DividerState::step (bool probeHigh, bool outputHigh) noexcept
{
    bool trigger = false;
    if (probeHigh)
    {
        probeLatch = true;
        trigger = outputHigh;
    }
    else if (outputHigh)
    {
        probeLatch = false;
        trigger = true;
    }
    else
        trigger = ! probeLatch;

    if (! trigger)
        firstHeld = false;
    else if (! firstHeld)
    {
        firstStage = ! firstStage;
        firstHeld = true;
    }

    const bool inverted = ! firstStage;
    if (inverted && ! lastInverted)
        secondStage = ! secondStage;
    lastInverted = inverted;
}

void CircuitPedalEngine::DividerState::resetLogic() noexcept
{
    probeLatch = firstStage = secondStage = false;
    firstHeld = lastInverted = true;
}

//==============================================================================
int CircuitPedalEngine::decimationFor (double oversampledRate, double controlRate) noexcept
{
    if (! std::isfinite (controlRate) || controlRate <= 0.0)
        return 1;
    const double ratio = oversampledRate / controlRate;
    if (! (ratio >= 1.0))
        return 1;
    return static_cast<int> (std::lround (std::min (ratio, static_cast<double> (std::numeric_limits<int>::max() / 2))));
}

double CircuitPedalEngine::controlValue (const CircuitPedal& record, double volts) noexcept
{
    if (! record.control)
        return 0.0;
    const auto& control = *record.control;
    if (control.drives == Drives::clock)
        return record.delay ? record.delay->clockHz (volts) : 0.0;
    const double amps = control.biasIs * std::expm1 (volts / (Circuit::thermalVoltage * control.biasEmission));
    return amps > 0.0 ? amps : 0.0;
}

//==============================================================================
std::unique_ptr<CircuitPedalEngine> CircuitPedalEngine::build (const std::vector<CircuitPedal>& stock,
                                                               const std::vector<CircuitPedal>& playing,
                                                               const Settings& settings)
{
    auto engine = std::make_unique<CircuitPedalEngine>();
    engine->oversamplingFactor = settings.oversamplingFactor;
    engine->maximumBlockSize = std::max (settings.maximumBlockSize, 1);
    engine->editGeneration = settings.editGeneration;
    engine->playsEdits = settings.playsEdits;
    engine->oversampler.prepare (settings.oversamplingFactor, static_cast<std::size_t> (engine->maximumBlockSize),
                                 stopBandDb);

    const double rate = settings.oversamplingFactor * settings.sampleRate;
    const auto scratch = std::make_shared<Circuit::Scratch>();
    engine->models.resize (stock.size());
    for (std::size_t i = 0; i < stock.size(); ++i)
    {
        const auto& record = stock[i];
        auto& model = engine->models[i];
        model.record = &record;
        const auto& mainRecord = settings.playsEdits && i < playing.size() ? playing[i] : record;
        auto whole = mainRecord.withGuitar();
        if (auto split = LampSplit::of (whole))
        {
            model.main = preparedCircuit (rate, std::move (split->audio), settings.controls, scratch);
            auto& lamp = model.lamp.emplace();
            lamp.decimation = std::max (1, static_cast<int> (rate / lampRate));
            lamp.circuit = preparedCircuit (rate / lamp.decimation, split->lamp, settings.controls, scratch);
            // As the phasers' oscillators: its refused samples are its trigger's edges, where stepping the drive stalls
            // at the fold. Followed across the fold first, an edge took 700 to 990 Newton evaluations where it took
            // 1130 to 1440. Against the same lamp at 16 times its rate (Speed 0, 5, 10), each high time lands nearer
            // (rms 19, 22, 8 us against 26, 32, 25), the mean period 12, 1.5, 29 us off where it was 14, 4, 2 us off
            // with edges that wandered by half a lamp sample.
            lamp.circuit->setFoldsFirst (true);
            for (const int source : split->lampOfCell)
            {
                const auto at = std::find (lamp.lamps.begin(), lamp.lamps.end(), source);
                lamp.cellLamp.push_back (static_cast<int> (at - lamp.lamps.begin()));
                if (at == lamp.lamps.end())
                    lamp.lamps.push_back (source);
            }
            lamp.oneLamp = lamp.lamps.size() == 1 && lamp.cellLamp.size() == model.main->outsideLights().size();
            lamp.previous.assign (lamp.lamps.size(), 0.0);
            lamp.next.assign (lamp.lamps.size(), 0.0);
            lamp.rise.assign (lamp.lamps.size(), 0.0);
        }
        else if (auto lfoSplit = LfoSplit::of (whole))
        {
            model.main = preparedCircuit (rate, std::move (lfoSplit->audio), settings.controls, scratch);
            auto& lfo = model.lfo.emplace();
            lfo.decimation = std::max (1, static_cast<int> (rate / lfoRate));
            lfo.links = lfoSplit->links;
            lfo.outputNode = lfoSplit->slow.output;
            lfo.probeNode = lfoSplit->slow.probe;
            lfo.circuit = preparedCircuit (rate / lfo.decimation, std::move (lfoSplit->slow), settings.controls,
                                           scratch);
            // The oscillator runs free: its refused samples are its trigger's edges, where stepping the drive stalls
            // at the fold and only the continuation passes it. Without the stepping, a phaser's edge costs at most
            // 1150 evaluations where it took up to 1416, in one sample as much as a third of the 667 us a block of
            // the four-pedal rig may take.
            lfo.circuit->setFoldsFirst (true);
        }
        else
            model.main = preparedCircuit (rate, std::move (whole), settings.controls, scratch);

        if (record.divider)
        {
            auto& divider = model.divider.emplace();
            // The detector squares the note: its op-amp leans on a rail and slews across, its clamp driven 16 to 28 V
            // past ground (its stage's slew current through the 200 kOhm its pole's capacitor sets, plus the rail and
            // the capacitor's trapezoidal ringing), on a quarter of its samples in a plucked phrase. A reach of 32 V
            // answers those from the clamp's tables instead of the pair's Newton steps, for its own two tables' memory.
            divider.detector = preparedCircuit (rate, record.divider->detector, settings.controls, scratch, 32.0);
            if (auto split = SummingSplit::of (record.divider->voice))
            {
                divider.voice = preparedCircuit (rate, split->branches, settings.controls, scratch);
                divider.mixer = preparedCircuit (rate, split->mixer, settings.controls, scratch);
                divider.links = split->links;
                divider.linkOutputNode = split->branches.output;
                divider.linkProbeNode = split->branches.probe;
            }
            else
                divider.voice = preparedCircuit (rate, record.divider->voice, settings.controls, scratch);
        }

        if (record.delay)
        {
            const auto& path = *record.delay;
            auto& delay = model.delay.emplace();
            delay.send = preparedCircuit (rate, path.send, settings.controls, scratch);
            delay.mixer = preparedCircuit (rate, path.mixer, settings.controls, scratch);
            if (path.post)
                delay.post = preparedCircuit (rate, *path.post, settings.controls, scratch);
            delay.sendDetector.coefficient = smoothing (path.sendRectifier, rate);
            delay.postDetector.coefficient = smoothing (path.postRectifier, rate);
            delay.bucketBrigade.prepare (rate, { path.stages, 0.0, 9.0, path.gain });
        }

        if (record.control)
        {
            const auto& source = *record.control;
            auto& control = model.control.emplace();
            control.decimation = decimationFor (rate, source.sampleRate);
            const double controlRate = rate / control.decimation;
            control.circuit = preparedCircuit (controlRate, source.topology, settings.controls, scratch);
            auto& circuit = *control.circuit;
            circuit.reset();
            auto key = SettledControls::keyOf (source.topology, controlRate, settings.controls);
            auto settled = SettledControls::find (key);
            if (! settled)
            {
                double volts = circuit.getOperatingPoint (source.topology.output);
                const auto settle = static_cast<long> (controlSettleSeconds * controlRate);
                // Settled here on the message thread in one run: its tables solve every point they reach.
                circuit.setPointSolvesPerBlock (dsp::circuit::PointSolveBudget::unbounded);
                for (long n = 0; n < settle; ++n)
                    volts = sample (circuit, { 0.0 });
                circuit.setPointSolvesPerBlock (dsp::circuit::PointSolveBudget::realTimePerBlock);
                settled = SettledControls::Settled { circuit.snapshot(), volts };
                SettledControls::keep (std::move (key), *settled);
            }
            control.settled = settled->snapshot;
            control.settledValue = controlValue (record, settled->volts);
        }
    }

    engine->oversampler.reset();
    for (std::size_t i = 0; i < engine->models.size(); ++i)
    {
        engine->resetModel (i, settings.controls);
        auto& model = engine->models[i];
        model.main->settleRootProofs();
        // Every circuit the reset anchored, not the main one alone: a divider's detector and voice, a delay's send,
        // post and mixer, a lamp's or an oscillator's circuit each solve their own clamps' and junctions' points.
        for (Circuit* circuit :
             { model.main.get(), model.lamp ? model.lamp->circuit.get() : nullptr,
               model.lfo ? model.lfo->circuit.get() : nullptr, model.divider ? model.divider->detector.get() : nullptr,
               model.divider ? model.divider->voice.get() : nullptr,
               model.divider ? model.divider->mixer.get() : nullptr, model.delay ? model.delay->send.get() : nullptr,
               model.delay ? model.delay->post.get() : nullptr, model.delay ? model.delay->mixer.get() : nullptr })
            if (circuit != nullptr)
                circuit->fillStartTables();
        // An octave divider's switches, at both of their logic's levels, each switch's base reading one stage's: at
        // rest and with both stages turned over (the inputs renderChunk feeds the voice). Unfilled, a note's first
        // blocks chained out some 1,100 points of them on the audio thread, 256 a block, and were refused 249 more.
        if (model.divider)
        {
            const double rest = model.main->getOperatingPoint (model.record->topology.output);
            const double level = model.record->divider->logicVolts;
            model.divider->voice->fillSwitchTables (std::array<double, 3> { rest, 0.0, level });
            model.divider->voice->fillSwitchTables (std::array<double, 3> { rest, level, 0.0 });
        }
    }
    engine->lastModel = settings.selectedModel;
    return engine;
}

//==============================================================================
void CircuitPedalEngine::reset (int selectedModel, const CircuitControls& controls) noexcept
{
    oversampler.reset();
    // Only the selected model: render resets any other as it is selected, and each reset searches its circuits'
    // operating points, which for a whole family cost the audio thread up to a third of a block.
    if (selectedModel >= 0 && selectedModel < static_cast<int> (models.size()))
        resetModel (static_cast<std::size_t> (selectedModel), controls);
    lastModel = selectedModel;
}

void CircuitPedalEngine::resetModel (std::size_t index, const CircuitControls& controls) noexcept
{
    auto& model = models[index];
    const auto& record = *model.record;
    // A reset depends on the controls alone, and the build resets every model on the message thread: a model
    // first selected after the build, with the knobs where they were, needs no search on the audio thread.
    if (model.resting && model.restControls == controls)
        return;
    model.resting = true;
    model.restControls = controls;

    if (model.control)
    {
        auto& control = *model.control;
        control.circuit->setControls (controls);
        control.circuit->restore (control.settled);
        control.countdown = 0;
        control.previousValue = control.nextValue = control.settledValue;
        if (record.control->drives == Drives::bias)
            model.main->setExternalBiases (control.settledValue);
    }

    if (model.lamp)
    {
        auto& lamp = *model.lamp;
        lamp.circuit->setControls (controls);
        lamp.circuit->reset();
        lamp.countdown = 0;
        for (std::size_t m = 0; m < lamp.lamps.size(); ++m)
        {
            lamp.previous[m] = lamp.next[m] = lamp.circuit->getLampCurrent (lamp.lamps[m]);
            lamp.rise[m] = 0.0;
        }
        for (std::size_t k = 0; k < lamp.cellLamp.size(); ++k)
            model.main->setOutsideLight (static_cast<int> (k), lamp.next[(std::size_t)lamp.cellLamp[k]]);
    }

    model.main->setControls (controls);
    if (model.lfo)
    {
        auto& lfo = *model.lfo;
        lfo.circuit->setControls (controls);
        lfo.circuit->reset();
        lfo.countdown = 0;
        lfo.next[0] = lfo.circuit->getOperatingPoint (lfo.outputNode);
        lfo.next[1] = lfo.links > 1 ? lfo.circuit->getOperatingPoint (lfo.probeNode) : 0.0;
        lfo.previous = lfo.next;
        model.main->reset (std::array<double, 3> { 0.0, lfo.next[0], lfo.next[1] });
    }
    else
        model.main->reset();
    const double rest = model.main->getOperatingPoint (record.topology.output);

    if (model.divider)
    {
        auto& divider = *model.divider;
        divider.resetLogic();
        resetWith (*divider.detector, controls, { rest });
        resetWith (*divider.voice, controls, { rest, record.divider->logicVolts, 0.0 });
        if (divider.mixer != nullptr)
        {
            const double probe = divider.links > 1 ? divider.voice->getOperatingPoint (divider.linkProbeNode) : 0.0;
            resetWith (*divider.mixer, controls,
                       { rest, divider.voice->getOperatingPoint (divider.linkOutputNode), probe });
        }
    }

    if (model.delay)
    {
        const auto& path = *record.delay;
        auto& delay = *model.delay;
        delay.sendDetector.level = 0.0;
        delay.postDetector.level = 0.0;
        if (path.sendRectifier)
            delay.send->setExternalBiases (path.sendRectifier->floor);
        if (path.postRectifier && delay.post != nullptr)
            delay.post->setExternalBiases (path.postRectifier->floor);

        resetWith (*delay.send, controls, { rest });
        const double sent = delay.send->getOperatingPoint (path.send.output);
        // The buckets hold the charge around the send circuit's resting output.
        delay.bucketBrigade.setRange (sent - path.swing, sent + path.swing);
        delay.bucketBrigade.reset (sent);
        double delayed = sent * path.gain;
        delay.feedback = 0.0;
        if (delay.post != nullptr)
        {
            resetWith (*delay.post, controls, { delayed });
            const double after = delay.post->getOperatingPoint (path.post->output);
            delay.send->reset (std::array<double, 2> { rest, after });
            delayed = after;
            delay.feedback = after;
        }
        resetWith (*delay.mixer, controls, { delayed, rest });
        delay.clockHz = model.control ? model.control->settledValue : path.clockHz (0.0);
    }
}

//==============================================================================
// Inline in the delay's loop: a call of its own cost a sample some 17 instructions in saved registers, twice.
template <typename Inputs>
[[gnu::always_inline]] inline double CircuitPedalEngine::processDetected (
    Circuit& circuit, const Inputs& inputs, const std::optional<CircuitPedal::Rectifier>& rectifier,
    Detector& detector) noexcept
{
    if (! rectifier)
        return circuit.processSample (inputs);
    circuit.setExternalBiases (detector.level + rectifier->floor);
    const double out = circuit.processSample (inputs);
    const double rectified = std::abs (circuit.getProbe() - rectifier->reference) / rectifier->ohms;
    detector.level += (rectified - detector.level) * detector.coefficient;
    return out;
}

double CircuitPedalEngine::processModel (std::size_t index, double input, const double* control) noexcept
{
    auto& model = models[index];
    const auto& record = *model.record;
    const bool drivesClock = record.control && record.control->drives == Drives::clock;
    if (control != nullptr && record.control && ! drivesClock)
        model.main->setExternalBiases (*control);

    if (model.lamp)
        lightCells (model);
    std::array<double, 3> inputs { input, 0.0, 0.0 };
    const int inputCount = model.lfo ? steerGates (*model.lfo, input, inputs) : 1;
    const double y = model.main->processSample (std::span<const double> (inputs.data(), (std::size_t)inputCount));

    if (model.divider)
    {
        auto& divider = *model.divider;
        const auto& logic = *record.divider;
        const double detected = sample (*divider.detector, { y });
        divider.step (divider.detector->getProbe() > logic.threshold, detected > logic.threshold);
        const double voiced = sample (
            *divider.voice,
            { y, divider.firstStage ? 0.0 : logic.logicVolts, divider.secondStage ? logic.logicVolts : 0.0 });
        if (divider.mixer == nullptr)
            return voiced;
        const std::array<double, 3> mixed { y, voiced, divider.voice->getProbe() };
        return divider.mixer->processSample (
            std::span<const double> (mixed.data(), static_cast<std::size_t> (1 + divider.links)));
    }

    if (model.delay)
    {
        const auto& path = *record.delay;
        auto& delay = *model.delay;
        // Without a clock control the clock stays at clockHz (0), set when the model was reset.
        if (control != nullptr && drivesClock)
            delay.clockHz = *control;
        const std::array<double, 2> sendInputs { y, delay.feedback };
        const double sent = processDetected (*delay.send,
                                             std::span<const double> (sendInputs.data(), delay.post != nullptr ? 2 : 1),
                                             path.sendRectifier, delay.sendDetector);
        double delayed = delay.bucketBrigade.process (sent, delay.clockHz);
        if (delay.post != nullptr)
        {
            const std::array<double, 1> postInputs { delayed };
            delayed = processDetected (*delay.post, postInputs, path.postRectifier, delay.postDetector);
            delay.feedback = delayed;
        }
        return sample (*delay.mixer, { delayed, y });
    }
    return y;
}

//==============================================================================
void CircuitPedalEngine::render (std::span<float> samples, int selectedModel, const CircuitControls& controls) noexcept
{
    if (tripped.load (std::memory_order_acquire))
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        return;
    }
    if (selectedModel < 0 || selectedModel >= static_cast<int> (models.size()))
        return;

    const auto index = static_cast<std::size_t> (selectedModel);
    if (selectedModel != lastModel)
    {
        resetModel (index, controls);
        lastModel = selectedModel;
    }
    models[index].main->setControls (controls);
    models[index].resting = false;

    const auto chunk = static_cast<std::size_t> (maximumBlockSize);
    for (std::size_t start = 0; start < samples.size(); start += chunk)
        renderChunk (samples.subspan (start, std::min (chunk, samples.size() - start)), index, controls);
}

void CircuitPedalEngine::renderChunk (std::span<float> samples, std::size_t index,
                                      const CircuitControls& controls) noexcept
{
    auto& model = models[index];
    const auto up = oversampler.upsample (samples);

    if (model.divider)
    {
        model.divider->detector->setControls (controls);
        model.divider->voice->setControls (controls);
        if (model.divider->mixer != nullptr)
            model.divider->mixer->setControls (controls);
    }
    if (model.lamp)
        model.lamp->circuit->setControls (controls);
    if (model.lfo)
        model.lfo->circuit->setControls (controls);
    if (model.delay)
    {
        model.delay->send->setControls (controls);
        model.delay->mixer->setControls (controls);
        if (model.delay->post != nullptr)
            model.delay->post->setControls (controls);
    }

    if (modelLoops && model.delay && ! model.divider && ! model.lamp && ! model.lfo
        && (! model.record->control || model.record->control->drives == Drives::clock))
    {
        if (model.control)
            model.control->circuit->setControls (controls);
        renderDelay (up, model);
    }
    else if (modelLoops && model.divider && ! model.delay && ! model.lamp && ! model.lfo && ! model.control)
        renderDivider (up, model);
    else if (model.control)
    {
        auto& control = *model.control;
        control.circuit->setControls (controls);
        const double inverseDecimation = 1.0 / control.decimation;
        for (auto& x : up)
        {
            if (control.countdown == 0)
            {
                control.previousValue = control.nextValue;
                control.nextValue = controlValue (*model.record, sample (*control.circuit, { 0.0 }));
                control.countdown = control.decimation;
            }
            --control.countdown;
            // Linear between the last two control samples, reaching the newer one when the next is due.
            const double value = control.previousValue
                + (control.nextValue - control.previousValue) * (1.0 - control.countdown * inverseDecimation);
            x = static_cast<float> (processModel (index, x, &value));
        }
    }
    else if (! model.divider && ! model.lamp && ! model.lfo && ! model.delay)
    {
        // One circuit and one input, as processModel would take it: straight to the circuit, without that call's
        // tests and saved registers a sample (the treble booster some 35 instructions a solver sample).
        auto& circuit = *model.main;
        for (auto& x : up)
        {
            const double input = x;
            x = static_cast<float> (circuit.processSample (std::span<const double> (&input, 1)));
        }
    }
    else
        for (auto& x : up)
            x = static_cast<float> (processModel (index, x, nullptr));

    oversampler.downsample (samples);
}

void CircuitPedalEngine::renderDelay (std::span<float> up, Model& model) noexcept
{
    // processModel's path for a delay, with the tests that path makes a sample (the model's parts, the control's use)
    // made once a block; every value is taken as processModel takes it, so the output is its own to the bit.
    const auto& path = *model.record->delay;
    auto& delay = *model.delay;
    auto& main = *model.main;
    auto& send = *delay.send;
    auto& mixer = *delay.mixer;
    Circuit* const post = delay.post.get();
    ControlState* const control = model.control ? &*model.control : nullptr;
    const double inverseDecimation = control != nullptr ? 1.0 / control->decimation : 0.0;
    for (auto& x : up)
    {
        if (control != nullptr)
        {
            if (control->countdown == 0)
            {
                control->previousValue = control->nextValue;
                control->nextValue = controlValue (*model.record, sample (*control->circuit, { 0.0 }));
                control->countdown = control->decimation;
            }
            --control->countdown;
            // Linear between the last two control samples, reaching the newer one when the next is due.
            delay.clockHz = control->previousValue
                + (control->nextValue - control->previousValue) * (1.0 - control->countdown * inverseDecimation);
        }
        const double y = main.processSample (std::array<double, 1> { x });
        // The send reads the post's last output as its second input, where there is a post.
        const double sent = post != nullptr
            ? processDetected (send, std::array<double, 2> { y, delay.feedback }, path.sendRectifier,
                               delay.sendDetector)
            : processDetected (send, std::array<double, 1> { y }, path.sendRectifier, delay.sendDetector);
        double delayed = delay.bucketBrigade.process (sent, delay.clockHz);
        if (post != nullptr)
        {
            delayed = processDetected (*post, std::array<double, 1> { delayed }, path.postRectifier,
                                       delay.postDetector);
            delay.feedback = delayed;
        }
        x = static_cast<float> (mixer.processSample (std::array<double, 2> { delayed, y }));
    }
}

void CircuitPedalEngine::renderDivider (std::span<float> up, Model& model) noexcept
{
    // processModel's path for an octave divider, with its tests of the model's parts made once a block, and every value
    // taken as processModel takes it, so that the output is its own to the bit. The main circuit and the voice keep the
    // entry of a span of inputs, which knows their routed samples.
    const auto& logic = *model.record->divider;
    auto& divider = *model.divider;
    auto& main = *model.main;
    auto& detector = *divider.detector;
    auto& voice = *divider.voice;
    Circuit* const mixer = divider.mixer.get();
    const bool probed = divider.links > 1;
    for (auto& x : up)
    {
        const double input = x;
        const double y = main.processSample (std::span<const double> (&input, 1));
        const double detected = detector.processSample (std::array<double, 1> { y });
        divider.step (detector.getProbe() > logic.threshold, detected > logic.threshold);
        const std::array<double, 3> voiceInputs { y, divider.firstStage ? 0.0 : logic.logicVolts,
                                                  divider.secondStage ? logic.logicVolts : 0.0 };
        const double voiced = voice.processSample (std::span<const double> (voiceInputs));
        if (mixer == nullptr)
            x = static_cast<float> (voiced);
        else if (probed)
            x = static_cast<float> (mixer->processSample (std::array<double, 3> { y, voiced, voice.getProbe() }));
        else
            x = static_cast<float> (mixer->processSample (std::array<double, 2> { y, voiced }));
    }
}

namespace
{
// A lamp sample, out of line: lightCells, inline where the engine's samples run, interpolates on the samples between
// (its call cost deep-vibe 10 and opto-tremolo 12 instructions a solver sample).
template <typename Lamp>
[[gnu::noinline]] void sampleLamp (Lamp& lamp) noexcept
{
    (void)sample (*lamp.circuit, { 0.0 });
    for (std::size_t m = 0; m < lamp.lamps.size(); ++m)
    {
        lamp.previous[m] = lamp.next[m];
        lamp.next[m] = lamp.circuit->getLampCurrent (lamp.lamps[m]);
        lamp.rise[m] = lamp.next[m] - lamp.previous[m];
    }
    lamp.countdown = lamp.decimation;
}
} // namespace

[[gnu::always_inline]] inline void CircuitPedalEngine::lightCells (Model& model) noexcept
{
    // The lamp circuit shares no node with the signal but ground and ideal supplies, so the signal loads it not
    // at all: the only error of its lower rate is its own, the oscillator stepped at lampRate (its edges land on
    // that grid, its period off by a fraction of a lamp sample) and the light drawn straight between two lamp
    // samples; both pass the cells' rise of milliseconds, which is tens of lamp samples. Measured against the
    // lamp circuit solved every sample, in the tests of the optical pedals.
    auto& lamp = *model.lamp;
    if (lamp.countdown == 0)
        sampleLamp (lamp);
    --lamp.countdown;
    // Linear between the last two lamp samples, reaching the newer one when the next is due.
    const double toward = 1.0 - static_cast<double> (lamp.countdown) / lamp.decimation;
    const auto lights = model.main->outsideLights();
    const double* const previous = lamp.previous.data();
    const double* const rise = lamp.rise.data();
    if (lamp.oneLamp)
    {
        // One lamp for every cell (a vibe's four, opto-tremolo's one): its light once, the same bits each cell's own
        // sum gave.
        const double light = previous[0] + rise[0] * toward;
        for (double& cell : lights)
            cell = light;
        return;
    }
    const std::size_t cells = std::min (lights.size(), lamp.cellLamp.size());
    const int* const cellLamp = lamp.cellLamp.data();
    for (std::size_t k = 0; k < cells; ++k)
        lights[k] = previous[cellLamp[k]] + rise[cellLamp[k]] * toward;
}

int CircuitPedalEngine::steerGates (LfoState& lfo, double input, std::array<double, 3>& inputs) noexcept
{
    // The gates draw picoamperes while held in reverse, so the signal pulls the oscillator by that current through
    // the oscillator's resistance at its links: microvolts against a sweep of volts (measured in the whole netlist
    // with a loud guitar, in the tests of the phasers). The lower rate's error is then the oscillator's own: its
    // switching lands on the grid of lfoRate (a 10 Hz triangle's period off by under a lfoRate sample in 1200,
    // 0.08 %) and the triangle is drawn straight between oscillator samples, which cuts only its corners, by a
    // quarter of a sample's slope: 20 swings a second / 12 kHz / 4, 4e-4 of the swing.
    if (lfo.countdown == 0)
    {
        lfo.previous = lfo.next;
        lfo.next[0] = sample (*lfo.circuit, { 0.0 });
        lfo.next[1] = lfo.links > 1 ? lfo.circuit->getProbe() : 0.0;
        lfo.countdown = lfo.decimation;
    }
    --lfo.countdown;
    // Linear between the last two oscillator samples, reaching the newer one when the next is due.
    const double toward = 1.0 - static_cast<double> (lfo.countdown) / lfo.decimation;
    inputs[0] = input;
    for (int k = 0; k < lfo.links; ++k)
        inputs[(std::size_t)k + 1] = lfo.previous[(std::size_t)k]
            + (lfo.next[(std::size_t)k] - lfo.previous[(std::size_t)k]) * toward;
    return 1 + lfo.links;
}

double CircuitPedalEngine::getClockHz (int model) const noexcept
{
    if (model < 0 || model >= static_cast<int> (models.size()))
        return 0.0;
    const auto& delay = models[static_cast<std::size_t> (model)].delay;
    return delay ? delay->clockHz : 0.0;
}

} // namespace talvik::ampsim
