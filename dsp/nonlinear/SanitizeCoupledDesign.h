#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/PushPullDesign.h"

namespace talvik::dsp::nonlinear
{

// Records come from files and from the circuit builder: a non-finite number takes the
// record's default, and values that only make sense as positive quantities stay positive,
// so that no table or division of the coupled power stage can produce a NaN.
void sanitizeCoupledDesign (PushPullDesign& design, CoupledDesign& coupled) noexcept;

} // namespace talvik::dsp::nonlinear
