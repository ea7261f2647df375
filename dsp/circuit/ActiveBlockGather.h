#pragma once

namespace talvik::dsp::circuit
{

/** The moves that set a large group's Newton matrix up for its factorisation (10 to 18 ports: a fuzz's loop, a
    phaser's chain, a vibe's stages), four entries to an instruction where the processor has AVX2: the passive rows'
    entries in the active columns copied out, then the active block moved to the front of the matrix in place. Each
    entry is a copy, so the result is the scalar loops' to the bit; only the entries those loops write are written.
    A phaser's ten active ports of fifteen spent 1,300 instructions a factorisation in the scalar loops, a load of an
    index and of an entry and a store for each entry. Audio thread; no allocation. */
struct ActiveBlockGather
{
    static constexpr int largest = 18;

    // Whether the processor runs the kernel; false where it was not compiled.
    static bool available() noexcept;

    // For the matrix `a` by columns (entry (row, column) at a[column n + row]), its c active ports' places `active`
    // in ascending order and its passive ports' places `passive` (c and n at most `largest`):
    // passiveRows[row n + s] = a[active[s] n + passive[row]] for each passive row and active column s, then
    // a[s n + row] = a[active[s] n + active[row]] for s and row below c, column by column from the first.
    static void gather (double* a, int n, int c, const int* active, int passiveCount, const int* passive,
                        double* passiveRows) noexcept;

    // As gather, for a group of 15 ports or more: its blocks of nine or ten ports (a phaser's chain, a vibe's stages,
    // on nearly every factorisation) by kernels unrolled for their size. Apart from gather, whose callers (a fuzz's
    // loop, its blocks of six) would pay for the choice of size at each call.
    static void gatherWide (double* a, int n, int c, const int* active, int passiveCount, const int* passive,
                            double* passiveRows) noexcept;
};

} // namespace talvik::dsp::circuit
