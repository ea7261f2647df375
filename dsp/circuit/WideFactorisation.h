#pragma once

namespace talvik::dsp::circuit
{

/** lu::factoriseColumns for a large group's active block (10 to 18 ports: a fuzz's loop, a phaser's chain, a vibe's
    stages), each pivot column's scaling and each update of a column below the pivot four rows to an instruction where
    the processor has AVX2. Every entry sees the same operations in the same order as in the scalar kernel (a product
    and a difference each, no multiply-add), the same pivots are chosen and the same columns passed over, so that the
    factors are the scalar kernel's to the bit. Audio thread; no allocation. */
struct WideFactorisation
{
    // Whether the processor runs the kernel; false where it was not compiled.
    static bool available() noexcept;

    // As lu::factoriseColumns<0, 0> (a, stride, c, pivotRows): the c x c block at a by columns with column stride
    // `stride`; false where a column has no pivot. Only the block's entries are read or written.
    static bool factorise (double* a, int stride, int c, int* pivotRows) noexcept;
};

} // namespace talvik::dsp::circuit
