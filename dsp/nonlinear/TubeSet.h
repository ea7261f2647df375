#pragma once

#include "dsp/nonlinear/TubeDeviation.h"
#include "dsp/nonlinear/TubeMatching.h"

#include <cstdint>
#include <vector>

namespace talvik::dsp::nonlinear
{

// A reproducible set of power tubes: one deviation per tube, side A's tubes first. The same
// seed, count and matching always give the same set, and a longer set begins with the shorter.
std::vector<TubeDeviation> makeTubeSet (std::uint64_t seed, int count, TubeMatching matching);

} // namespace talvik::dsp::nonlinear
