#pragma once

namespace talvik::test
{

// JUCE installs its forgiving X error handler only in a stand-alone application; a test binary
// keeps Xlib's default, which exits on the first error (a window-manager atom that a bare Xvfb
// never created is enough). Call once before the first window opens.
void tolerateXErrors();

} // namespace talvik::test
