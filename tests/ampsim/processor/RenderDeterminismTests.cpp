/*
 * Plays a fixed 110 Hz sine phrase several times through the whole processor or through one
 * module, and prints where two renders first differ and by how much. Between renders comes a reset
 * or a new prepare, so a difference points at state that this step leaves behind. The results are
 * numbers to read, not assertions. After each prepare the cabs are waited for before any audio
 * runs, so that a render still in progress doesn't show up as a difference.
 */
#include "ampsim/AmpSimProcessor.h"
#include "ampsim/CabModule.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::CabModule;

namespace
{
struct Probe : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 480;
    talvik::test::TemporaryHome home;
    std::unique_ptr<AmpSimProcessor> processor = std::make_unique<AmpSimProcessor>();

    // Renders 20 blocks of 480 samples, 200 ms or 22 periods of the sine. The phase is local and
    // starts at zero, so each call feeds identical input; it runs on across the blocks, so the
    // joins are smooth.
    juce::AudioBuffer<float> phrase()
    {
        juce::AudioBuffer<float> out (2, block * 20);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto v = (float)(0.3 * std::sin (phase));
                phase += 2.0 * std::numbers::pi * 110.0 / rate;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor->processBlock (buffer, midi);
            // The block is processed in place and refilled on the next pass, so the result is
            // copied out now.
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * block, buffer, c, 0, block);
        }
        return out;
    }
    // Looks at the left channel only and takes its length from `a`, so `b` must be at least as
    // long. Identical renders print "first -1 max 0"; renders that part at sample 5 by at most
    // 0.01 print "first 5 max 0.01".
    static void compare (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        int first = -1;
        float most = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float d = std::abs (a.getSample (0, i) - b.getSample (0, i));
            if (d > 0.0f && first < 0)
                first = i;
            most = std::max (most, d);
        }
        std::printf ("first %d max %g\n", first, (double)most);
    }
};

TEST_F (Probe, Default)
{
    processor->setPlayConfigDetails (2, 2, rate, block);
    processor->prepareToPlay (rate, block);
    // Prints the modules of the plan, not the full module list, so the output tells which devices
    // the phrases below run through.
    if (const auto* plan = processor->getChain().getPublishedPlan())
        for (int i = 0; i < plan->moduleCount; ++i)
            std::printf ("%s\n", plan->modules[(size_t)i]->getInfo().id.toRawUTF8());
    // A cab that isn't in the chain, or an id that belongs to another kind of module, gives a null
    // cast and is skipped.
    for (const auto* id : { "cab", "cab2" })
        if (auto* c = dynamic_cast<CabModule*> (processor->getChain().findModule (id)))
            std::printf ("%s rendered %d\n", id, (int)c->waitUntilRendered (20000));
    const auto a = phrase();
    // The first repeat follows the processor's own reset, the next two only the chain's. Comparing
    // neighbours shows which kind of reset changes the sound and whether doing it again changes
    // anything more.
    processor->reset();
    const auto b = phrase();
    processor->getChain().reset();
    const auto c = phrase();
    processor->getChain().reset();
    const auto d = phrase();
    compare (a, b);
    compare (b, c);
    compare (c, d);
    processor->prepareToPlay (rate, block);
    for (const auto* id : { "cab", "cab2" })
        if (auto* cc = dynamic_cast<CabModule*> (processor->getChain().findModule (id)))
            std::printf ("%s rendered %d\n", id, (int)cc->waitUntilRendered (20000));
    const auto e = phrase();
    compare (d, e);
    // Both renders directly follow a prepare, so this pair compares a first start with a restart
    // after audio has run.
    compare (a, e);
}

TEST_F (Probe, Bypassed)
{
    processor->setPlayConfigDetails (2, 2, rate, block);
    // Each round leaves one module active and bypasses the other five, and the last round leaves
    // all six active. A difference seen in one round only can so be traced to its module.
    for (const auto* only : { "gate", "overdrive", "delay", "reverb", "amp", "cab", "all" })
    {
        for (const auto* id : { "gate", "overdrive", "delay", "reverb", "amp", "cab" })
        {
            auto* p = processor->getParameterState().getParameter (juce::String (id) + ".bypass");
            // The value is that of the bypass switch, so 0 means active. In the "delay" round
            // delay.bypass gets 0 and the other five get 1.
            p->setValueNotifyingHost (juce::String (only) == "all" || juce::String (only) == id ? 0.0f : 1.0f);
        }
        processor->prepareToPlay (rate, block);
        for (const auto* id : { "cab", "cab2" })
            if (auto* cc = dynamic_cast<CabModule*> (processor->getChain().findModule (id)))
                (void) cc->waitUntilRendered (20000);
        const auto a = phrase();
        processor->getChain().reset();
        const auto b = phrase();
        processor->prepareToPlay (rate, block);
        for (const auto* id : { "cab", "cab2" })
            if (auto* cc = dynamic_cast<CabModule*> (processor->getChain().findModule (id)))
                (void) cc->waitUntilRendered (20000);
        const auto c = phrase();
        std::printf ("%s: ", only);
        // The first pair is separated by a chain reset, the second by a new prepare.
        compare (a, b);
        std::printf ("%s: ", only);
        compare (b, c);
    }
}
} // namespace

namespace
{
// Calls the modules directly, without the chain, so a difference here comes from the module alone.
// It includes modules the current plan doesn't use, which is why each is prepared here.
TEST_F (Probe, EachModule)
{
    for (const auto& module : processor->getChain().getModules())
    {
        module->prepare (rate, block);
        if (auto* cc = dynamic_cast<CabModule*> (module.get()))
            (void)cc->waitUntilRendered (20000);
        // Puts the first run on the same footing as the second, which also starts right after a
        // reset.
        module->reset();
        const auto run = [&]
        {
            juce::AudioBuffer<float> out (2, block * 20);
            juce::AudioBuffer<float> buffer (2, block);
            double phase = 0.0;
            for (int b = 0; b < 20; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    const auto v = (float)(0.3 * std::sin (phase));
                    phase += 2.0 * std::numbers::pi * 110.0 / rate;
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                // The AudioBlock only refers to the buffer's memory, so the module writes its
                // result into `buffer` itself.
                module->process (juce::dsp::AudioBlock<float> (buffer));
                for (int c = 0; c < 2; ++c)
                    out.copyFrom (c, b * block, buffer, c, 0, block);
            }
            return out;
        };
        const auto a = run();
        module->reset();
        const auto b = run();
        std::printf ("%s: ", module->getInfo().id.toRawUTF8());
        compare (a, b);
    }
}
} // namespace
