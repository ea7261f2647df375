#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "tests/support/ModelCircuits.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

// A namespace of its own: a unity build compiles the other record tests, with helpers of the same names, beside these.
namespace talvik::ampsim::knobstack
{
namespace
{
long threadPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Runs `work` on a thread whose stack is mapped but not one page of it touched yet, as a host's audio thread is before
// its first deep call: each page of it that a call first reaches costs that call a page fault.
void onUntouchedStack (const std::function<void()>& work)
{
    constexpr std::size_t size = 8u << 20;
    void* stack = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE (stack, MAP_FAILED);
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstack (&attributes, stack, size);
    pthread_t thread;
    const auto run = [] (void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*> (argument))();
        return nullptr;
    };
    ASSERT_EQ (pthread_create (&thread, &attributes, run, const_cast<std::function<void()>*> (&work)), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
    munmap (stack, size);
}

// Every record's knobs turned on the audio thread after a block at rest: the turn rebuilds the circuits' companions and
// groups, whose proofs of one root walk a matrix per set of functions. The rebuild reaches no deeper into the audio
// thread's stack than the block at rest did: the groups' link matrices and the walk, 50 KB on the stack, took the
// four-pedal rig's drive ten page faults in its first block after a turn.
TEST (KnobTurnStack, ATurnsRebuildTouchesNoStackABlockAtRestLeftUntouched)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory and its frames' redzones take page faults of their own";
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory and its frames' redzones take page faults of their own";
    #endif
#endif
    constexpr std::size_t block = 128;
    for (const auto& record : CircuitPedal::loadBundled())
    {
        SCOPED_TRACE (record.id.toStdString());
        CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const std::vector<CircuitPedal> stock { record };
        CircuitPedalEngine::Settings settings;
        settings.controls = controls;
        settings.selectedModel = 0;
        const auto engine = CircuitPedalEngine::build (stock, stock, settings);
        std::vector<float> samples (block);
        for (std::size_t n = 0; n < block; ++n)
            samples[n] = 0.3f * float ((n % 32) < 16 ? 1 : -1);

        const auto circuits = pellaro_test::circuitsOf (engine->models[0], pellaro_test::ControlCircuit::taken);
        long turnFaults = -1;
        onUntouchedStack (
            [&]
            {
                engine->render (samples, 0, controls);
                for (int knob = 0; knob < 5; ++knob)
                    controls[(std::size_t)knob] = 0.8f;
                const long before = threadPageFaults();
                for (auto* circuit : circuits)
                    circuit->setControls (controls);
                turnFaults = threadPageFaults() - before;
            });
        EXPECT_EQ (turnFaults, 0);
    }
}
} // namespace
} // namespace talvik::ampsim::knobstack
