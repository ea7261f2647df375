#include "dsp/circuit/RootProofWalk.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{
namespace
{
// Two columns of a row at once (GCC's vector extension, SSE2 in the plain build): each lane takes the same operations
// in the same order as the scalar form, so the complement is the same to the bit.
using Pair = double __attribute__ ((vector_size (16)));
using PairMask = long long __attribute__ ((vector_size (16)));

// The larger, the first kept on a tie and a NaN never taken, as std::max of a list keeps it.
inline double largerOf (double kept, double x) noexcept { return kept < x ? x : kept; }

inline Pair loadPair (const double* at) noexcept
{
    Pair p;
    std::memcpy (&p, at, sizeof p);
    return p;
}

// The largest magnitude in row and column j of a frame's complement, from j on.
double pivotScale (const RootProofWalk::Square& a, int j, int count) noexcept
{
    double scale = 0.0;
    for (int q = j; q < count; ++q)
    {
        scale = largerOf (scale, std::abs (a[(size_t)j][(size_t)q]));
        scale = largerOf (scale, std::abs (a[(size_t)q][(size_t)j]));
    }
    return scale;
}

// The complement that taking index j of a frame's complement `a` leaves, into `child` (rows from j + 1); returns the
// largest magnitude written.
[[gnu::always_inline]] inline double eliminate (const RootProofWalk::Square& a, int j, double pivot, int count,
                                                RootProofWalk::Square& child) noexcept
{
    // From an even column, so that the pairs stay aligned, to the end of the last pair: the extra column before
    // j + 1 (and the one at `count` where it is odd) is written but never read as a complement's entry; every entry
    // read is one the root or a parent wrote.
    const auto first = (size_t)(j + 1) & ~(size_t)1;
    const auto end = (size_t)(count + 1) & ~(size_t)1;
    const double* const row = a[(size_t)j].data();
    const PairMask magnitude = { INT64_MAX, INT64_MAX };
    Pair largest = { 0.0, 0.0 };
    for (auto p = (size_t)j + 1; p < (size_t)count; ++p)
    {
        const double* const from = a[p].data();
        double* const to = child[p].data();
        const double factor = from[j] / pivot;
        const Pair factors = { factor, factor };
        for (size_t q = first; q < end; q += 2)
        {
            const Pair entry = loadPair (from + q) - factors * loadPair (row + q);
            std::memcpy (to + q, &entry, sizeof entry);
            const auto size = __builtin_bit_cast (Pair, __builtin_bit_cast (PairMask, entry) & magnitude);
#if defined(__SSE2__)
            // The larger per lane, a NaN never taken: size where size > largest, else largest.
            largest = _mm_max_pd (size, largest);
#else
            const auto larger = __builtin_bit_cast (PairMask, largest < size);
            largest = __builtin_bit_cast (Pair,
                                          (__builtin_bit_cast (PairMask, size) & larger)
                                              | (__builtin_bit_cast (PairMask, largest) & ~larger));
#endif
        }
    }
    return largerOf (largest[0], largest[1]);
}
} // namespace

void RootProofWalk::begin (const Minors& minors) noexcept
{
    m = minors;
    unboundedSet = 0u;
    for (int s = 0; s < m.count; ++s)
    {
        unboundedSet |= m.bounded[(size_t)s] ? 0u : 1u << s;
        twinSet[(size_t)s] = m.twin[(size_t)s] >= 0 ? 1u << m.twin[(size_t)s] : 0u;
    }
    Frame& root = frames[0];
    root.a = m.full;
    root.taken = 0u;
    root.minor = 1.0;
    // No bound at the root: its n pivots' own searches cost no more than a bound over M would, and a small group's
    // walk is little more than its root.
    root.bound = std::numeric_limits<double>::infinity();
    root.next = 0;
    depth = 0;
    state = Progress::running;
}

bool RootProofWalk::redundant (unsigned set) const noexcept
{
    for (int s = 0; s < m.count; ++s)
        if (((set >> s) & 1u) && (set & twinSet[(size_t)s]) != 0u)
            return true;
    return false;
}

