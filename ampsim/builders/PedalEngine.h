#pragma once

#include "ampsim/builders/PedalModel.h"

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace talvik::ampsim
{

// Plays one pedal model on one channel at one rate: one block object per model block, values
// looked up by the catalogue's parameter order, a copy of each input buffer for the blend.
//
// Threads: constructed, prepared and destroyed on the message thread; afterwards only one
// (audio) thread calls process, setKnob and reset, which neither allocate nor lock.
class PedalEngine
{
public:
    class Block
    {
    public:
        virtual ~Block() = default;
        virtual void prepare (double sampleRate, int maximumBlock) = 0;
        virtual void reset() noexcept = 0;
        // By index in the catalogue's parameter list of the block's type.
        virtual void setValue (int index, double value) noexcept = 0;
        // io in place; dry holds the engine input for the same samples, at least as long as io.
        virtual void process (std::span<float> io, std::span<const float> dry) noexcept = 0;
    };

    static constexpr int numKnobs = 6;

    // Allocates; every call rebuilds all blocks. Values are held to their catalogue ranges.
    void prepare (double sampleRate, int maximumBlock, const PedalModel& model);
    void process (std::span<float> io) noexcept;
    void setKnob (int slot, float position) noexcept;
    void reset() noexcept;

    const PedalModel& getModel() const noexcept { return model; }
    int getNumBlocks() const noexcept { return static_cast<int> (blocks.size()); }

private:
    // Resolved when prepared, so that a knob turn on the audio thread needs no catalogue.
    struct KnobTarget
    {
        int block = -1; // engine block, not model block: skipped model blocks have none
        int parameter = -1;
        double minimum = 0.0;
        double maximum = 0.0;
    };

    PedalModel model;
    std::vector<std::unique_ptr<Block>> blocks;
    std::array<KnobTarget, numKnobs> knobTargets {};
    std::array<float, numKnobs> knobPositions {};
    std::vector<float> dry;
};

} // namespace talvik::ampsim
