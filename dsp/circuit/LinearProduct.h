#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace talvik::dsp::circuit
{

/** A product out = sum over sources s of value[s] times row s of a coefficient table, as the circuit
    solver's linear step takes it (port volts from the inputs and companion histories, the companions'
    volts from those and the port currents).

    Some rows are zero: the inputs a circuit lacks, a history that reaches no port. index() lists the
    others, and apply() visits only those, with the sums held in registers for the whole product (the width
    is a compile-time constant of the kernel chosen by size). Each output still takes its terms in source
    order, and a row of zeros adds exact zeros, so the result is the dense product's, bit for bit (but for
    the sign of a zero sum).

    The sources come in up to three blocks, each read from an array of its own (the inputs, the histories,
    the port currents), so that the caller copies nothing together.

    resize allocates (prepare only); coefficient, index and apply do not, and may run on the audio thread. */
class LinearProduct
{
public:
    static constexpr int maxBlocks = 3;
    using Blocks = std::array<const double*, maxBlocks>;
    using BlockSizes = std::array<int, maxBlocks>;

    // Empty: apply writes nothing.
    LinearProduct() noexcept;

    // The sources are numbered through the blocks in order.
    void resize (BlockSizes blockSizes, int outputs);

    double& coefficient (int source, int output) { return rows[(size_t)(source * stride + output)]; }
    double coefficient (int source, int output) const { return rows[(size_t)(source * stride + output)]; }

    // Which kernels apply runs: the widest this processor has (256-bit vectors where it has AVX2), or those
    // of plain x86-64 (SSE2). Both give the dense product bit for bit; the choice is a matter of speed, and
    // for tests that check each kernel.
    enum class Kernels
    {
        widest,
        baseline
    };
    static bool hasWideKernels() noexcept;

    // Where each block lies at a fixed distance in bytes from one base, as the members of one object do: applyAt reads
    // each row's value at its own distance from that base, where apply looks up its place and its block's pointer
    // (three of a row's ten instructions in a drive's products).
    using BlockPlaces = std::array<int, maxBlocks>;

    // After the coefficients changed; chooses the kernel for the width, and with `places` the kernel of applyAt.
    void index (Kernels kernels = Kernels::widest, const BlockPlaces* places = nullptr) noexcept;

    // Writes out[0, paddedOutputs()): the outputs, then zeros. Each block holds one value per source in it
    // (a block of no sources may be null).
    void apply (const Blocks& blocks, double* out) const noexcept
    {
        kernel (blocks, runs.data(), activePlaces.data(), activeRows.data(), stride, out);
    }

    // Whether applyAt serves: indexed with the blocks' places, and a straight-code kernel for the product's width and
    // active rows.
    bool placed() const noexcept { return placedKernel != nullptr; }
    // apply's product, bit for bit, each block read at its place from `base`.
    // Where the outputs fall into segments that each reach fewer rows (the companions of one stage of a circuit, which
    // its other stages' histories and ports leave alone), each segment's kernel reads only its own rows: every output
    // still takes its nonzero terms in source order, so that it is the one kernel's, but for the sign of a zero sum.
    void applyAt (const void* base, double* out) const noexcept
    {
        placedKernel (static_cast<const char*> (base), placedPlaces, placedRows, out);
    }
    // A kernel of N active rows reads each one's distance from the base at places[k]. The whole product's writes its
    // outputs in order; a segment's writes its pairs of outputs at out + places[N + j], and hands on to the next
    // segment, if any, as places[N + W / 2] and past it tell (a call in tail position, without a return through each).
    using PlacedKernel = void (*) (const char* base, const int* places, const double* rows, double* out) noexcept;
    static constexpr int maxSegments = 3;
    // How many segments applyAt takes (none: the product's one kernel).
    int segmentsApplied() const noexcept { return segmentCount; }

    LinearProduct (const LinearProduct&) = delete;
    LinearProduct& operator= (const LinearProduct&) = delete;
    LinearProduct (LinearProduct&&) noexcept = default;
    LinearProduct& operator= (LinearProduct&&) noexcept = default;

    int getSources() const { return sourceCount; }
    int getOutputs() const { return outputCount; }
    // The outputs rounded up to even, the width of a row (padded with zeros).
    int paddedOutputs() const { return stride; }

    // The next count active rows, whose sources lie in one block; a run of none ends the list.
    struct Run
    {
        int block;
        int count;
    };
    using Kernel = void (*) (const Blocks& blocks, const Run* runs, const int* places, const double* rows, int width,
                             double* out) noexcept;

private:
    std::vector<double> rows;
    // The rows that hold a nonzero coefficient, copied together in order so that apply reads them as one
    // stream; their sources' places in their blocks, then (from activePlaces[count of them]) each one's block,
    // and the runs of them per block (empty blocks left out, so that apply visits no block it has nothing to
    // read from).
    std::vector<double> activeRows;
    // and (where indexed with the blocks' places, from activePlaces[2 count]) each one's distance from applyAt's base.
    std::vector<int> activePlaces;
    BlockSizes blockSize {};
    std::array<Run, maxBlocks + 1> runs {};
    int sourceCount = 0;
    int outputCount = 0;
    int stride = 0;
    Kernel kernel;
    PlacedKernel placedKernel = nullptr;
    // applyAt's places and rows: the whole product's, or its first segment's (pointers into the vectors, which a move
    // of the product keeps in place).
    const int* placedPlaces = nullptr;
    const double* placedRows = nullptr;

    // The cut of applyAt's outputs into segments, where it costs fewer instructions than the one kernel: a segment's
    // hand-on and call are counted as segmentCall more (4 cut the drives' products best: green-drive 2,098 instructions
    // a solver sample at Standard, blues-drive 2,364, clear-drive 2,111, where 0 took 2,098, 2,367, 2,119, 7 took
    // 2,098, 2,370, 2,126 and 12 2,121, 2,374, 2,126).
    static constexpr int segmentCall = 4;
    bool findSegments (bool wide, int count) noexcept;
    int segmentCount = 0;
    // Each segment's rows in turn; its places, its pairs' places and its hand-on in turn.
    std::vector<double> segmentRows;
    std::vector<int> segmentPlaces;
};

} // namespace talvik::dsp::circuit
