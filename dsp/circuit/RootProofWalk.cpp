#include "dsp/circuit/RootProofWalk.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace talvik::dsp::circuit
{

void RootProofWalk::begin (const Minors& minors) noexcept
{
    m = minors;
    Frame& root = frames[0];
    root.a = m.full;
    root.taken = 0u;
    root.minor = 1.0;
    root.next = 0;
    depth = 0;
    state = Progress::running;
}

bool RootProofWalk::redundant (unsigned set) const noexcept
{
    for (int s = 0; s < m.count; ++s)
        if (((set >> s) & 1u) && m.twin[(size_t)s] >= 0 && ((set >> m.twin[(size_t)s]) & 1u))
            return true;
    return false;
}

bool RootProofWalk::holds (unsigned set, double minor) const noexcept
{
    bool allBounded = true;
    for (int s = 0; s < m.count; ++s)
        allBounded = allBounded && (((set >> s) & 1u) == 0u || m.bounded[(size_t)s]);
    return allBounded ? minor > 0.0 : minor >= 0.0;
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
    // (the same complement) once its set with j is pushed above it.
    while (state == Progress::running && sets > 0)
    {
        if (depth < 0)
        {
            state = Progress::proven;
            break;
        }
        Frame& f = frames[(size_t)depth];
        if (f.next == m.count)
        {
            --depth;
            continue;
        }
        --sets;
        const auto j = (size_t)f.next;
        const unsigned with = f.taken | (1u << f.next);
        const bool twinTaken = m.twin[j] >= 0 && ((f.taken >> m.twin[j]) & 1u);
        if (! twinTaken)
        {
            const double pivot = f.a[j][j];
            double scale = 0.0;
            for (size_t q = j; q < (size_t)m.count; ++q)
                scale = std::max ({ scale, std::abs (f.a[j][q]), std::abs (f.a[q][j]) });
            if (std::abs (pivot) > 1e-6 * scale)
            {
                if (! holds (with, f.minor * pivot))
                {
                    state = Progress::refused;
                    break;
                }
                Frame& child = frames[(size_t)depth + 1];
                for (size_t p = j + 1; p < (size_t)m.count; ++p)
                {
                    const double factor = f.a[p][j] / pivot;
                    for (size_t q = j + 1; q < (size_t)m.count; ++q)
                        child.a[p][q] = f.a[p][q] - factor * f.a[j][q];
                }
                child.taken = with;
                child.minor = f.minor * pivot;
                child.next = f.next + 1;
                ++f.next;
                ++depth;
                continue;
            }
            const int free = m.count - f.next - 1;
            if (free > directReach || ! direct (with, f.next + 1))
            {
                state = Progress::refused;
                break;
            }
            sets -= (std::int64_t)1 << free;
        }
        ++f.next;
    }
    return state;
}

} // namespace talvik::dsp::circuit
