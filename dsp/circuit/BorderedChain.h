#pragma once

#include "dsp/circuit/WideSubstitution.h"

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{

/** A wide group's active block solved as the chain it is, where the group's couplings show it: a lead block of up to
    three ports, then stages each reached only by the two before it, then a border of the last two ports, whose columns
    and rows may reach anywhere (a phaser's input follower, its stages' channels and op-amps, the last stage and the
    mixer, whose summing node reaches back to the follower). The lead block is inverted, each stage solved by its own
    diagonal, and the border by the 2 x 2 Schur complement of the rest: a phaser's 10 x 10 block takes some 60 products
    a solve where its dense factors took 100 and the pivots' shuffles, and a factorisation a few hundred instructions
    where the dense one took a thousand. Couplings under 1e-12 of their row's largest count as zero (the round-off of
    the linear network's zeros, which the dense factorisation passes over as well): leaving them out moves the Newton
    matrix only, never the residual (see lu::factoriseColumns). No row is exchanged: a triangular solve is backward
    stable whatever its entries' sizes, and the lead block, each stage's diagonal and the Schur complement are taken
    only where they stand clear of their columns' scale (see factorise); elsewhere the dense factors serve.
    Audio thread; no allocation. */
struct BorderedChain
{
    static constexpr int border = 2;
    static constexpr int leadMost = 3;
    static constexpr int smallest = 8;
    static constexpr int largest = 18;

    struct Factors
    {
        // The lead block's inverse, by rows.
        std::array<double, leadMost * leadMost> lead {};
        // For each stage's row i: its diagonal's reciprocal, and its entries in the columns i - 1 and i - 2.
        std::array<double, largest> reciprocal {}, near {}, far {};
        // The border's columns solved through the chain, and its rows' entries in the chain's columns.
        std::array<double, largest> through0 {}, through1 {}, row0 {}, row1 {};
        // The inverse of the border's Schur complement, by rows.
        std::array<double, 4> schur {};
    };

    // The solve on the factors, with the group's passive rows as WideSubstitution::solve takes them (`factors.block`
    // and `factors.pivotedPlaces` unread: no row was exchanged), for the chain's size and lead.
    using Kernel = void (*) (const Factors&, const WideSubstitution::Factors&, const double*, double*) noexcept;

    // The size of the lead block where a block of c active ports (`active`: their places in the group, ascending) fits
    // the chain, 0 where it does not: columnRows and rowColumns hold, for each place, the places where its column and
    // its row of the Newton matrix can carry (bit i for place i), as the group's couplings leave them. The last two
    // active ports are the border; the lead block ends past the last of the others whose column carries above its
    // diagonal, at most leadMost; below it, each row carries in the two columns before its own at most.
    static int leadOf (const std::uint32_t* columnRows, const std::uint32_t* rowColumns, const int* active,
                       int c) noexcept;

    // The factors of the c x c block at a (by columns, column stride `stride`, c from smallest to largest) for the
    // lead leadOf found, and the kernel that solves on them; null where a pivot stands too close to nothing, for the
    // dense factors. freeRows as WideSubstitution::kernelFor. Only the block's entries are read.
    static Kernel factorise (const double* a, int stride, int c, int lead, bool freeRows, Factors& factors) noexcept;
};

} // namespace talvik::dsp::circuit
