#pragma once

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{

/** The principal minors behind a port group's one-root proof (NonlinearCircuitOneRoot.cpp), walked as a tree that
    may stop after any number of its sets and go on later: each set of functions is decided index by index, and a set
    that takes index j has the minor of the set before it times the pivot of j in the Schur complement that set leaves
    (2^n minors for about 2^n n^2 / 3 operations instead of 2^n n^3 / 3). Where a pivot is small beside its row and
    column, the sets below it are evaluated directly, with partial pivoting.

    A group of up to ten functions is walked at once; sixteen (a vibe's six transistors and four photocells) take 2^16
    sets with a pivot, about 5 M instructions, which a knob turned on the audio thread cannot spend in one block: the
    circuit walks them a slice a block (NonlinearCircuitWideRoots.cpp).

    No allocation: the walk keeps a frame per function on its own stack. Thread: its owner's. */
class RootProofWalk
{
public:
    static constexpr int maxFunctions = 16;
    using Square = std::array<std::array<double, maxFunctions>, maxFunctions>;

    /** M: the rows of G for the unbounded functions and of I + b G for the bounded ones (see
        NonlinearCircuitOneRoot.cpp); `twin` the function whose row a leakage's repeats, or -1. */
    struct Minors
    {
        Square full {};
        std::array<bool, maxFunctions> bounded {};
        std::array<int, maxFunctions> twin {};
        int count = 0;

        bool operator== (const Minors&) const = default;
    };

    enum class Progress
    {
        running,
        proven,
        refused
    };

    // Sets whose minors a call to advance may judge without bound.
    static constexpr std::int64_t unbounded = INT64_MAX;
    /** For a circuit played on the audio thread: a set with a pivot costs about 75 instructions at sixteen
        functions (callgrind over the vibe's engine build), so that a block's slice, the walk's start included, is
        about 90 k instructions (a vibe's Voice knob turned every block), a thirteenth of the vibe's median block; its
        three companion rules, 2^16 sets each, are proven within about 190 blocks (half a second at 48 kHz) of a
        knob's turn. */
    static constexpr std::int64_t realTimePerBlock = 1024;
    // Below a small pivot, the direct evaluation of at most 2^9 sets: a group of ten functions never needs more;
    // a wider one that would is refused, which is safe (the group keeps its departure check).
    static constexpr int directReach = 9;

    void begin (const Minors& minors) noexcept;
    /** Judges about `sets` more sets, counting them off (a direct evaluation below a small pivot counts each of its
        sets, and may take `sets` below zero), and tells whether the walk is done. */
    Progress advance (std::int64_t& sets) noexcept;
    Progress progress() const noexcept { return state; }
    const Minors& minors() const noexcept { return m; }

private:
    struct Frame
    {
        // The Schur complement of `taken` in M, rows and columns from `next` on.
        alignas (16) Square a;
        unsigned taken = 0;
        // M's minor on `taken`.
        double minor = 1.0;
        // No entry of `a` in the rows and columns from `next` on is larger in magnitude (a NaN aside, as the pivot's
        // own search skips it): a pivot above 1e-6 of it is not small, without a search of its row and column.
        double bound = 0.0;
        int next = 0;
    };

    bool redundant (unsigned set) const noexcept;
    bool holds (unsigned set, double minor) const noexcept
    {
        return (set & unboundedSet) == 0u ? minor > 0.0 : minor >= 0.0;
    }
    double determinant (unsigned set) const noexcept;
    // Every set that holds `taken` and any of the indices from `next` on.
    bool direct (unsigned taken, int next) const noexcept;

    Minors m;
    // From `m`, so that a set is judged by a mask instead of a loop over its functions: the unbounded functions, and
    // per function its twin's bit (0 for none).
    unsigned unboundedSet = 0u;
    std::array<unsigned, maxFunctions> twinSet {};
    std::array<Frame, maxFunctions + 1> frames;
    int depth = -1;
    Progress state = Progress::refused;
};

} // namespace talvik::dsp::circuit
