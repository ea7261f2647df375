#include "ampsim/cab/CabModuleRenderer.h"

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
