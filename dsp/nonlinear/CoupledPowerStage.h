#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/CoupledFeedbackPath.h"
#include "dsp/nonlinear/CoupledOutputNetwork.h"
#include "dsp/nonlinear/PentodeParameters.h"
#include "dsp/nonlinear/PushPullDesign.h"
#include "dsp/nonlinear/TubeDeviation.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::nonlinear
{

// A push-pull tube power amplifier solved as one coupled circuit, sample by sample: phase
// inverter, coupling capacitors with grid conduction, the output tubes with their screens and
// cathode, the output transformer with its speakers, global negative feedback and a supply
// whose rectifier, reservoir and filter chain sag under load. Each substep solves the primary
// voltage with a safeguarded Newton search against the trapezoidal network; the supply,
// coupling capacitors, screens and cathode then advance explicitly.
// prepare allocates and belongs to the message thread; everything else runs on the audio
// thread without allocating, locking or waiting. One thread at a time.
class CoupledPowerStage
{
public:
    // A uniformly sampled function read with linear interpolation, held at its end values.
    struct Table
    {
        std::vector<float> values = std::vector<float> (1, 0.0f);
        double firstInput = 0.0;
        double stepsPerUnit = 1.0;

        double lookup (double x, double& slope) const noexcept;
        double lookup (double x) const noexcept;
    };

    // One trial of the primary-voltage search.
    struct Evaluation
    {
        double residual = 0.0;
        double slope = 1.0;
        std::array<double, 2> factor {};
        std::array<double, 2> plateAmps {};
        std::array<double, 2> plateVolts {};
        std::array<double, 2> gridVolts {};
        std::array<double, 2> drive {};
        std::array<double, 2> gridRatio {};
        double outputVolts = 0.0;
    };

    struct Telemetry
    {
        double plateSupplyVolts = 0.0;
        double screenSupplyVolts = 0.0;
        double preampSupplyVolts = 0.0;
        std::array<double, 2> plateAmps {};
        std::array<double, 2> screenAmps {};
        std::array<double, 2> gridAmps {};
        std::array<double, 2> screenVolts {};
        std::array<double, 2> biasShiftVolts {};
        double cathodeVolts = 0.0;
        double primaryVolts = 0.0;
        double outputVolts = 0.0;
    };

    // False (and nothing rebuilt) without power tubes, for a single-ended stage or for a rate
    // that is not a positive finite number.
    bool prepare (double rate, const PushPullDesign& design, const CoupledDesign& coupled);
    void reset() noexcept;

    float processSample (float x) noexcept;
    void process (std::span<float> samples) noexcept;

    void setPresence (float value) noexcept;
    void setResonance (float value) noexcept;

    // How hard x drives the power grids, in units of the bias voltage with feedback taken off.
    float driveFor (float x) const noexcept;
    float getSagAmount() const noexcept;
    float preampSupplyDrop() const noexcept;
    Telemetry getTelemetry() const noexcept { return telemetry; }

    // Read-outs of the prepared operating point.
    double getBiasVolts() const noexcept { return biasVolts; }
    double getNominalPlateVolts() const noexcept { return nominalPlate; }
    double getInputGain() const noexcept { return double (inputGain); }
    double getInverterGain() const noexcept { return inverterGain; }
    double getFeedbackGain() const noexcept { return feedbackGain; }
    double getLevelScale() const noexcept { return levelScale; }
    double getIdlePlateAmps (int side) const noexcept { return idlePlateAmps[std::size_t (side)]; }
    double getIdleScreenVolts (int side) const noexcept { return idleScreenVolts[std::size_t (side)]; }
    double getIdleScreenNodeVolts() const noexcept { return idleScreenNode; }
    int getLastSubstepCount() const noexcept { return activeSet > 0 ? 1 << activeSet : 1; }
    const CoupledOutputNetwork& getOutputNetwork() const noexcept { return network; }
    const CoupledFeedbackPath& getFeedbackPath() const noexcept { return feedback; }
    const Table& getRectifierTable() const noexcept { return rectifierTable; }

    void inverterDrives (double input, std::array<double, 2>& drives, std::array<double, 2>& slopes) const noexcept;

    // The stage's own tube model on its tables (the drive of a side is its grid voltage from the
    // cathode before grid current).
    void tubeCurve (int side, double drive, double screenVolts, bool withIntegral, double& value, double& slope,
                    double& integral, double& grid) const noexcept;
    double plateCurrent (int side, double factor, double plateVolts, double& dFactor, double& dPlate) const noexcept;

private:
    void buildTubeTables();
    void buildInverter();
    void buildGridTable();
    void solveIdle();
    void buildRectifierTable();
    void buildOutputNetwork();
    void calibrateLevel();
    void updateFeedbackFilter() noexcept;
    void useSet (int k) noexcept;

    TubeDeviation deviationOf (int side, int index) const noexcept;
    void driveSide (int side, double drive, double& factor, double& dFactor, Evaluation& evaluation) const noexcept;
    double shapeIntegral (int side, double x) const noexcept;
    double gridIntegral (const std::vector<double>& integral, const Table& grid, bool squared, double t) const noexcept;
    double screenCurrentOf (int side, double power, double gridRatio, double factor, double plateVolts) const noexcept;
    Evaluation evaluate (double v) const noexcept;
    double advance (double drive) noexcept;

    // Design and derived values.
    PushPullDesign design;
    CoupledDesign coupled;
    double rate = 48000.0;
    double inverseRate = 1.0 / 48000.0;
    bool prepared = false;

    PentodeParameters tube;
    double nominalPlate = 450.0;
    double nominalScreen = 440.0;
    int tubesPerSide = 1;
    double plateLoad = 4000.0;
    bool cathodeBias = false;
    bool inverterModelled = false;
    bool antialias = false;

    // Tube tables over x = control grid / screen voltage.
    std::array<Table, 2> plateShape, screenShape;
    std::array<std::vector<double>, 2> plateShapeIntegral;
    std::array<std::array<double, 3>, 2> expansion {};
    Table plateFactorTable, screenShareTable, screenPowerTable;

    // Inverter and grids.
    std::array<Table, 2> inverterTable;
    std::array<Table, 2> gridTable;
    std::array<std::vector<double>, 2> gridIntegral1, gridIntegral2;
    float inputGain = 1.0f;
    double inverterGain = 1.0;
    std::array<double, 2> sourceOhms {}, couplingDecay {};
    double inverseCoupling = 0.0;

    // Idle point.
    double biasVolts = 1.0;
    std::array<double, 2> idleFactor {}, idlePlateAmps {}, idleScreenAmps {}, idleScreenVolts {};
    double idleScreenNode = 0.0, idleFirstNode = 0.0, idlePreampNode = 0.0;
    double firstLoadConductance = 0.0, preampLoadConductance = 0.0;
    double tapRatio = 1.0, screenFilterOhms = 1.0;
    double screenResistorPerSide = 0.0;
    double plateConductance = 0.0;
    double cathodeResistor = 1.0;
    double totalIdleAmps = 0.0;
    double driveThreshold = 0.25, primaryThreshold = 1.0;
    int maxExponent = 0;
    Table rectifierTable;

    // Output side.
    CoupledOutputNetwork network;
    CoupledFeedbackPath feedback;
    std::array<CoupledFeedbackPath::Coefficients, CoupledOutputNetwork::setCount> feedbackSets {};
    double levelScale = 1.0;
    double feedbackGain = 0.0;
    float presence = 0.5f;
    float resonance = 0.5f;

    // Active coefficients (a copy of one set).
    int activeSet = -1;
    int stateCount = 3;
    CoupledOutputNetwork::Set active;
    CoupledFeedbackPath::Coefficients activeFeedback;

    // Per-sample state.
    std::array<double, CoupledOutputNetwork::maxStates> state {};
    double previousCurrent = 0.0;
    double v1 = 0.0, v2 = 0.0, v3 = 0.0;
    int historyCount = 0;
    int rememberedSet = -1;
    double plateNode = 0.0, screenNode = 0.0, filterCurrent = 0.0, firstNode = 0.0, preampNode = 0.0;
    std::array<double, 2> screenVolts {}, couplingShift {}, previousGridDrive {}, previousIntegral {};
    double cathodeDeviation = 0.0;
    double previousDrive = 0.0, previousSubstepOutput = 0.0, carry = 0.0;
    double outputIn = 0.0, outputOut = 0.0;
    std::array<double, 2> previousSideDrives {};
    Evaluation lastEvaluation;
    std::array<double, 2> lastScreenAmps {}, lastGridAmps {};
    std::array<double, CoupledOutputNetwork::maxStates> outputRow {};
    Telemetry telemetry;

    // Per-substep scratch of advance, read by evaluate.
    struct Substep
    {
        double predictedV = 0.0, predictedY = 0.0, saturation = 0.0, known = 0.0, plateSupply = 0.0;
        double drive = 0.0;
        std::array<double, 2> screen {}, power {};
        Evaluation base;
        std::array<double, 2> dFactor {};
    };
    Substep step;
};

} // namespace talvik::dsp::nonlinear
