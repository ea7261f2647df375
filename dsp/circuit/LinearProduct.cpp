#include "dsp/circuit/LinearProduct.h"
#include "dsp/ProcessorHasAvx2.h"

#include <algorithm>
#include <array>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

namespace
{
// Vector kernels are compiled for the processor that runs them only where the code says so: the library
// targets plain x86-64 (SSE2), and everything outside these kernels must run on any such machine.
#if defined(__x86_64__) || defined(__i386__)
    #define TALVIK_WIDE_KERNELS 1
    #define TALVIK_WIDE_TARGET [[gnu::target ("avx2")]]
#else
    #define TALVIK_WIDE_KERNELS 0
    #define TALVIK_WIDE_TARGET
#endif

using Kernel = LinearProduct::Kernel;
using Run = LinearProduct::Run;

// Calls add (value, row) for each active row in order, run by run. Small products (a few sources of a few
// outputs each) are dominated by the loop around the arithmetic, so each run goes four rows at a time, then
// two and one: straight code with fixed offsets, and no test per row.
template <size_t W, typename Add>
[[gnu::always_inline]] inline void forEachRow (const LinearProduct::Blocks& blocks, const Run* runs, const int* places,
                                               const double* rows, Add&& add) noexcept
{
    const int* p = places;
    const double* row = rows;
    for (const Run* run = runs; run->count > 0; ++run)
    {
        const double* values = blocks[(size_t)run->block];
        int n = run->count;
        for (; n >= 4; n -= 4, p += 4, row += 4 * W)
        {
            add (values + p[0], row);
            add (values + p[1], row + W);
            add (values + p[2], row + 2 * W);
            add (values + p[3], row + 3 * W);
        }
        if (n & 2)
        {
            add (values + p[0], row);
            add (values + p[1], row + W);
            p += 2;
            row += 2 * W;
        }
        if (n & 1)
        {
            add (values + p[0], row);
            ++p;
            row += W;
        }
    }
}

// As forEachRow for a product of exactly N active rows, in straight code: each row's block is read beside its
// place (places[N + k]), so there is no run to step through. The first row's products start the sums (`start`).
template <size_t W, int N, typename Add, typename Start>
[[gnu::always_inline]] inline void forEachOfRows (const LinearProduct::Blocks& blocks, const int* places,
                                                  const double* rows, Add&& add, Start&& start) noexcept
{
    static_assert (N > 0);
    start (blocks[(size_t)places[N]] + places[0], rows);
#pragma GCC unroll 16
    for (int k = 1; k < N; ++k)
        add (blocks[(size_t)places[N + k]] + places[k], rows + (size_t)k * W);
}

// The product for rows of W coefficients: W sums in registers, one pass along each active row. Inlined
// into each kernel so that it is vectorised for that kernel's instructions; both take the same element-wise
// products and sums in the same order (no fused multiply-add: AVX2 alone has none, and this file is built
// without contraction), so they agree bit for bit.
// `visit (add, start)` calls add (value, row) for each active row in order, or, where the count of rows is fixed (the
// straight-code kernels), start (value, row) for the first and add for the others: start takes the first row's
// products as the sums, where add would add them to zeros (0 + p is p for every p but -0, whose sum with +0 is +0),
// so that the result is the same but for the sign of a zero sum, as with the rows of zeros left out.
template <size_t W, typename Visit>
[[gnu::always_inline]] inline void sumRows (Visit&& visit, double* out) noexcept
{
    std::array<double, W> sum {};
    visit (
        [&sum] (const double* value, const double* row)
        {
            for (size_t i = 0; i < W; ++i)
                sum[i] += *value * row[i];
        },
        [&sum] (const double* value, const double* row)
        {
            for (size_t i = 0; i < W; ++i)
                sum[i] = *value * row[i];
        });
    for (size_t i = 0; i < W; ++i)
        out[i] = sum[i];
}

template <size_t W, int N = 0>
void applyRows (const LinearProduct::Blocks& blocks, const Run* runs, const int* places, const double* rows, int,
                double* out) noexcept
{
    sumRows<W> (
        [&] (auto&& add, auto&& start)
        {
            if constexpr (N > 0)
                forEachOfRows<W, N> (blocks, places, rows, add, start);
            else
                forEachRow<W> (blocks, runs, places, rows, add);
        },
        out);
}

// As forEachOfRows, each row's value at its own distance from one base (places[2 N + k]).
template <size_t W, int N, typename Add, typename Start>
[[gnu::always_inline]] inline void forEachPlacedRow (const char* base, const int* places, const double* rows, Add&& add,
                                                     Start&& start) noexcept
{
    static_assert (N > 0);
    start (reinterpret_cast<const double*> (base + places[2 * N]), rows);
#pragma GCC unroll 16
    for (int k = 1; k < N; ++k)
        add (reinterpret_cast<const double*> (base + places[2 * N + k]), rows + (size_t)k * W);
}

template <size_t W, int N>
void applyPlacedRows (const char* base, const int* places, const double* rows, double* out) noexcept
{
    sumRows<W> ([&] (auto&& add, auto&& start) { forEachPlacedRow<W, N> (base, places, rows, add, start); }, out);
}

[[gnu::always_inline]] inline void sumWideRows (const LinearProduct::Blocks& blocks, const Run* runs, const int* places,
                                                const double* rows, int width, double* out) noexcept
{
    for (int i = 0; i < width; ++i)
        out[i] = 0.0;
    int t = 0;
    for (const Run* run = runs; run->count > 0; ++run)
    {
        const double* values = blocks[(size_t)run->block];
        for (const int end = t + run->count; t < end; ++t)
        {
            const double value = values[places[t]];
            const double* row = rows + t * width;
            for (int i = 0; i < width; ++i)
                out[i] += value * row[i];
        }
    }
}

void applyWide (const LinearProduct::Blocks& blocks, const Run* runs, const int* places, const double* rows, int width,
                double* out) noexcept
{
    sumWideRows (blocks, runs, places, rows, width, out);
}

#if TALVIK_WIDE_KERNELS
// As applyRows, in whole 256-bit vectors and a 128-bit rest, written out and unrolled early so that the sums
// stay in registers at every width up to 32 (GCC's own vectorising keeps no more than a few there).
template <size_t W, typename Visit>
TALVIK_WIDE_TARGET [[gnu::always_inline]] inline void sumRowsAvx2 (Visit&& visit, double* out) noexcept
{
    constexpr size_t vectors = W / 4;
    constexpr bool rest = W % 4 != 0;
    __m256d sum[vectors > 0 ? vectors : 1];
    #pragma GCC unroll 8
    for (size_t v = 0; v < vectors; ++v)
        sum[v] = _mm256_setzero_pd();
    __m128d restSum = _mm_setzero_pd();
    const auto add = [&sum, &restSum] (const double* valuePlace, const double* row) __attribute__ ((target ("avx2")))
    {
        if constexpr (vectors > 0)
        {
            const __m256d value = _mm256_broadcast_sd (valuePlace);
    #pragma GCC unroll 8
            for (size_t v = 0; v < vectors; ++v)
                sum[v] = _mm256_add_pd (sum[v], _mm256_mul_pd (value, _mm256_loadu_pd (row + 4 * v)));
            if constexpr (rest)
                restSum = _mm_add_pd (restSum,
                                      _mm_mul_pd (_mm256_castpd256_pd128 (value), _mm_loadu_pd (row + 4 * vectors)));
        }
        else if constexpr (rest)
            restSum = _mm_add_pd (restSum, _mm_mul_pd (_mm_loaddup_pd (valuePlace), _mm_loadu_pd (row)));
    };
    const auto start = [&sum, &restSum] (const double* valuePlace, const double* row) __attribute__ ((target ("avx2")))
    {
        if constexpr (vectors > 0)
        {
            const __m256d value = _mm256_broadcast_sd (valuePlace);
    #pragma GCC unroll 8
            for (size_t v = 0; v < vectors; ++v)
                sum[v] = _mm256_mul_pd (value, _mm256_loadu_pd (row + 4 * v));
            if constexpr (rest)
                restSum = _mm_mul_pd (_mm256_castpd256_pd128 (value), _mm_loadu_pd (row + 4 * vectors));
        }
        else if constexpr (rest)
            restSum = _mm_mul_pd (_mm_loaddup_pd (valuePlace), _mm_loadu_pd (row));
    };
    visit (add, start);
    #pragma GCC unroll 8
    for (size_t v = 0; v < vectors; ++v)
        _mm256_storeu_pd (out + 4 * v, sum[v]);
    if constexpr (rest)
        _mm_storeu_pd (out + 4 * vectors, restSum);
}

template <size_t W, int N = 0>
TALVIK_WIDE_TARGET void applyRowsAvx2 (const LinearProduct::Blocks& blocks, const Run* runs, const int* places,
                                       const double* rows, int, double* out) noexcept
{
    sumRowsAvx2<W> (
        [&] (auto&& add, auto&& start) __attribute__ ((target ("avx2")))
        {
            if constexpr (N > 0)
                forEachOfRows<W, N> (blocks, places, rows, add, start);
            else
                forEachRow<W> (blocks, runs, places, rows, add);
        },
        out);
}

template <size_t W, int N>
TALVIK_WIDE_TARGET void applyPlacedRowsAvx2 (const char* base, const int* places, const double* rows,
                                             double* out) noexcept
{
    sumRowsAvx2<W> ([&] (auto&& add, auto&& start) __attribute__ ((target ("avx2")))
                    { forEachPlacedRow<W, N> (base, places, rows, add, start); }, out);
}

TALVIK_WIDE_TARGET void applyWideAvx2 (const LinearProduct::Blocks& blocks, const Run* runs, const int* places,
                                       const double* rows, int width, double* out) noexcept
{
    sumWideRows (blocks, runs, places, rows, width, out);
}
#endif

// Register kernels for the even widths up to these (the sums in 8 of the 16 vector registers); wider rows
// take the loop over the row's width.
constexpr int maxRegisterWidth = 16;
constexpr int maxAvx2RegisterWidth = 32;

template <size_t... H>
constexpr std::array<Kernel, sizeof...(H)> baselineKernels (std::index_sequence<H...>)
{
    return { &applyRows<2 * H>... };
}

#if TALVIK_WIDE_KERNELS
template <size_t... H>
constexpr std::array<Kernel, sizeof...(H)> avx2Kernels (std::index_sequence<H...>)
{
    return { &applyRowsAvx2<2 * H>... };
}
#endif

// Straight-code kernels for products of at most this many active rows, at even widths up to maxUnrolledWidth:
// small circuits (a handful of inputs, histories and ports, two to sixteen outputs: the delay lines', the
// drives', a compander's linear step) pay more for stepping through rows and blocks than for the arithmetic.
// Up to 24 rows: a drive's product of its companions and output reads its inputs, histories and port currents
// in 17 to 22 rows, which through the loop cost the distortions and green and gold-drive 1.5 to 2.5 % of their
// instructions.
constexpr int maxUnrolledRows = 24;
constexpr int maxUnrolledWidth = 16;
using UnrolledKernels = std::array<std::array<Kernel, maxUnrolledRows>, maxUnrolledWidth / 2>;

template <bool wide, size_t W, int... N>
constexpr std::array<Kernel, maxUnrolledRows> unrolledRow (std::integer_sequence<int, N...>)
{
#if TALVIK_WIDE_KERNELS
    if constexpr (wide)
        return { Kernel (&applyRowsAvx2<W, N + 1>)... };
#endif
    return { Kernel (&applyRows<W, N + 1>)... };
}

template <bool wide, size_t... H>
constexpr UnrolledKernels unrolledKernels (std::index_sequence<H...>)
{
    return { unrolledRow<wide, 2 * (H + 1)> (std::make_integer_sequence<int, maxUnrolledRows>())... };
}

using PlacedKernel = LinearProduct::PlacedKernel;
using PlacedKernels = std::array<std::array<PlacedKernel, maxUnrolledRows>, maxUnrolledWidth / 2>;

template <bool wide, size_t W, int... N>
constexpr std::array<PlacedKernel, maxUnrolledRows> placedRow (std::integer_sequence<int, N...>)
{
#if TALVIK_WIDE_KERNELS
    if constexpr (wide)
        return { PlacedKernel (&applyPlacedRowsAvx2<W, N + 1>)... };
#endif
    return { PlacedKernel (&applyPlacedRows<W, N + 1>)... };
}

template <bool wide, size_t... H>
constexpr PlacedKernels placedKernels (std::index_sequence<H...>)
{
    return { placedRow<wide, 2 * (H + 1)> (std::make_integer_sequence<int, maxUnrolledRows>())... };
}

// The straight-code kernel that reads each row's value at its distance from one base, for the shapes that have one.
PlacedKernel placedKernelFor (int width, bool wide, int activeRows) noexcept
{
    if (! (activeRows > 0 && activeRows <= maxUnrolledRows && width > 0 && width <= maxUnrolledWidth))
        return nullptr;
    const auto w = (size_t)(width / 2 - 1);
    const auto n = (size_t)(activeRows - 1);
#if TALVIK_WIDE_KERNELS
    static constexpr auto avx2 = placedKernels<true> (std::make_index_sequence<maxUnrolledWidth / 2>());
    if (wide)
        return avx2[w][n];
#else
    (void)wide;
#endif
    static constexpr auto baseline = placedKernels<false> (std::make_index_sequence<maxUnrolledWidth / 2>());
    return baseline[w][n];
}

Kernel kernelFor (int width, bool wide, int activeRows) noexcept
{
    if (activeRows > 0 && activeRows <= maxUnrolledRows && width > 0 && width <= maxUnrolledWidth)
    {
        static constexpr auto baselineUnrolled = unrolledKernels<false> (
            std::make_index_sequence<maxUnrolledWidth / 2>());
        const auto w = (size_t)(width / 2 - 1);
        const auto n = (size_t)(activeRows - 1);
#if TALVIK_WIDE_KERNELS
        static constexpr auto avx2Unrolled = unrolledKernels<true> (std::make_index_sequence<maxUnrolledWidth / 2>());
        if (wide)
            return avx2Unrolled[w][n];
#endif
        return baselineUnrolled[w][n];
    }
    static constexpr auto baseline = baselineKernels (std::make_index_sequence<maxRegisterWidth / 2 + 1>());
#if TALVIK_WIDE_KERNELS
    static constexpr auto avx2 = avx2Kernels (std::make_index_sequence<maxAvx2RegisterWidth / 2 + 1>());
    if (wide)
        return width <= maxAvx2RegisterWidth ? avx2[(size_t)(width / 2)] : &applyWideAvx2;
#else
    (void)wide;
#endif
    return width <= maxRegisterWidth ? baseline[(size_t)(width / 2)] : &applyWide;
}
} // namespace

