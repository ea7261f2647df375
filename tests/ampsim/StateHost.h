#pragma once

#include "plugins/ParameterStateHost.h"

namespace talvik::ampsim::test
{
using StateHost = plugins::ParameterStateHost;
} // namespace talvik::ampsim::test
