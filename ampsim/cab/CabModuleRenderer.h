#pragma once

#include "ampsim/cab/CabModule.h"

#include <atomic>

namespace talvik::ampsim
{

// The cabinet's render thread: a one-request mailbox, so that a burst of changes renders once.
// The thread is stopped by its owner's abort flag and stop(), never by the framework's kill.
class CabModule::Renderer : public juce::Thread
{
public:
    explicit Renderer (CabModule& owner);
    ~Renderer() override;

    // Message thread: replaces a request the thread has not taken yet.
    void post (const Request& request, int serial);
    // Asks the thread to exit after the render under way (which the owner aborts) and waits.
    void stop();

    void run() override;

private:
    CabModule& owner;
    juce::CriticalSection lock;
    Request pending;
    int pendingSerial = 0;
    bool hasRequest = false;
    // Set as run() ends and read once the framework saw the thread go: the framework's own exit
    // handshake is not compiled for ThreadSanitizer, so this is the order the tool can see.
    std::atomic<bool> finished { false };
};

} // namespace talvik::ampsim
