#include "ampsim/amp/AmpEngineRenderer.h"

#include "ampsim/amp/ToneControls.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace talvik::ampsim
{

namespace
{
// A channel without a tone stack at the end of the preamp keeps the level the stack's
// insertion loss would have left.
constexpr float missingToneStackGain = 0.3f;

// Any NaN becomes 0 so that no NaN reaches a coefficient or a table index.
float clamp01 (float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

bool differs (float a, float b) noexcept
{
    return ! (a == b); // a NaN differs from everything
}

// The channel stages, one bit each, whose output goes on to the next stage's network behind one gain pot alone, with
// neither the tone stack nor the channel's end behind them, where the block takes no tight filter and no bright
// switch: what reaches that network is the stage's output times the pot's gain. None beyond 64 stages, and none in a
// channel whose tone stack sits between two of its stages: there the registers the test takes were saved and
// restored around the stack's call on every pass, more than the test saves (california-mark ch2 chord at Standard,
// classic: 7 instructions an input sample more).
std::uint64_t plainlyGainedStages (const AmpEngine& e, bool tight, bool bright) noexcept
{
    std::uint64_t stages = 0;
    const int channelCount = static_cast<int> (e.channelStageCount);
    if (tight || bright || e.stages.size() > 64
        || (e.hasToneStack && e.toneStackAfterStage >= 0 && e.toneStackAfterStage + 1 < channelCount))
        return stages;
    for (int j = 0; j + 1 < channelCount; ++j)
        if ((j == e.gainAfterStage) != (j == e.secondGainAfterStage))
            stages |= std::uint64_t (1) << j;
    return stages;
}
} // namespace

void AmpEngineRenderer::prepare (int maximumBlockSize)
{
    maxBlockSize = std::max (maximumBlockSize, 1);
    forgetControls();
}

void AmpEngineRenderer::forgetControls() noexcept
{
    lastBass = lastMid = lastTreble = lastPresence = lastResonance = -1.0f;
}

float AmpEngineRenderer::dial (const std::atomic<float>* value) const noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) * 0.1f : 0.5f;
}

void AmpEngineRenderer::updateControls (AmpEngine& engine) noexcept
{
    const auto tone = ToneControls::read (dials.bass, dials.mid, dials.treble, engine.hasMidControl);
    const float bass = tone.bass;
    const float mid = tone.mid;
    const float treble = tone.treble;
    if (differs (bass, lastBass) || differs (mid, lastMid) || differs (treble, lastTreble))
    {
        lastBass = bass;
        lastMid = mid;
        lastTreble = treble;
        if (engine.usesToneNetwork)
        {
            const std::array<float, 3> controls { bass, mid, treble };
            engine.toneNetwork.setControls (controls);
        }
        else
        {
            engine.toneStack.setControls (tone.stackBass(), mid, treble);
        }
    }

    const float presence = dial (dials.presence);
    if (differs (presence, lastPresence))
    {
        lastPresence = presence;
        engine.backend->setPresence (presence);
    }
    const float resonance = dial (dials.resonance);
    if (differs (resonance, lastResonance))
    {
        lastResonance = resonance;
        engine.backend->setResonance (resonance);
    }
}

void AmpEngineRenderer::render (AmpEngine& engine, std::span<float> block, bool withActivity) noexcept
{
    renderWith (engine, block, withActivity, nullptr);
}

void AmpEngineRenderer::renderProbed (AmpEngine& engine, std::span<float> block, Probe& probe)
{
    renderWith (engine, block, false, &probe);
}

float AmpEngineRenderer::gainPosition (const AmpEngine& engine, float gainDial) noexcept
{
    return ToneControls::taper (engine.gainTaper, clamp01 (std::pow (gainDial * 0.1f, engine.gainCurve)));
}

double AmpEngineRenderer::gainPotSourceOhms (const AmpEngine& engine, int afterStage, float position) noexcept
{
    const double upper = (1.0 - position) * engine.gainPotOhms
        + engine.stages[static_cast<std::size_t> (afterStage)].getOutputOhms();
    const double lower = position * engine.gainPotOhms;
    return upper * lower / std::max (upper + lower, 1.0);
}

