#pragma once

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/module/EngineHandOver.h"

namespace talvik::ampsim
{

using AmpEngineHandOver = EngineHandOver<AmpEngine>;

} // namespace talvik::ampsim