bool LinearProduct::hasWideKernels() noexcept
{
#if TALVIK_WIDE_KERNELS
    return processorHasAvx2();
#else
    return false;
#endif
}

LinearProduct::LinearProduct() noexcept : kernel (kernelFor (0, false, 0)) {}

void LinearProduct::resize (BlockSizes blockSizes, int outputs)
{
    blockSize = blockSizes;
    sourceCount = blockSizes[0] + blockSizes[1] + blockSizes[2];
    outputCount = outputs;
    stride = (outputs + 1) & ~1;
    rows.assign ((size_t)(sourceCount * stride), 0.0);
    activeRows.assign ((size_t)(sourceCount * stride), 0.0);
    activePlaces.assign ((size_t)(3 * sourceCount), 0);
    runs.fill ({ 0, 0 });
    kernel = kernelFor (stride, false, 0);
    placedKernel = nullptr;
}

void LinearProduct::index (Kernels kernels, const BlockPlaces* places) noexcept
{
    int count = 0, s = 0, runCount = 0;
    for (int b = 0; b < maxBlocks; ++b)
    {
        const int begin = count;
        for (int place = 0; place < blockSize[(size_t)b]; ++place, ++s)
        {
            const double* row = rows.data() + s * stride;
            if (std::any_of (row, row + outputCount, [] (double c) { return c != 0.0; }))
            {
                std::copy_n (row, stride, activeRows.data() + count * stride);
                activePlaces[(size_t)count] = place;
                ++count;
            }
        }
        if (count > begin)
            runs[(size_t)runCount++] = { b, count - begin };
        std::fill (activePlaces.data() + sourceCount + begin, activePlaces.data() + sourceCount + count, b);
    }
    runs[(size_t)runCount] = { 0, 0 };
    // The straight-code kernels read each row's block right after the places.
    std::copy_n (activePlaces.data() + sourceCount, count, activePlaces.data() + count);
    const bool wide = kernels == Kernels::widest && hasWideKernels();
    kernel = kernelFor (stride, wide, count);
    placedKernel = nullptr;
    if (places == nullptr)
        return;
    for (int k = 0; k < count; ++k)
        activePlaces[(size_t)(2 * count + k)] = (*places)[(size_t)activePlaces[(size_t)(count + k)]]
            + (int)sizeof (double) * activePlaces[(size_t)k];
    placedKernel = placedKernelFor (stride, wide, count);
}

} // namespace talvik::dsp::circuit