void AmpEngineRenderer::renderWith (AmpEngine& engine, std::span<float> block, bool withActivity, Probe* probe) noexcept
{
    const float gain = gainPosition (engine,
                                     dials.gain != nullptr ? dials.gain->load (std::memory_order_relaxed) : 5.0f);
    const float master = engine.hasMasterControl
        ? ToneControls::taper (engine.masterTaper, clamp01 (dial (dials.master) * engine.masterRange))
        : engine.masterFixed;
    const bool bright = engine.hasBright
        && (! engine.brightSwitchable
            || (dials.bright != nullptr && dials.bright->load (std::memory_order_relaxed) > 0.5f));

    const float tightDial = dials.tight != nullptr ? dials.tight->load (std::memory_order_relaxed) : 5.0f;
    const bool tight = engine.hasTight && tightDial > 0.05f;
    if (engine.hasTight && differs (tightDial, engine.lastTight))
    {
        // Every 2.5 steps of the dial double or halve the channel's corner.
        const double hz = std::clamp (engine.tightHz * std::exp2 ((tightDial - 5.0) / 2.5), 10.0, 2000.0);
        engine.tightFilter.setCutoff (std::min (hz, 0.49 * engine.innerRate));
        engine.lastTight = tightDial;
    }

    // A chain played in parts (three stages and more) with a stage behind the gain pot alone hands that stage's output
    // on through a build of its own, which tests one more bit for it where the stage compared itself with the four
    // places and tested the three switches on every pass (british-rocker hot at Standard, classic: 21 instructions an
    // input sample fewer). In the build every other chain plays, the test and its mask cost more than that elsewhere
    // (california-mark ch2 chord: 15 more), so that build leaves them out.
    const bool gainedPasses = engine.stages.size() >= 3 && plainlyGainedStages (engine, tight, bright) != 0;

    // The oversampler holds at most one prepared block; longer blocks go through in pieces.
    const auto chunk = static_cast<std::size_t> (std::max (maxBlockSize, 1));
    for (std::size_t start = 0; start < block.size(); start += chunk)
    {
        auto part = block.subspan (start, std::min (chunk, block.size() - start));
        auto inner = engine.oversampler.upsample (part);
        if (probe != nullptr)
            processOversampled<false, true> (engine, inner, gain, master, bright, tight, probe);
        else if (gainedPasses && withActivity)
            processOversampled<true, false, true> (engine, inner, gain, master, bright, tight, nullptr);
        else if (withActivity)
            processOversampled<true, false> (engine, inner, gain, master, bright, tight, nullptr);
        else if (gainedPasses)
            processOversampled<false, false, true> (engine, inner, gain, master, bright, tight, nullptr);
        else
            processOversampled<false, false> (engine, inner, gain, master, bright, tight, nullptr);
        engine.oversampler.downsample (part);
    }
}