double RootProofWalk::determinant (unsigned set) const noexcept
{
    std::array<int, maxFunctions> picked {};
    int n = 0;
    for (int s = 0; s < m.count; ++s)
        if ((set >> s) & 1u)
            picked[(size_t)n++] = s;
    Square a {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[(size_t)i][(size_t)j] = m.full[(size_t)picked[(size_t)i]][(size_t)picked[(size_t)j]];
    double determinant = 1.0;
    for (int c = 0; c < n && determinant != 0.0; ++c)
    {
        int pivot = c;
        for (int i = c + 1; i < n; ++i)
            if (std::abs (a[(size_t)i][(size_t)c]) > std::abs (a[(size_t)pivot][(size_t)c]))
                pivot = i;
        if (pivot != c)
        {
            std::swap (a[(size_t)pivot], a[(size_t)c]);
            determinant = -determinant;
        }
        const double head = a[(size_t)c][(size_t)c];
        determinant *= head;
        if (head == 0.0)
            break;
        for (int i = c + 1; i < n; ++i)
        {
            const double f = a[(size_t)i][(size_t)c] / head;
            for (int j = c; j < n; ++j)
                a[(size_t)i][(size_t)j] -= f * a[(size_t)c][(size_t)j];
        }
    }
    return determinant;
}

bool RootProofWalk::direct (unsigned taken, int next) const noexcept
{
    const int free = m.count - next;
    for (unsigned more = 0; more < (1u << free); ++more)
    {
        const unsigned set = taken | (more << next);
        if (! redundant (set) && ! holds (set, determinant (set)))
            return false;
    }
    return true;
}

RootProofWalk::Progress RootProofWalk::advance (std::int64_t& sets) noexcept
{
    // Depth first, the set with index j before the set without it; a frame goes on to its set without j in place
    // (the same complement) once its set with j is pushed above it. A set that takes the last index has no
    // complement left to walk, so it is judged without a frame; one that takes the last but one has a complement of
    // one entry, so that the set with the last index too is judged at once where the slice has a set left for it.
    if (state != Progress::running)
        return state;
    const int count = m.count;
    Frame* const root = frames.data();
    Frame* top = root + depth;
    std::int64_t left = sets;
    Progress verdict = Progress::running;
    while (left > 0)
    {
        Frame& f = *top;
        if (f.next == count)
        {
            if (top == root)
            {
                verdict = Progress::proven;
                break;
            }
            --top;
            continue;
        }
        --left;
        const int j = f.next++;
        const unsigned with = f.taken | (1u << j);
        if ((f.taken & twinSet[(size_t)j]) != 0u)
            continue;
        const double pivot = f.a[(size_t)j][(size_t)j];
        const double size = std::abs (pivot);
        if (size > 1e-6 * f.bound || size > 1e-6 * pivotScale (f.a, j, count))
        {
            const double minor = f.minor * pivot;
            if (! holds (with, minor))
            {
                verdict = Progress::refused;
                break;
            }
            if (j + 1 == count)
                continue;
            if (j + 2 == count && left > 0)
            {
                // The one entry the complement would hold, as eliminate computes it; its own row and column are
                // the entry alone, so that it is small only where it is zero (or not finite).
                --left;
                const unsigned both = with | (1u << (j + 1));
                if ((with & twinSet[(size_t)j + 1]) != 0u)
                    continue;
                const auto last = (size_t)j + 1;
                const double factor = f.a[last][(size_t)j] / pivot;
                const double entry = f.a[last][last] - factor * f.a[(size_t)j][last];
                const double entrySize = std::abs (entry);
                if (entrySize > 1e-6 * entrySize)
                {
                    if (! holds (both, minor * entry))
                    {
                        verdict = Progress::refused;
                        break;
                    }
                    continue;
                }
                if (! direct (both, count))
                {
                    verdict = Progress::refused;
                    break;
                }
                --left;
                continue;
            }
            Frame& child = top[1];
            child.bound = eliminate (f.a, j, pivot, count, child.a);
            child.taken = with;
            child.minor = minor;
            child.next = j + 1;
            ++top;
            continue;
        }
        const int free = count - j - 1;
        if (free > directReach || ! direct (with, j + 1))
        {
            verdict = Progress::refused;
            break;
        }
        left -= (std::int64_t)1 << free;
    }
    depth = verdict == Progress::proven ? -1 : (int)(top - root);
    sets = left;
    state = verdict;
    return state;
}

} // namespace talvik::dsp::circuit
