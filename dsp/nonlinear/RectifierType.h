#pragma once

namespace talvik::dsp::nonlinear
{

// The rectifier that charges the reservoir capacitor. Stored as an int: values outside 0 to 3
// can arrive from a record and are treated like a 5U4 in the supply table and like silicon in
// the rectifier law.
enum class RectifierType : int
{
    silicon = 0,
    gz34 = 1,
    fiveU4 = 2,
    fiveY3 = 3
};

} // namespace talvik::dsp::nonlinear
