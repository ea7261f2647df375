#include "dsp/nonlinear/CoupledPowerStage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

using namespace talvik::dsp::nonlinear;

// Every allocation of this test program passes through here, so a stray one on the audio path
// shows up as a count.
namespace
{
    std::atomic<long> allocations { 0 };
}

void* operator new (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

TEST (CoupledPowerStageRealtime, ProcessingAndControlsDoNotAllocate)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.feedbackDb = 6.0;
    CoupledDesign coupled;
    coupled.maxSubstepExponent = 6;
    coupled.antialias = true;
    coupled.supply.chokeHenries = 4.0;
    coupled.loads = { SpeakerLoad {}, SpeakerLoad {} };

    CoupledPowerStage stage;
    const long beforePrepare = allocations.load();
    ASSERT_TRUE (stage.prepare (48000.0, design, coupled));
    ASSERT_GT (allocations.load() - beforePrepare, 0);   // the count is live: prepare builds tables
    std::vector<float> block (512);

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float (3.0 * std::sin (0.05 * double (i)));

    const long before = allocations.load();
    stage.reset();
    stage.process (block);
    stage.setPresence (0.9f);
    stage.setResonance (0.1f);
    stage.process (block);
    [[maybe_unused]] const auto telemetry = stage.getTelemetry();
    [[maybe_unused]] const float readings = stage.getSagAmount() + stage.preampSupplyDrop() + stage.driveFor (0.3f);
    EXPECT_EQ (allocations.load() - before, 0);
}
