#include "QuitOnSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace talvik::products
{
namespace
{
int wakeUp[2] { -1, -1 }; // read end watched by the message thread, write end for the handler

// Only async-signal-safe calls: write() of one byte into a non-blocking pipe.
extern "C" void onQuitSignal (int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakeUp[1], &byte, 1);
    errno = saved;
}

void quitLikeTheCloseButton (int descriptor)
{
    char bytes[16];
    while (::read (descriptor, bytes, sizeof (bytes)) > 0)
    {
    }
    // The host application's own quit request: it saves the plug-in state, closes any dialog
    // and then quits.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
} // namespace

void QuitOnSignals::install()
{
    if (wakeUp[0] >= 0 || ! juce::JUCEApplicationBase::isStandaloneApp())
        return;
    if (::pipe2 (wakeUp, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        wakeUp[0] = wakeUp[1] = -1;
        return;
    }
    juce::LinuxEventLoop::registerFdCallback (wakeUp[0], quitLikeTheCloseButton);

    // This replaces the framework's own SIGINT handler, which quits without saving the state.
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}

} // namespace talvik::products
