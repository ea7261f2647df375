#pragma once

namespace talvik::dsp::nonlinear
{

// How closely the power tubes of a set agree; stored as an int.
enum class TubeMatching : int
{
    matched = 0,
    typical = 1,
    unmatched = 2
};

} // namespace talvik::dsp::nonlinear
