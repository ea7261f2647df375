#pragma once

namespace talvik::ampsim
{

// One crossfade at a time in a rig. A device that hands over to a new engine plays the old and the
// new one side by side for the length of its fade; when a quality change hands over every device
// in the same tick, all of them would double at once and the blocks of the fade cost the rig's
// whole price twice. Devices that share a turn fade one after another instead: a device whose new
// engine waits for the turn plays its old one on, unchanged, until the fade before it is over.
//
// The turn is a lease renewed every block: a holder that stops being played (it left the plan, or
// its rig was prepared anew in the middle of a fade) loses it after one block, so no device can
// keep the others waiting.
//
// Threads: the audio thread only (the rig's owner sets it up before audio runs).
class CrossfadeTurn
{
public:
    // Audio thread: the rig starts a block.
    void beginBlock() noexcept { ++block; }

    // Audio thread: true when `who` holds the turn for this block (taken or renewed); false while
    // another device holds it and renewed it in this block or the one before.
    bool take (const void* who) noexcept
    {
        if (holder != nullptr && holder != who && heldIn + 1 >= block)
            return false;
        holder = who;
        heldIn = block;
        return true;
    }

    // Audio thread: `who` has finished its fade.
    void give (const void* who) noexcept
    {
        if (holder == who)
            holder = nullptr;
    }

    const void* getHolder() const noexcept { return holder; }

private:
    const void* holder = nullptr;
    unsigned long long block = 0;
    unsigned long long heldIn = 0;
};

} // namespace talvik::ampsim
