#pragma once

#include <cstdint>
#include <limits>

namespace talvik::dsp::circuit
{

/** The start tables' point solves that one circuit may make in a block. A table solves its points as the drives
    first reach them, and a pluck sweeps a drive's tables across hundreds of points within a block: the first block
    of a drive after a model change spent a fifth of its work on them. Past the budget a lookup that meets a missing
    point is refused, its caller takes its own Newton solve (the same root, found by more evaluations of the law),
    and the table fills over the blocks that follow. A point, once solved, is the point it would have been, to the
    bit (StartTable solves it from its neighbour toward the chain's anchor).

    Unbounded until the owner sets one: a circuit run in one go off the audio thread (a test, a control circuit
    settling at the build) solves every point as it is reached. The circuit's thread: begin where the circuit's block
    begins, take before each point solve. */
class PointSolveBudget
{
public:
    static constexpr int unbounded = std::numeric_limits<int>::max();
    /** For a circuit played on the audio thread. A refused lookup costs its sample a Newton solve of the group, about
        what the two points it lacked would have cost, so that a lower budget flattens the first blocks no further and
        only stretches the fill: in a drive's first block after a model change, budgets of 48 to 512 points all left
        about 3.0 to 3.1 M instructions of the 3.3 M the unbounded fill took, while over its first 200 blocks 48 raised
        the drive's mean by 7 %, 256 by 1.5 % and 512 by 0.7 %. At most 800 instructions a point (a rail clamp's), 256
        points cost 0.2 M instructions, tens of microseconds. */
    static constexpr int realTimePerBlock = 256;

    void setPerBlock (int points) noexcept
    {
        perBlock = points > 0 ? points : 0;
        left = perBlock;
    }
    int getPerBlock() const noexcept { return perBlock; }

    void begin() noexcept { left = perBlock; }

    // Whether one more point may be solved in this block; counts the point or the refusal.
    bool take() noexcept
    {
        if (left <= 0)
        {
            ++refused;
            return false;
        }
        if (perBlock != unbounded)
            --left;
        ++solved;
        return true;
    }

    // Since the circuit's last reset (or prepare): points solved and lookups refused for the budget.
    std::int64_t getSolved() const noexcept { return solved; }
    std::int64_t getRefused() const noexcept { return refused; }
    void clearCounts() noexcept { solved = refused = 0; }

private:
    int perBlock = unbounded;
    int left = unbounded;
    std::int64_t solved = 0;
    std::int64_t refused = 0;
};

} // namespace talvik::dsp::circuit
