#pragma once

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/amp/PowerStageTelemetry.h"

#include <array>
#include <atomic>

namespace talvik::ampsim
{

// What the playing amp engine tells other threads: the activity of its stages for the circuit
// view, how hard it drives the power tubes, and the power back end's telemetry. The audio thread
// writes relaxed atomics; readers see each value whole, not one consistent block.
//
// Threads: the audio thread writes (beginBlock, merge, raisePowerDrive, publishTelemetry); any
// thread reads.
class AmpMeters
{
public:
    static constexpr int maxStages = 8;

    // What the circuit view shows of the playing engine since the last reset request.
    struct Readings
    {
        struct Stage
        {
            float quiescentCathodeVolts = 0.0f;
            float cutoffGridVolts = 0.0f;
            float gridMax = 0.0f;
            float gridMin = 0.0f;
            float peak = 0.0f;
            float rms = 0.0f;
            float conducting = 0.0f;
            float cutoff = 0.0f;
        };

        int stageCount = 0;
        std::array<Stage, maxStages> stages {};
        float lastGain = 0.0f;
        float tonePeak = 0.0f;
        float masterPeak = 0.0f;
        float powerPeak = 0.0f;
        float sagPeak = 0.0f;
        int samples = 0;
    };

    // The activity of one oversampled block, gathered on the audio thread's stack.
    struct Block
    {
        std::array<float, maxStages> gridMax {}, gridMin {}, peak {};
        std::array<double, maxStages> sumSquares {};
        std::array<int, maxStages> conducting {}, cutoff {};
        float tonePeak = 0.0f, masterPeak = 0.0f, powerPeak = 0.0f, sagPeak = 0.0f;
    };

    // Message thread.
    void setEnabled (bool on);
    void requestReset();
    // True until the audio thread began the interval requested last.
    bool isResetPending() const noexcept { return resetRequested.load(); }
    // For the engine that plays (its stages' operating points); empty readings without one.
    Readings read (const AmpEngine* engine) const;

    // Any thread.
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    float takePowerDrive() noexcept { return powerDrive.exchange (0.0f, std::memory_order_relaxed); }
    // Leaves `out` untouched while the back end gives no readings.
    void readPowerTelemetry (PowerStageTelemetry& out) const;

    // Audio thread.
    void beginBlock() noexcept;
    void merge (const Block& block, int stageCount, float gain, int samples) noexcept;
    void raisePowerDrive (float drive) noexcept;
    void publishTelemetry (const AmpEngine& engine) noexcept;

private:
    std::atomic<bool> enabled { false };
    std::atomic<bool> resetRequested { true };
    std::array<std::atomic<float>, maxStages> stageGridMax {};
    std::array<std::atomic<float>, maxStages> stageGridMin {};
    std::array<std::atomic<float>, maxStages> stagePeak {};
    std::array<std::atomic<double>, maxStages> stageSumSquares {};
    std::array<std::atomic<int>, maxStages> stageConducting {};
    std::array<std::atomic<int>, maxStages> stageCutoff {};
    std::atomic<float> tonePeak { 0.0f };
    std::atomic<float> masterPeak { 0.0f };
    std::atomic<float> powerPeak { 0.0f };
    std::atomic<float> sagPeak { 0.0f };
    std::atomic<float> lastGain { 0.0f };
    std::atomic<int> activitySamples { 0 };

    std::atomic<float> powerDrive { 0.0f };
    // The back end's readings as of the last block, so that other threads never read the
    // back end while the audio thread changes it.
    std::atomic<bool> telemetryValid { false };
    std::array<std::atomic<float>, 7> telemetryReadings {};
};

} // namespace talvik::ampsim
