#pragma once

#include "ampsim/pedals/CircuitPedal.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/delay/BucketBrigade.h"
#include "dsp/nonlinear/Oversampler.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace talvik::ampsim
{

// Solver control positions 0 to 1: the five knob slots, then the guitar's volume pot.
using CircuitControls = std::array<float, 6>;

// What a circuit pedal plays: for every model of its family at once, the solver circuits of the
// main netlist (behind the guitar) and of the record's control circuit, bucket-brigade delay path
// and octave divider, all at one oversampling factor, with the oversampler. Holding every model
// lets the audio thread switch models without a rebuild.
//
// Threads: built on the message thread (build); after the hand-over only the audio thread runs it
// (render, reset), except a trial engine that the message thread renders and never publishes.
// The stock records it points to belong to the module and outlive it.
struct CircuitPedalEngine
{
    using Circuit = dsp::circuit::NonlinearCircuit;

    // Output above this magnitude, or not finite, trips the engine.
    static constexpr float runawayLimit = 60.0f;
    static constexpr double stopBandDb = 90.0;
    static constexpr double controlSettleSeconds = 2.0;
    // The least rate of a lamp circuit: see the bound where the lamps are stepped.
    static constexpr double lampRate = 12000.0;
    // The least rate of an oscillator that steers JFET gates: see the bound where it is stepped.
    static constexpr double lfoRate = 12000.0;

    struct ControlState
    {
        std::unique_ptr<Circuit> circuit;
        int decimation = 1; // oversampled samples per control sample
        int countdown = 0;
        double previousValue = 0.0;
        double nextValue = 0.0;
        Circuit::Snapshot settled;
        double settledValue = 0.0;
    };

    // Compander level detector of one delay-path netlist.
    struct Detector
    {
        double level = 0.0; // amperes
        double coefficient = 0.0; // one-pole smoothing per sample; 0 without a rectifier
    };

    struct DelayState
    {
        std::unique_ptr<Circuit> send;
        std::unique_ptr<Circuit> post; // null without a post netlist
        std::unique_ptr<Circuit> mixer;
        dsp::delay::BucketBrigade bucketBrigade;
        double clockHz = 0.0;
        double feedback = 0.0; // the post circuit's last output, the send circuit's second input
        Detector sendDetector;
        Detector postDetector;
    };

    // Two divide-by-two flip-flops in series, clocked by the detector's trigger phases. A voice that ends in an
    // inverting summing amplifier plays as its branches and its mixer (SummingSplit): the flip-flops' switches
    // then sit in branches of their own, which load each other only through the summing node the amplifier holds.
    struct DividerState
    {
        std::unique_ptr<Circuit> detector;
        std::unique_ptr<Circuit> voice; // the branches where the voice is split
        std::unique_ptr<Circuit> mixer; // null where the voice is whole
        int links = 0; // the branches' ends the mixer reads: their output, then their probe
        int linkOutputNode = 0;
        int linkProbeNode = -1;
        bool probeLatch = false;
        bool firstStage = false;
        bool secondStage = false;
        bool firstHeld = true; // the first stage already toggled in this trigger phase
        bool lastInverted = true; // the previous value of ! firstStage

        void step (bool probeHigh, bool outputHigh) noexcept;
        void resetLogic() noexcept;
    };

    // The lamps of the main circuit's photocells with the oscillator that drives them, parted from the main netlist
    // where they share no node with it but ground and ideal supplies (LampSplit). The light reaches the signal
    // through the cells' rise and fall of milliseconds, so the lamp circuit is solved every `decimation` samples
    // at no less than lampRate, and its currents are interpolated between.
    struct LampState
    {
        std::unique_ptr<Circuit> circuit;
        // Each lamp once, as its place among the lamp circuit's diodes, and per photocell of the main circuit its
        // lamp's place in this list: a vibe's four cells share one lamp, whose current is read and drawn once for all.
        std::vector<int> lamps;
        std::vector<int> cellLamp;
        bool oneLamp = false; // one lamp lights every cell of the main circuit
        int decimation = 1;
        int countdown = 0;
        std::vector<double> previous; // per lamp
        std::vector<double> next;
        std::vector<double> rise; // next - previous, found once a lamp sample
    };

    // The oscillator of the main circuit's JFET gates, parted from the main netlist where it reaches the signal only
    // through the gates (LfoSplit): solved every `decimation` samples at no less than lfoRate, its link volts drawn
    // straight between, as the main circuit's inputs after the guitar's.
    struct LfoState
    {
        std::unique_ptr<Circuit> circuit;
        int links = 1; // read at the circuit's output, then its probe
        int outputNode = 0;
        int probeNode = -1;
        int decimation = 1;
        int countdown = 0;
        std::array<double, 2> previous {};
        std::array<double, 2> next {};
    };

    struct Model
    {
        const CircuitPedal* record = nullptr; // the stock record
        std::unique_ptr<Circuit> main;
        std::optional<LampState> lamp;
        std::optional<LfoState> lfo;
        std::optional<ControlState> control;
        std::optional<DelayState> delay;
        std::optional<DividerState> divider;
        // Reset at these controls and not played since: its state is what a reset at them would make again.
        bool resting = false;
        CircuitControls restControls {};
    };

    struct Settings
    {
        double sampleRate = 48000.0;
        int maximumBlockSize = 512;
        int oversamplingFactor = 1;
        CircuitControls controls {};
        int selectedModel = -1;
        int editGeneration = 0;
        bool playsEdits = true;
    };

    int oversamplingFactor = 1;
    int serial = 0; // set by the hand-over
    int maximumBlockSize = 512;
    dsp::nonlinear::Oversampler oversampler;
    std::vector<Model> models;
    int lastModel = -1;
    int editGeneration = 0;
    bool playsEdits = true;
    // The delays' and the octave divider's own loops; off, their every sample by processModel (a test's reference).
    bool modelLoops = true;
    std::atomic<bool> tripped { false };

    // Message thread: main circuits from `playing` when the settings say it plays edits, else from
    // `stock`; every other netlist from `stock`. Each control circuit settles for two seconds.
    static std::unique_ptr<CircuitPedalEngine> build (const std::vector<CircuitPedal>& stock,
                                                      const std::vector<CircuitPedal>& playing,
                                                      const Settings& settings);

    // Oversampled samples per control-circuit sample: at least 1, and 1 for a control rate that
    // is not a positive number.
    static int decimationFor (double oversampledRate, double controlRate) noexcept;
    // The control circuit's output volts as the record uses them: a clock frequency in Hz or an
    // amplifier bias current in amperes.
    static double controlValue (const CircuitPedal& record, double volts) noexcept;

    // Audio thread (or a trial engine's thread): one block in place through the selected model;
    // silence once tripped; unchanged without such a model.
    void render (std::span<float> samples, int selectedModel, const CircuitControls& controls) noexcept;
    // Audio thread: the oversampler and the selected model to rest; `lastModel` becomes the selected one, so that
    // another model is reset when render first plays it.
    void reset (int selectedModel, const CircuitControls& controls) noexcept;
    // The model at rest: its operating points searched, unless it still rests at these controls.
    void resetModel (std::size_t model, const CircuitControls& controls) noexcept;
    // One oversampled sample; `control` is the interpolated control value, null without one.
    double processModel (std::size_t model, double input, const double* control) noexcept;

    double getClockHz (int model) const noexcept;

private:
    // `inputs` a span, or an array whose count the circuit's entry then knows.
    template <typename Inputs>
    static double processDetected (Circuit& circuit, const Inputs& inputs,
                                   const std::optional<CircuitPedal::Rectifier>& rectifier,
                                   Detector& detector) noexcept;
    void renderChunk (std::span<float> samples, std::size_t model, const CircuitControls& controls) noexcept;
    // The oversampled samples of a model whose main circuit feeds a delay path, with at most a control circuit that
    // drives the clock (no divider, lamp or oscillator split): what processModel does for it, without its tests.
    static void renderDelay (std::span<float> up, Model& model) noexcept;
    // The same for a model whose main circuit feeds an octave divider, with no other part: its detector and its voice's
    // mixer, linear-step netlists, take their step's entry inline.
    static void renderDivider (std::span<float> up, Model& model) noexcept;
    // The lamp circuit's next sample when one is due, and the cells' light for this oversampled sample.
    static void lightCells (Model& model) noexcept;
    // The oscillator's next sample when one is due; the main circuit's inputs for this oversampled sample, the
    // guitar's first: how many.
    static int steerGates (LfoState& lfo, double input, std::array<double, 3>& inputs) noexcept;
};

} // namespace talvik::ampsim
