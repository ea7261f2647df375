#include "XErrorTolerance.h"

// Kept apart from the JUCE includes: Xlib defines macros (None, Bool, Status) that clash with them.
#include <X11/Xlib.h>

namespace talvik::test
{

void tolerateXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

} // namespace talvik::test
