#include "ampsim/cab/CabModuleRenderer.h"

#if JUCE_LINUX
    #include <sys/resource.h>
    #include <unistd.h>
#endif

namespace talvik::ampsim
{

CabModule::Renderer::Renderer (CabModule& ownerToUse) : juce::Thread ("Pellaro cab renderer"), owner (ownerToUse) {}

CabModule::Renderer::~Renderer() { stop(); }

void CabModule::Renderer::post (const Request& request, int serial)
{
    {
        const juce::ScopedLock scoped (lock);
        pending = request;
        pendingSerial = serial;
        hasRequest = true;
    }
    notify();
}

void CabModule::Renderer::stop()
{
    signalThreadShouldExit();
    notify();
    // No time limit: the owner's abort flag ends a render within one block of its work, and the
    // framework's kill after a timeout would leave the module's locks and memory in any state.
    waitForThreadToExit (-1);
    [[maybe_unused]] const bool ended = finished.load (std::memory_order_acquire);
}

void CabModule::Renderer::run()
{
#if JUCE_LINUX
    // The framework's low priority changes nothing for ordinary threads on Linux. Renders start
    // from prepare, so they must yield to the message thread that goes on preparing the rig
    // where both share a core.
    setpriority (PRIO_PROCESS, static_cast<id_t> (gettid()), 10);
#endif
    while (! threadShouldExit())
    {
        Request request;
        int serial = 0;
        bool taken = false;
        {
            const juce::ScopedLock scoped (lock);
            if (hasRequest)
            {
                request = pending;
                serial = pendingSerial;
                hasRequest = false;
                taken = true;
            }
        }

        if (! taken)
        {
            wait (-1);
            continue;
        }

        if (owner.render (request, serial))
        {
            // The larger of the two: a newer offline render may have counted already.
            int seen = owner.renderedSerial.load();
            while (seen < serial && ! owner.renderedSerial.compare_exchange_weak (seen, serial))
            {
            }
        }
    }
    finished.store (true, std::memory_order_release);
}

} // namespace talvik::ampsim
