#pragma once

#include "ampsim/AmpEngine.h"
#include "ampsim/EngineHandOver.h"

namespace talvik::ampsim
{

using AmpEngineHandOver = EngineHandOver<AmpEngine>;

} // namespace talvik::ampsim
