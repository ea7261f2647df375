#pragma once

namespace talvik::dsp::circuit
{

/** The coupling terms of a large group's residual (10 to 18 ports: a fuzz's dense loop, a phaser's chain, a vibe's
    stages) four rows to an instruction where the processor has AVX2: sums[k] -= coupling[j n + k] i_j for each current
   j that couples, in the order of j, each entry's product and difference as the plain loop takes them (no
   multiply-add), so that the residual is the same to the bit. The sums stay in registers across the currents, where the
   SSE2 loop took them two at a time (a phaser's residual was 8-13 % of its instructions). Audio thread; no allocation.
 */
struct WideResidual
{
    // Whether the processor runs the kernel; false where it was not compiled.
    static bool available() noexcept;

    // For N of 10 to 18: `sums` holds the ports' volts less their drives on entry, and the residual on return.
    // The coupling block is by columns (stride N); a current is read at currents[ports[j]] where couples[ports[j]].
    template <int N>
    static void subtractCouplings (const double* coupling, const int* ports, const bool* couples,
                                   const double* currents, double* sums) noexcept;

    // For N of 15 to 18 ports in a row: the residual itself, volts less drives less the couplings' terms, each lane's
    // difference taken first as the plain loop takes it and the terms then as subtractCouplings takes them, to the
    // bit, straight into `residual`: a phaser's or a vibe's chain found the differences a pair at a time into sums of
    // its own and copied those out after the kernel, some 40 instructions a residual.
    template <int N>
    static void residualInRow (const double* coupling, const int* ports, const bool* couples, const double* currents,
                               const double* volts, const double* drives, double* residual) noexcept;
};

} // namespace talvik::dsp::circuit
