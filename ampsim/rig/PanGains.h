#pragma once

namespace talvik::ampsim
{

// The four gains of a pan: each input channel to each output channel. Shared by the pan module
// and the mixer.
struct PanGains
{
    float leftToLeft = 1.0f; // left (or only) input channel to the left output
    float leftToRight = 0.0f; // left (or only) input channel to the right output
    float rightToLeft = 0.0f; // right input channel to the left output
    float rightToRight = 1.0f; // right input channel to the right output

    // Equal-power (sine-cosine) law for a mono signal at position pan (-1 left ... +1 right).
    // A stereo signal is balanced by placing each channel with the same law: for pan <= 0 the
    // left channel stays hard left while the right one moves across, for pan >= 0 the reverse,
    // so pan 0 passes the image unchanged. Positions beyond +-1 clamp; a position that is not a
    // number counts as the centre. Pure, single precision.
    static PanGains make (float gain, float pan, bool stereo) noexcept;

    // The gain of a level in dB on the pan and mixer range. Its bottom (-60 dB) switches the path
    // off; written as "above -60" so that a level that is not a number silences the path too.
    static float levelGain (float db) noexcept;

    // The gains a fraction t of the way from a to b.
    static PanGains between (const PanGains& a, const PanGains& b, float t) noexcept
    {
        return { a.leftToLeft + (b.leftToLeft - a.leftToLeft) * t, a.leftToRight + (b.leftToRight - a.leftToRight) * t,
                 a.rightToLeft + (b.rightToLeft - a.rightToLeft) * t,
                 a.rightToRight + (b.rightToRight - a.rightToRight) * t };
    }

    // Calls apply (i, gains) for the samples 0 .. length - 1 with the gains gliding linearly from
    // `from` (the value before the first sample) to `to` (taken exactly at the last), so that a
    // parameter change never steps within a block.
    template <typename Apply>
    static void glide (const PanGains& from, const PanGains& to, int length, Apply&& apply) noexcept
    {
        if (length <= 0)
            return;
        const float n = static_cast<float> (length);
        for (int i = 0; i < length - 1; ++i)
            apply (i, between (from, to, static_cast<float> (i + 1) / n));
        apply (length - 1, to);
    }

    bool operator== (const PanGains&) const = default;
};

} // namespace talvik::ampsim
