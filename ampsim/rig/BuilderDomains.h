#pragma once

#include "ampsim/builders/BuilderDomain.h"

#include <memory>

namespace talvik::ampsim
{

class AmpSimProcessor;

// The builder's two domains over the processor's circuit documents: the custom amp and the
// custom pedal.
std::unique_ptr<BuilderDomain> makeAmpBuilderDomain (AmpSimProcessor& processor);
std::unique_ptr<BuilderDomain> makePedalBuilderDomain (AmpSimProcessor& processor);

} // namespace talvik::ampsim
