#pragma once

namespace talvik::dsp::circuit
{

/** The substitution on a wide group's LU factors (lu::factoriseColumns: by columns, unit lower multipliers below the
    diagonal, the upper factor above it, the diagonal as reciprocals) four rows to an instruction where the processor
    has AVX2. A phaser's or a vibe's chain solves on its held factors three or four times a sample (the linear start,
    the chord passes), where the scalar substitution took a fifth of its instructions. The forward pass takes each
    entry's product and difference in the order lu::substituteColumns takes them, to the bit; the backward pass
    subtracts each solved unknown from the rows above it as soon as it is known, so that each row's terms come in
    the opposite order to the scalar pass's sum, which moves the answer by rounding only. Audio thread; no
    allocation. */
struct WideSubstitution
{
    // Active blocks of this size or larger: below it, a block of two quads or fewer, the scalar loops cost as little.
    static constexpr int smallest = 8;
    static constexpr int largest = 18;

    // Whether the processor runs the kernel; false where it was not compiled.
    static bool available() noexcept;

    // Solves in place on y (the pivots' swaps included) with the factors of a c x c block at a with column stride
    // `stride`, for c from smallest to largest; y has room for a whole quad past c (entries past c are left as
    // they were).
    static void substitute (const double* a, int stride, int c, const int* pivotRows, double* y) noexcept;

    // Tried and dropped: the passive rows laid by columns at each factorisation and summed four rows to an
    // instruction (each lane's products in the scalar order). phase-stone's nine rows cost fewer instructions in
    // their sums, but its solves more in all (13,096 -> 13,535 instructions a solver sample), phase-block's and
    // phase-script's 0.3 % more.
    // A group's factors as its Newton step reads them: the active block, and the passive ports' rows (stride
    // `stride`), whose steps follow from the active ones'. pivotedPlaces lists the active ports' places once the
    // pivots' swaps are taken, found once a factorisation: the gather in that order is the swaps that substitute
    // takes at each solve (a test and a branch a row, three to five solves a sample on a phaser's chain).
    struct Factors
    {
        const double* block = nullptr;
        const double* passiveRows = nullptr;
        int stride = 0;
        int activeCount = 0;
        int passiveCount = 0;
        const int* pivotedPlaces = nullptr;
        const int* activePorts = nullptr;
        const int* passivePorts = nullptr;
        // The last `freeCount` passive ports' rows are zero at every active port (a phaser's JFET gates past their
        // cut-off that no other current moves): each one's step is its residual's negative alone, without its row's
        // products, where the row's sum adds only zeros to it.
        int freeCount = 0;
    };

    // The group's step for the residual r, by its ports' places: the active ports' residuals gathered in the pivots'
    // order, substituted as substitute does, and the passive ports' steps each the sum of its row's products with
    // them, less its residual, in the order of the scalar kernels (a free port's the residual's negative alone: the
    // same step, but for the sign of a zero). The gathers and the passive rows are unrolled for the block's size here,
    // where the scalar kernels looped over run-time counts around the substitution.
    static void solve (const Factors& factors, const double* r, double* step) noexcept;

    // solve's kernel for a block of c active ports, with free passive ports or none, chosen once a factorisation
    // (a phaser's chain solves on its factors three or four times a sample, and the choice by size cost each solve a
    // switch); null where c is outside [smallest, largest] or the processor has no AVX2.
    using Kernel = void (*) (const Factors&, const double*, double*) noexcept;
    static Kernel kernelFor (int c, bool freeRows) noexcept;

    // A group's step as one product with the residual: the step each active residual alone asks for (a column of
    // rowsOf (n) places a port) and the passive ports' own residuals' negatives. Found once a factorisation (about
    // 2,300 instructions for phase-stone's nine active ports of eighteen), so that each solve on held factors is c
    // columns' products and sums four places to an instruction (100-130 instructions), where the substitution and the
    // passive rows' products took a phaser's or a vibe's chain 420-450 a solve, three or four solves a sample against
    // one factorisation in six samples (phase-stone) to fifty (a vibe). A product of the factors' inverse differs
    // from the substitution by rounding only: each column is the substitution's answer for a unit residual, and the
    // step is their sum weighted by the residuals.
    // `columns` holds columnsSize (n, c) values: the first column holds -1 at each passive place and 0 at each active
    // one, then one column for each active port in the order of `pivotedPlaces`.
    static constexpr int rowsOf (int n) noexcept { return (n + 3) & ~3; }
    static constexpr int columnsSize (int n, int c) noexcept { return rowsOf (n) * (c + 1); }
    static void buildColumns (const Factors& factors, int n, double* columns) noexcept;

    // The step for the residual r, by its ports' places, from the columns of a group of n ports with c active: the
    // first column times r, then each active column times its port's residual, in the order of `pivotedPlaces`.
    // A kernel for each n from 15 (the wide groups) to largest and c from smallest to n, chosen once a
    // factorisation; null elsewhere or without AVX2.
    using ColumnsKernel = void (*) (const double* columns, const int* pivotedPlaces, const double* r,
                                    double* step) noexcept;
    static ColumnsKernel columnsKernelFor (int n, int c) noexcept;
};

} // namespace talvik::dsp::circuit
