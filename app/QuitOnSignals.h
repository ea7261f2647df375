#pragma once

namespace talvik::products
{

// Ends the stand-alone program on SIGTERM (a desktop logging out) and SIGINT (Ctrl+C in the
// terminal that started it) the way its window's close button does: the host saves the plug-in
// state and the window, then quits. The handler only writes a byte into a pipe that the message
// thread's event loop watches; everything else happens there. A second signal of the same kind
// ends the program at once, should the quit itself hang.
class QuitOnSignals
{
public:
    // Message thread, inside the stand-alone only (the framework's host application exists);
    // installs once per process, later calls do nothing.
    static void install();
};

} // namespace talvik::products
