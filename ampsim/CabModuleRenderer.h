#pragma once

#include "ampsim/CabModule.h"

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
};

} // namespace talvik::ampsim
