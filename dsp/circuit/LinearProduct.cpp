#include "dsp/circuit/LinearProduct.h"
#include "dsp/ProcessorHasAvx2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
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
template <size_t W, typename Visit, typename Store>
[[gnu::always_inline]] inline void sumRows (Visit&& visit, Store&& store) noexcept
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
    store (sum);
}

template <size_t W, typename Visit>
[[gnu::always_inline]] inline void sumRows (Visit&& visit, double* out) noexcept
{
    sumRows<W> (visit,
                [out] (const std::array<double, W>& sum)
                {
                    for (size_t i = 0; i < W; ++i)
                        out[i] = sum[i];
                });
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

// As forEachOfRows, each row's value at its own distance from one base (places[k]).
template <size_t W, int N, typename Add, typename Start>
[[gnu::always_inline]] inline void forEachPlacedRow (const char* base, const int* places, const double* rows, Add&& add,
                                                     Start&& start) noexcept
{
    static_assert (N > 0);
    start (reinterpret_cast<const double*> (base + places[0]), rows);
#pragma GCC unroll 16
    for (int k = 1; k < N; ++k)
        add (reinterpret_cast<const double*> (base + places[k]), rows + (size_t)k * W);
}

template <size_t W, int N>
void applyPlacedRows (const char* base, const int* places, const double* rows, double* out) noexcept
{
    sumRows<W> ([&] (auto&& add, auto&& start) { forEachPlacedRow<W, N> (base, places, rows, add, start); }, out);
}

using PlacedKernel = LinearProduct::PlacedKernel;
// The segments' kernels by a number that a segment's hand-on holds (segmentKernelNumber): its set, width and rows.
PlacedKernel segmentKernelNumbered (int number) noexcept;

// applyPlacedRows for a segment of a product's outputs, whose pairs of columns lie at out + places[N + j], its rows
// those that reach any of its pairs; then the next segment's, where places[N + W / 2] numbers its kernel, with its rows
// places[N + W / 2 + 1] past these and its places right after.
template <size_t W, int N>
void applyPlacedSegment (const char* base, const int* places, const double* rows, double* out) noexcept
{
    const int* pairs = places + N;
    sumRows<W> ([&] (auto&& add, auto&& start) { forEachPlacedRow<W, N> (base, places, rows, add, start); },
                [out, pairs] (const std::array<double, W>& sum)
                {
                    for (size_t j = 0; j < W / 2; ++j)
                    {
                        out[pairs[j]] = sum[2 * j];
                        out[pairs[j] + 1] = sum[2 * j + 1];
                    }
                });
    if (const int* next = pairs + W / 2; next[0] >= 0)
        segmentKernelNumbered (next[0]) (base, next + 2, rows + next[1], out);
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
template <size_t W, typename Visit, typename Store>
TALVIK_WIDE_TARGET [[gnu::always_inline]] inline void sumRowsAvx2 (Visit&& visit, Store&& store) noexcept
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
    store (sum, restSum);
}

template <size_t W, typename Visit>
TALVIK_WIDE_TARGET [[gnu::always_inline]] inline void sumRowsAvx2 (Visit&& visit, double* out) noexcept
{
    constexpr size_t vectors = W / 4;
    sumRowsAvx2<W> (visit,
                    [out] (const __m256d* sum, __m128d restSum) __attribute__ ((target ("avx2")))
                    {
    #pragma GCC unroll 8
                        for (size_t v = 0; v < vectors; ++v)
                            _mm256_storeu_pd (out + 4 * v, sum[v]);
                        if constexpr (W % 4 != 0)
                            _mm_storeu_pd (out + 4 * vectors, restSum);
                    });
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

template <size_t W, int N>
TALVIK_WIDE_TARGET void applyPlacedSegmentAvx2 (const char* base, const int* places, const double* rows,
                                                double* out) noexcept
{
    constexpr size_t vectors = W / 4;
    const int* pairs = places + N;
    sumRowsAvx2<W> ([&] (auto&& add, auto&& start) __attribute__ ((target ("avx2")))
                    { forEachPlacedRow<W, N> (base, places, rows, add, start); },
                    [out, pairs] (const __m256d* sum, __m128d restSum) __attribute__ ((target ("avx2")))
                    {
    #pragma GCC unroll 8
                        for (size_t v = 0; v < vectors; ++v)
                        {
                            _mm_storeu_pd (out + pairs[2 * v], _mm256_castpd256_pd128 (sum[v]));
                            _mm_storeu_pd (out + pairs[2 * v + 1], _mm256_extractf128_pd (sum[v], 1));
                        }
                        if constexpr (W % 4 != 0)
                            _mm_storeu_pd (out + pairs[2 * vectors], restSum);
                    });
    if (const int* next = pairs + W / 2; next[0] >= 0)
        segmentKernelNumbered (next[0]) (base, next + 2, rows + next[1], out);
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

using PlacedKernels = std::array<std::array<PlacedKernel, maxUnrolledRows>, maxUnrolledWidth / 2>;

// A placed kernel reads its rows at their distances from one base; a segment's kernel is one of a product cut into
// stages (see findSegments). One table of each, by width and rows.
template <bool wide, bool segment, size_t W, int... N>
constexpr std::array<PlacedKernel, maxUnrolledRows> placedRow (std::integer_sequence<int, N...>)
{
#if TALVIK_WIDE_KERNELS
    if constexpr (wide)
    {
        if constexpr (segment)
            return { PlacedKernel (&applyPlacedSegmentAvx2<W, N + 1>)... };
        else
            return { PlacedKernel (&applyPlacedRowsAvx2<W, N + 1>)... };
    }
#endif
    if constexpr (segment)
        return { PlacedKernel (&applyPlacedSegment<W, N + 1>)... };
    else
        return { PlacedKernel (&applyPlacedRows<W, N + 1>)... };
}

template <bool wide, bool segment, size_t... H>
constexpr PlacedKernels placedKernels (std::index_sequence<H...>)
{
    return { placedRow<wide, segment, 2 * (H + 1)> (std::make_integer_sequence<int, maxUnrolledRows>())... };
}

// The straight-code kernel that reads each row's value at its distance from one base, for the shapes that have one.
PlacedKernel placedKernelFor (int width, bool wide, int activeRows) noexcept
{
    if (! (activeRows > 0 && activeRows <= maxUnrolledRows && width > 0 && width <= maxUnrolledWidth))
        return nullptr;
    const auto w = (size_t)(width / 2 - 1);
    const auto n = (size_t)(activeRows - 1);
#if TALVIK_WIDE_KERNELS
    static constexpr auto avx2 = placedKernels<true, false> (std::make_index_sequence<maxUnrolledWidth / 2>());
    if (wide)
        return avx2[w][n];
#else
    (void)wide;
#endif
    static constexpr auto baseline = placedKernels<false, false> (std::make_index_sequence<maxUnrolledWidth / 2>());
    return baseline[w][n];
}

constexpr int segmentKernelsPerSet = maxUnrolledRows * maxUnrolledWidth / 2;
#if TALVIK_WIDE_KERNELS
constexpr auto avx2Segments = placedKernels<true, true> (std::make_index_sequence<maxUnrolledWidth / 2>());
#endif
constexpr auto baselineSegments = placedKernels<false, true> (std::make_index_sequence<maxUnrolledWidth / 2>());

int segmentKernelNumber (int width, bool wide, int activeRows) noexcept
{
    return (wide ? segmentKernelsPerSet : 0) + (width / 2 - 1) * maxUnrolledRows + activeRows - 1;
}

constexpr std::array<PlacedKernel, 2 * segmentKernelsPerSet> numberedSegmentKernels()
{
    std::array<PlacedKernel, 2 * segmentKernelsPerSet> numbered {};
    for (size_t w = 0; w < maxUnrolledWidth / 2; ++w)
        for (size_t n = 0; n < maxUnrolledRows; ++n)
        {
            numbered[w * maxUnrolledRows + n] = baselineSegments[w][n];
#if TALVIK_WIDE_KERNELS
            numbered[segmentKernelsPerSet + w * maxUnrolledRows + n] = avx2Segments[w][n];
#else
            numbered[segmentKernelsPerSet + w * maxUnrolledRows + n] = baselineSegments[w][n];
#endif
        }
    return numbered;
}

constexpr auto segmentKernelsByNumber = numberedSegmentKernels();

inline PlacedKernel segmentKernelNumbered (int number) noexcept { return segmentKernelsByNumber[(size_t)number]; }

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
    // The segments' rows are the active rows cut along the outputs (sum of their widths the stride); a row is in as
    // many segments as it reaches, each pair of outputs in one.
    segmentRows.assign ((size_t)(sourceCount * stride), 0.0);
    segmentPlaces.assign ((size_t)(maxSegments * (sourceCount + 2) + stride / 2 + 1), 0);
    segmentCount = 0;
    placedKernel = nullptr;
    runs.fill ({ 0, 0 });
    kernel = kernelFor (stride, false, 0);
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
    segmentCount = 0;
    placedKernel = nullptr;
    if (places == nullptr)
        return;
    for (int k = 0; k < count; ++k)
        activePlaces[(size_t)(2 * count + k)] = (*places)[(size_t)activePlaces[(size_t)(count + k)]]
            + (int)sizeof (double) * activePlaces[(size_t)k];
    placedKernel = placedKernelFor (stride, wide, count);
    placedPlaces = activePlaces.data() + 2 * count;
    placedRows = activeRows.data();
    if (placedKernel != nullptr && findSegments (wide, count))
    {
        placedKernel = segmentKernelNumbered (segmentPlaces[0]);
        placedPlaces = segmentPlaces.data() + 2;
        placedRows = segmentRows.data();
    }
}

bool LinearProduct::findSegments (bool wide, int count) noexcept
{
    // The outputs in pairs (a 128-bit lane), each active row's pairs that it reaches as bits of a mask, and for each
    // set of pairs how many rows reach it: the cost of a set's kernel follows from those alone.
    const int pairs = stride / 2;
    static_assert (maxUnrolledWidth / 2 <= 8);
    if (pairs < 2 || pairs > maxUnrolledWidth / 2)
        return false;
    std::array<std::uint8_t, maxUnrolledRows> reach {};
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < pairs; ++j)
            if (activeRows[(size_t)(k * stride + 2 * j)] != 0.0 || activeRows[(size_t)(k * stride + 2 * j + 1)] != 0.0)
                reach[(size_t)k] = (std::uint8_t)(reach[(size_t)k] | 1u << j);
    const unsigned all = (1u << pairs) - 1;
    // A kernel's instructions: a row's place and its value's broadcast, then a multiply and an add for each vector of
    // sums (two pairs to a 256-bit vector, one to a 128-bit one); a segment's store of each pair and its call.
    const auto vectors = [wide] (int setPairs) { return wide ? (setPairs + 1) / 2 : setPairs; };
    std::array<int, 256> cost {};
    for (unsigned set = 1; set <= all; ++set)
    {
        int reached = 0;
        for (int k = 0; k < count; ++k)
            reached += (reach[(size_t)k] & set) != 0 ? 1 : 0;
        const int setPairs = std::popcount (set);
        cost[set] = reached == 0 ? 1 << 20 : reached * (2 + 2 * vectors (setPairs)) + 2 * setPairs + segmentCall;
    }
    // The whole product as one kernel, and every cut of the pairs into two or three segments.
    const int whole = count * (2 + 2 * vectors (pairs)) + vectors (pairs);
    int best = whole;
    std::array<unsigned, maxSegments> chosen {};
    int chosenCount = 0;
    const unsigned lowest = 1u;
    for (unsigned first = all; first != 0; first = (first - 1) & all)
    {
        if ((first & lowest) == 0 || first == all)
            continue;
        const unsigned others = all & ~first;
        if (const int two = cost[first] + cost[others]; two < best)
        {
            best = two;
            chosen = { first, others, 0 };
            chosenCount = 2;
        }
        const unsigned othersLowest = others & (0u - others);
        for (unsigned second = others; second != 0; second = (second - 1) & others)
        {
            if ((second & othersLowest) == 0 || second == others)
                continue;
            if (const int three = cost[first] + cost[second] + cost[others & ~second]; three < best)
            {
                best = three;
                chosen = { first, second, others & ~second };
                chosenCount = 3;
            }
        }
    }
    if (chosenCount == 0)
        return false;

    // Each segment's rows in the product's order, with its pairs' coefficients side by side; its hand-on (its kernel's
    // number and where its rows begin past the last segment's), then its places and its pairs' places.
    int rowsAt = 0, previousRowsAt = 0, at = 0;
    for (int g = 0; g < chosenCount; ++g)
    {
        const unsigned set = chosen[(size_t)g];
        const int width = 2 * std::popcount (set);
        const int handOn = at;
        at += 2;
        int n = 0;
        for (int k = 0; k < count; ++k)
        {
            if ((reach[(size_t)k] & set) == 0)
                continue;
            segmentPlaces[(size_t)at++] = activePlaces[(size_t)(2 * count + k)];
            double* into = segmentRows.data() + rowsAt + n * width;
            for (int j = 0; j < pairs; ++j)
                if ((set >> j & 1u) != 0)
                {
                    *into++ = activeRows[(size_t)(k * stride + 2 * j)];
                    *into++ = activeRows[(size_t)(k * stride + 2 * j + 1)];
                }
            ++n;
        }
        for (int j = 0; j < pairs; ++j)
            if ((set >> j & 1u) != 0)
                segmentPlaces[(size_t)at++] = 2 * j;
        segmentPlaces[(size_t)handOn] = segmentKernelNumber (width, wide, n);
        segmentPlaces[(size_t)handOn + 1] = rowsAt - previousRowsAt;
        previousRowsAt = rowsAt;
        rowsAt += n * width;
    }
    segmentPlaces[(size_t)at] = -1;
    segmentCount = chosenCount;
    return true;
}

} // namespace talvik::dsp::circuit
