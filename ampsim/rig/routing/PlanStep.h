#pragma once

#include <atomic>
#include <cstdint>

namespace talvik::ampsim
{
class Module;
}

namespace talvik::ampsim::routing
{

// Buffer pairs: 0 is the host block, 1 to 8 the rig chain's scratch pairs.
constexpr std::uint8_t noPair = 255;

enum class StepKind : std::uint8_t
{
    FoldInput = 0, // left = (left + right) / 2 on pair 0; the first step of every plan
    Process = 1, // run the module (bypassed processing while its switch is on)
    FoldToMono = 2, // left = (left + right) / 2 before a device that takes one channel
    CopyLeftToRight = 3, // right = left
    Copy = 4, // first `channels` channels of buffer into secondBuffer
    Mix = 5, // mixer: A (buffer) and B (secondBuffer) into outputBuffer
    Pan = 6, // panner on buffer, stereo input when channels is 2
    Delay = 7, // align: delay `channels` channels of buffer by delaySamples via delayLine
};

// One step of a routing plan, a plain value record.
struct PlanStep
{
    StepKind kind = StepKind::Process;
    Module* module = nullptr;
    std::atomic<float>* bypass = nullptr; // Process only; null for modules without a switch
    std::uint8_t buffer = 0;
    std::uint8_t secondBuffer = noPair;
    std::uint8_t outputBuffer = 0;
    std::uint8_t channels = 1;
    std::uint8_t secondChannels = 1;
    std::uint8_t delayLine = noPair;
    std::int32_t delaySamples = 0;

    // Two steps do the same when all fields but the bypass pointer agree.
    bool sameAs (const PlanStep& other) const
    {
        return kind == other.kind && module == other.module && buffer == other.buffer
            && secondBuffer == other.secondBuffer && outputBuffer == other.outputBuffer && channels == other.channels
            && secondChannels == other.secondChannels && delayLine == other.delayLine
            && delaySamples == other.delaySamples;
    }
};

} // namespace talvik::ampsim::routing