template <bool withActivity, bool probed, bool gainedPasses>
void AmpEngineRenderer::processOversampled (AmpEngine& e, std::span<float> samples, float g, float m, bool bright,
                                            bool tight, Probe* probe) noexcept
{
    juce::ignoreUnused (probe);
    const int channelCount = static_cast<int> (e.channelStageCount);
    const int stageCount = static_cast<int> (e.stages.size());

    // The gain pot loads the stage that follows it: its source is the pot's wiper.
    for (const int pot : { 0, 1 })
    {
        const int k = pot == 0 ? e.gainAfterStage : e.secondGainAfterStage;
        if (k >= 0 && k + 1 < channelCount)
        {
            const auto slot = static_cast<std::size_t> (pot);
            e.stages[static_cast<std::size_t> (k + 1)].setSourceOhms (
                gainPotSourceOhms (e, k, g), gainPotTables != nullptr ? gainPotTables->byPot[slot].get() : nullptr,
                gainPotTables != nullptr ? gainPotTables->startByPot[slot].get() : nullptr);
        }
    }

    const bool brightCap = bright && e.brightFarads > 0.0;
    if (brightCap && differs (g, e.lastGainPosition))
    {
        // Bilinear transform of the pot with the bright capacitor across its upper leg:
        // Rd (1 + s C Ru) / (Ru + Rd + s C Ru Rd).
        const double position = std::clamp (static_cast<double> (g), 0.0001, 1.0);
        double ru = std::max (e.gainPotOhms * (1.0 - position), 1.0);
        if (e.brightShuntOhms > 0.0)
            ru = ru * e.brightShuntOhms / (ru + e.brightShuntOhms);
        const double rd = position * e.gainPotOhms;
        const double kc = 2.0 * e.innerRate * e.brightFarads * ru * rd;
        const double d = ru + rd + kc;
        e.brightCap[0] = static_cast<float> ((rd + kc) / d);
        e.brightCap[1] = static_cast<float> ((rd - kc) / d);
        e.brightCap[2] = static_cast<float> ((ru + rd - kc) / d);
        e.lastGainPosition = g;
    }

    // Block-local activity, merged into the meters at the end.
    AmpMeters::Block activity;
    std::array<float, AmpMeters::maxStages> quiescent {}, cutoffVolts {};
    const int tracked = std::min (AmpMeters::maxStages, stageCount);
    if constexpr (withActivity)
    {
        meters.beginBlock();
        activity.gridMax.fill (-1.0e9f);
        activity.gridMin.fill (1.0e9f);
        for (int j = 0; j < tracked; ++j)
        {
            quiescent[static_cast<std::size_t> (j)] = static_cast<float> (
                e.stages[static_cast<std::size_t> (j)].getQuiescentCathodeVolts());
            cutoffVolts[static_cast<std::size_t> (j)] = static_cast<float> (
                e.stages[static_cast<std::size_t> (j)].getCutoffGridVolts());
        }
    }

    auto track = [&] (int j, float y) noexcept
    {
        if constexpr (probed)
            probe->take (static_cast<std::size_t> (j), y);
        if constexpr (withActivity)
        {
            if (j >= tracked)
                return;
            const auto u = static_cast<std::size_t> (j);
            const float gv = e.stages[u].getLastGridVolts();
            activity.gridMax[u] = std::max (activity.gridMax[u], gv);
            activity.gridMin[u] = std::min (activity.gridMin[u], gv);
            activity.peak[u] = std::max (activity.peak[u], std::abs (y));
            activity.sumSquares[u] += static_cast<double> (y) * y;
            activity.conducting[u] += gv > quiescent[u] ? 1 : 0;
            activity.cutoff[u] += gv < cutoffVolts[u] ? 1 : 0;
        }
        else
        {
            juce::ignoreUnused (j, y);
        }
    };

    auto toneSection = [&] (float v) noexcept
    {
        if constexpr (withActivity)
            activity.tonePeak = std::max (activity.tonePeak, std::abs (v));
        return e.usesToneNetwork ? e.toneNetwork.processSample (v) : e.toneStack.processSample (v);
    };

    auto& shelf = e.brightShelf;
    auto& cap = e.brightCap;
    auto& backend = *e.backend;
    float blockPeak = 0.0f;

    // What the last channel stage hands on: the preamp's coupling, the tone stack where it ends the
    // channel, the master. The builder makes every coupling and the tight filter high-passes, which they play
    // as such without a test of their mode.
    auto channelEnd = [&] (float v) noexcept
    {
        v = e.preampCoupling.processHighPass (v);
        if (e.toneStackAfterStage < 0)
            v = e.hasToneStack ? toneSection (v) : v * missingToneStackGain;
        return v * m;
    };

    // What reaches a stage's grid, and what follows the stage up to the next stage's network, on one
    // sample. The cells are forced inline: called, each saved and restored its registers, some 35
    // instructions a cell.
    auto stageInput = [&] [[gnu::always_inline]] (int j, float v) noexcept
    {
        const auto u = static_cast<std::size_t> (j);
        if (j == 0 && channelCount == 0)
            v = channelEnd (v);
        return e.stageNetworks[u].processSample (v * e.stageInputGains[u]);
    };

    // The channel stages whose output goes straight on to the next stage's network, with none of the
    // channel's controls or its end behind them: a pass played in parts tests one bit for each of them, where
    // it compared the stage with four places (with fewer stages, the test costs more than it saves).
    // Beyond 64 stages none is marked, so that the shift below never wraps onto one.
    std::uint64_t passesOn = 0;
    if (stageCount <= 64)
        for (int j = 0; j + 1 < channelCount; ++j)
            if (! (j == e.toneStackAfterStage && e.hasToneStack) && j != e.gainAfterStage
                && j != e.secondGainAfterStage)
                passesOn |= std::uint64_t (1) << j;
    // In the build for them, those behind the gain pot alone as well (see renderWith).
    std::uint64_t passesOnGained = 0;
    if constexpr (gainedPasses)
        passesOnGained = plainlyGainedStages (e, tight, bright);

    auto stageOutput = [&] [[gnu::always_inline]] (int j, float stageOut, float supply, bool inPass) noexcept
    {
        float y = stageOut * supply;
        track (j, y);

        if (inPass && ((passesOn >> (j & 63)) & 1u))
            return y;
        // g y, as the pot's stage takes it below with no tight filter, bright cap or shelf: one product either way.
        // This build plays only chains with such a stage, which have at most 64 stages: the shift needs no mask.
        if constexpr (gainedPasses)
            if (inPass && ((passesOnGained >> j) & 1u))
                return y * g;
        if (j >= channelCount)
            return j + 1 == stageCount ? e.driverCoupling.processHighPass (y) : y;

        if (j == e.toneStackAfterStage && e.hasToneStack)
        {
            if (e.toneStackCouplingActive)
                y = e.toneStackCoupling.processHighPass (y);
            y = toneSection (y);
        }
        if (j == e.gainAfterStage)
        {
            if (tight)
                y = e.tightFilter.processHighPass (y);
            if (brightCap)
            {
                const float out = cap[0] * y + cap[3];
                cap[3] = cap[1] * y - cap[2] * out;
                y = out;
            }
            else
            {
                const float d = g * y;
                if (bright)
                {
                    // The shelf's share falls as the gain rises, as a bright cap's does.
                    const float shelved = shelf[0] * d + shelf[5];
                    shelf[5] = shelf[1] * d - shelf[3] * shelved + shelf[6];
                    shelf[6] = shelf[2] * d - shelf[4] * shelved;
                    y = g * d + (1.0f - g) * shelved;
                }
                else
                {
                    y = d;
                }
            }
        }
        if (j == e.secondGainAfterStage)
            y *= g;
        return j + 1 == channelCount ? channelEnd (y) : y;
    };

    // The inverter's network and the power stage on one sample.
    auto powerCell = [&] [[gnu::always_inline]] (float v) noexcept
    {
        if (stageCount == 0)
            v = channelEnd (v);
        v = e.inverterInputNetwork.processSample (v);
        if constexpr (probed)
            probe->take (static_cast<std::size_t> (stageCount), v);
        blockPeak = std::max (blockPeak, std::abs (v));
        const float out = backend.processSample (v);

        if constexpr (withActivity)
        {
            activity.masterPeak = std::max (activity.masterPeak, std::abs (v));
            activity.powerPeak = std::max (activity.powerPeak, std::abs (out));
            activity.sagPeak = std::max (activity.sagPeak, backend.getSagAmount());
        }
        if constexpr (probed)
            probe->take (static_cast<std::size_t> (stageCount) + 1, e.outputGain * out);
        return e.outputGain * out;
    };

    // A wavefront: pass i plays stage j on sample i - j and the power stage on sample i - stages.
    // Within a pass no cell waits for another, so the processor overlaps their long chains of
    // divisions and table reads, where sample by sample each stage waited for the one before it. The
    // cells run from the power stage down, each taking its input from carry before the cell below
    // overwrites it; the block still ends with every sample through every cell, so nothing is
    // delayed. The one thing a stage reads from further down the chain is the preamp supply (the
    // power supply's sag behind its low-pass): it is taken right after the power stage plays the
    // sample before, as sample by sample, and kept in a ring of the last (stages) values, and every
    // cell of a pass reads the newest, so stage j sees it (stages - 1 - j) samples late, the same
    // however the host cuts its blocks. Against the sag's own time constants (its low-pass alone 20 ms)
    // those few samples at the oversampled rate move nothing at rest; across every design-channel's
    // chord and hot sine at Standard the output moved by at most -72 dB rms of the signal (median
    // -105 dB), its largest sample by 0.7 % of the peak at a hard onset, where the sag swings fastest.
    // With three stages and more a pass plays its stages part by part (below); with fewer there is too
    // little else to overlap, and the parts' extra stores cost more than they give (same-run pairs at
    // Standard: 5 to 15 % faster from four stages up; with three, 7 to 16 % on three of four channels
    // and even on the fourth, for 3 % more instructions; 5 to 10 % slower with two, measured while
    // each part was still a call of its own).
    const bool inParts = stageCount >= 3;
    // Held here: every call in the loops could, as far as the compiler knows, move the vectors' storage,
    // and each access reloaded it.
    dsp::nonlinear::TriodeStage* const stages = e.stages.data();
    float* const carry = e.stageCarry.data();
    dsp::filters::DividerNetwork* const networks = e.stageNetworks.data();
    const float* const inputGains = e.stageInputGains.data();
    // A pass played in parts that starts at the first stage plays a chain that leads with one step (as every
    // channel of three stages and more does) through the stages' build for it; played sample by sample, a chain
    // asks neither.
    const bool leadsWithOneStep = inParts
        && dsp::nonlinear::TriodeStage::leadsWithOneStep ({ stages, e.stages.size() });
    const bool plainPlates = inParts && dsp::nonlinear::TriodeStage::hasPlainPlates ({ stages, e.stages.size() });
    // Every pass but the block's first and last few plays the whole chain: its build is chosen here, once a block
    // (california-mark ch2 chord at Standard: some 20 instructions an input sample fewer).
    const auto wholeChainBuild = leadsWithOneStep
        ? dsp::nonlinear::TriodeStage::leadingWithOneStepBuild ({ stages, e.stages.size() }, plainPlates)
        : nullptr;
    // Where the pass is played in parts and its last stage ends the channel with none of the channel's controls
    // behind it (as in nearly every such channel), the stage's output goes to the channel's end as stageOutput
    // would take it there, without the tests of which stage it is (california-mark ch2 chord at Standard: 24
    // instructions an input sample fewer). Played sample by sample, the test in every stage's cell cost more than
    // it saved, and a cell of its own for the last stage more still.
    const int lastStage = stageCount - 1;
    const bool lastEndsChannelPlainly = inParts && channelCount == stageCount
        && ! (lastStage == e.toneStackAfterStage && e.hasToneStack) && lastStage != e.gainAfterStage
        && lastStage != e.secondGainAfterStage;
    auto& supplies = e.preampSupplies;
    const std::size_t ringLength = supplies.size();
    const int n = static_cast<int> (samples.size());
    // The ring's place moves on by one a pass: a remainder taken every pass cost a division each.
    std::size_t slot = e.preampSupplyBase % ringLength;
    // The passes' loop is built once for each way of playing them: one loop that chose its way in every
    // pass kept its registers for both, and spilled and reloaded its counters and bounds in each (every row
    // at Standard, classic and coupled: 20 instructions an input sample fewer with two stages, 8 with five).
    // Played in parts with the chain's build, the passes between the block's first and last few are whole (every
    // stage and the power stage play, the chain through its build): a loop of their own takes the pass's bounds
    // and its way as known, where each pass tested them (british-rocker hot at Standard, three stages: 2,506 ->
    // 2,424 instructions an input sample; california-mark ch2 chord, five: 3,932 -> 3,843).
    auto playPass = [&] [[gnu::always_inline]] (int i, auto parts, auto whole) noexcept
    {
        float supply = 0.0f;
        if constexpr (decltype (whole)::value)
        {
            samples[static_cast<std::size_t> (i - stageCount)] = powerCell (
                carry[static_cast<std::size_t> (stageCount)]);
            supply = 1.0f - backend.preampSupplyDrop();
        }
        else
        {
            slot = slot + 1 == ringLength ? 0 : slot + 1;
            if (i >= stageCount)
            {
                const auto t = static_cast<std::size_t> (i - stageCount);
                samples[t] = powerCell (stageCount > 0 ? carry[static_cast<std::size_t> (stageCount)]
                                                       : e.inputScale * samples[t]);
                supplies[slot] = 1.0f - backend.preampSupplyDrop();
            }
            supply = supplies[slot];
        }

        const int top = decltype (whole)::value ? stageCount - 1 : std::min (i, stageCount - 1);
        const int bottom = decltype (whole)::value ? 0 : std::max (i - n + 1, 0);
        if constexpr (! decltype (parts)::value)
        {
            for (int j = top; j >= bottom; --j)
            {
                const auto u = static_cast<std::size_t> (j);
                const float v = j == 0 ? e.inputScale * samples[static_cast<std::size_t> (i)] : carry[u];
                carry[u + 1] = stageOutput (j, stages[u].processSample (stageInput (j, v)), supply, false);
            }
        }
        else
        {
            // The pass's stages take their inputs in the slots of carry they read them from and hand back
            // their outputs there: the cells from the top down then move each on to the slot above, which
            // the stage above has already read, through the network of the stage above, which takes it in the
            // next pass: the networks' own loop at the pass's start cost its counting and its reloads of carry
            // (california-mark ch2 at Standard, five stages: 14 instructions an input sample). The first stage,
            // which takes the input sample, takes it through its network on its own, so that the others' cells
            // test nothing; all are reached through pointers held outside the loops: through the vectors, the
            // channel end's call in the first stage's cell made every cell reload both vectors' storage.
            if (bottom == 0)
            {
                float v = e.inputScale * samples[static_cast<std::size_t> (i)];
                if (channelCount == 0)
                    v = channelEnd (v);
                carry[0] = networks[0].processSample (v * inputGains[0]);
            }
            const auto first = static_cast<std::size_t> (bottom);
            const auto passLength = static_cast<std::size_t> (top - bottom + 1);
            if (decltype (whole)::value || (bottom == 0 && top + 1 == stageCount && wholeChainBuild != nullptr))
                wholeChainBuild (stages, carry);
            else if (bottom == 0 && leadsWithOneStep)
                dsp::nonlinear::TriodeStage::processEachLeadingWithOneStep ({ stages, passLength },
                                                                            { carry, passLength }, plainPlates);
            else
                dsp::nonlinear::TriodeStage::processEach ({ stages + first, passLength },
                                                          { carry + first, passLength });
            // The last stage hands on to the power stage's cell, not to a network: played first and on its
            // own, it leaves the loop's cells without a test of which stage they play (california-mark ch2
            // chord at Standard: 46 instructions an input sample fewer). The block's last pass plays no stage.
            int j = top;
            if (decltype (whole)::value || (j + 1 == stageCount && j >= bottom))
            {
                const float out = carry[static_cast<std::size_t> (j)];
                if (lastEndsChannelPlainly)
                {
                    const float y = out * supply;
                    track (j, y);
                    carry[static_cast<std::size_t> (stageCount)] = channelEnd (y);
                }
                else
                    carry[static_cast<std::size_t> (stageCount)] = stageOutput (j, out, supply, true);
                --j;
            }
            for (; j >= bottom; --j)
            {
                const auto above = static_cast<std::size_t> (j) + 1;
                carry[above] = networks[above].processSample (stageOutput (j, carry[above - 1], supply, true)
                                                              * inputGains[above]);
            }
        }
    };
    auto playPasses = [&] (auto parts) noexcept
    {
        for (int i = 0; i < n + stageCount; ++i)
            playPass (i, parts, std::false_type {});
    };
    if (! inParts)
        playPasses (std::false_type {});
    else if (wholeChainBuild == nullptr)
        playPasses (std::true_type {});
    else
    {
        for (int i = 0; i < stageCount; ++i)
            playPass (i, std::true_type {}, std::false_type {});
        for (int i = stageCount; i < n; ++i)
            playPass (i, std::true_type {}, std::true_type {});
        // A whole pass reads the supply it has just taken and leaves the ring alone: the ring serves the next
        // block's first passes, which read what this block's last passes leave in it, and those, one a stage
        // as the ring has slots, write every slot. The place moves on by the whole passes at once (british-rocker
        // hot at Standard: 15 instructions an input sample fewer).
        if (n > stageCount)
            slot = (slot + static_cast<std::size_t> (n - stageCount)) % ringLength;
        for (int i = std::max (stageCount, n); i < n + stageCount; ++i)
            playPass (i, std::true_type {}, std::false_type {});
    }
    e.preampSupplyBase = (e.preampSupplyBase + samples.size()) % ringLength;

    meters.raisePowerDrive (backend.driveFor (blockPeak));

    if constexpr (withActivity)
        meters.merge (activity, tracked, g, static_cast<int> (samples.size()));
}

} // namespace talvik::ampsim
