#pragma once

#include <memory>
#include <vector>

namespace talvik::tools
{

// Integrated loudness (ITU-R BS.1770-4 with its gating, in LUFS) and sample peak (dBFS) of a
// stereo signal, measured by libebur128. Not for the audio thread: it allocates as it goes.
class LoudnessMeter
{
public:
    explicit LoudnessMeter (double sampleRate);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const float* left, const float* right, int count);
    // -inf while nothing passed the gate.
    [[nodiscard]] double integratedLufs() const;
    // -inf for silence.
    [[nodiscard]] double samplePeakDb() const;

private:
    struct State; // the library's
    std::unique_ptr<State> state;
    std::vector<float> interleaved;
};

} // namespace talvik::tools
