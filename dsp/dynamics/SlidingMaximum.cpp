#include "dsp/dynamics/SlidingMaximum.h"

#include <algorithm>

namespace talvik::dsp::dynamics
{

void SlidingMaximum::prepare (std::size_t length)
{
    window = std::max<std::size_t> (length, 1);
    values.assign (window, 0.0f);
    times.assign (window, 0);
    reset();
}

void SlidingMaximum::reset() noexcept
{
    head = 0;
    count = 0;
    pushed = 0;
}

void SlidingMaximum::push (float value) noexcept
{
    const std::size_t capacity = values.size();
    if (capacity == 0)
        return;

    // The front leaves once it is `window` values old.
    if (count > 0 && pushed - times[head] >= window)
    {
        head = head + 1 == capacity ? 0 : head + 1;
        --count;
    }
    // Candidates no larger than the newcomer can never be the largest again: it outlives them.
    while (count > 0)
    {
        std::size_t back = head + count - 1;
        back -= back >= capacity ? capacity : 0;
        if (values[back] > value)
            break;
        --count;
    }
    std::size_t slot = head + count;
    slot -= slot >= capacity ? capacity : 0;
    values[slot] = value;
    times[slot] = pushed;
    ++count;
    ++pushed;
}

} // namespace talvik::dsp::dynamics
