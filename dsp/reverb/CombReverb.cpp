#include "dsp/reverb/CombReverb.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::reverb
{

namespace
{
constexpr std::array<int, CombReverb::combCount> combTunings { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr std::array<int, CombReverb::allpassCount> allpassTunings { 556, 441, 341, 225 };
constexpr int stereoSpread = 23;
constexpr double tuningRate = 44100.0;
constexpr double glideSeconds = 0.01;
// Each tank's input level: eight combs summed with loop gains near 1 would clip otherwise.
constexpr float inputGain = 0.015f;

// Adding and taking away 0.1 rounds to a multiple of 2^-27, the spacing of floats near 0.1: a
// subnormal, like anything under 2^-28, becomes zero, so that a decaying tail never runs into the
// slow subnormal arithmetic of x86 without flush-to-zero.
inline float flushTiny (float x) noexcept
{
    x += 0.1f;
    x -= 0.1f;
    return x;
}
} // namespace

void CombReverb::Glide::setTarget (float value) noexcept
{
    if (value == target)
        return;
    target = value;
    if (steps <= 0)
    {
        settle();
        return;
    }
    remaining = steps;
    step = (target - current) / static_cast<float> (remaining);
}

void CombReverb::Glide::settle() noexcept
{
    current = target;
    remaining = 0;
}

void CombReverb::Glide::fill (float* values, std::size_t count) noexcept
{
    std::size_t k = 0;
    for (; k < count && remaining > 0; ++k)
    {
        --remaining;
        // The last step lands on the target exactly, whatever the rounding of the steps before.
        current = remaining > 0 ? current + step : target;
        values[k] = current;
    }
    std::fill (values + k, values + count, target);
}

void CombReverb::Tank::clear() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    lowPass.fill (0.0f);
}

std::size_t CombReverb::Tank::contiguous() const noexcept
{
    std::size_t run = maxChunk;
    for (std::size_t line = 0; line < lineCount; ++line)
        run = std::min (run, lines[line].size() - positions[line]);
    return run;
}

void CombReverb::Tank::play (const Chunk& chunk, std::size_t count, float* out) noexcept
{
    // Within a run shorter than every line, a line's reads are all older than the run: a comb hands
    // out its line's next `count` samples as they stand, and an all-pass sees this run's input only
    // through the sample it writes. Only each comb's loop low-pass is a recursion from sample to
    // sample; the combs' sum and the all-passes go four samples at a time, each sample's operations
    // in the order of the sample-by-sample structure, so the output is the same to the bit.
    std::array<float*, lineCount> at;
    for (std::size_t line = 0; line < lineCount; ++line)
        at[line] = lines[line].data() + positions[line];

    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 tiny = _mm_set1_ps (0.1f);
    for (; k + 4 <= count; k += 4)
    {
        __m128 sum = _mm_setzero_ps();
        for (std::size_t c = 0; c < combCount; ++c)
            sum = _mm_add_ps (sum, _mm_loadu_ps (at[c] + k));
        _mm_storeu_ps (out + k, sum);
    }
#endif
    for (; k < count; ++k)
    {
        float sum = 0.0f;
        for (std::size_t c = 0; c < combCount; ++c)
            sum += at[c][k];
        out[k] = sum;
    }

    for (std::size_t first = 0; first < combCount; first += 4)
    {
        float* const group[4] = { at[first], at[first + 1], at[first + 2], at[first + 3] };
        k = 0;
#if defined(__SSE2__)
        __m128 state = _mm_load_ps (&lowPass[first]);
        for (; k + 4 <= count; k += 4)
        {
            // Four samples of four combs, turned so that each vector holds one sample of the four.
            __m128 s0 = _mm_loadu_ps (group[0] + k), s1 = _mm_loadu_ps (group[1] + k);
            __m128 s2 = _mm_loadu_ps (group[2] + k), s3 = _mm_loadu_ps (group[3] + k);
            _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
            __m128* const samples[4] = { &s0, &s1, &s2, &s3 };
            for (std::size_t j = 0; j < 4; ++j)
            {
                const __m128 keep = _mm_set1_ps (chunk.damping[k + j]);
                const __m128 take = _mm_set1_ps (1.0f - chunk.damping[k + j]);
                state = _mm_add_ps (_mm_mul_ps (*samples[j], take), _mm_mul_ps (state, keep));
                state = _mm_sub_ps (_mm_add_ps (state, tiny), tiny);
                const __m128 fed = _mm_add_ps (_mm_set1_ps (chunk.input[k + j]),
                                               _mm_mul_ps (state, _mm_set1_ps (chunk.feedback[k + j])));
                *samples[j] = _mm_sub_ps (_mm_add_ps (fed, tiny), tiny);
            }
            _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
            _mm_storeu_ps (group[0] + k, s0);
            _mm_storeu_ps (group[1] + k, s1);
            _mm_storeu_ps (group[2] + k, s2);
            _mm_storeu_ps (group[3] + k, s3);
        }
        _mm_store_ps (&lowPass[first], state);
#endif
        for (; k < count; ++k)
            for (std::size_t c = 0; c < 4; ++c)
            {
                float& lowPassed = lowPass[first + c];
                const float output = group[c][k];
                const float d = chunk.damping[k];
                lowPassed = flushTiny ((output * (1.0f - d)) + (lowPassed * d));
                group[c][k] = flushTiny (chunk.input[k] + (lowPassed * chunk.feedback[k]));
            }
    }

    for (std::size_t a = combCount; a < lineCount; ++a)
    {
        float* const line = at[a];
        k = 0;
#if defined(__SSE2__)
        const __m128 half = _mm_set1_ps (0.5f);
        for (; k + 4 <= count; k += 4)
        {
            const __m128 delayed = _mm_loadu_ps (line + k);
            const __m128 x = _mm_loadu_ps (out + k);
            _mm_storeu_ps (line + k, _mm_sub_ps (_mm_add_ps (_mm_add_ps (x, _mm_mul_ps (delayed, half)), tiny), tiny));
            _mm_storeu_ps (out + k, _mm_sub_ps (delayed, x));
        }
#endif
        for (; k < count; ++k)
        {
            const float delayed = line[k];
            line[k] = flushTiny (out[k] + (delayed * 0.5f));
            out[k] = delayed - out[k];
        }
    }

    for (std::size_t line = 0; line < lineCount; ++line)
    {
        positions[line] += count;
        if (positions[line] == lines[line].size())
            positions[line] = 0;
    }
}

void CombReverb::prepare (double sampleRate)
{
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : tuningRate;
    const int wholeRate = static_cast<int> (rate);
    const auto length = [wholeRate] (int tuning)
    {
        return static_cast<std::size_t> (
            std::max (1, static_cast<int> ((static_cast<long long> (wholeRate) * tuning) / 44100)));
    };
    for (int channel = 0; channel < 2; ++channel)
    {
        auto& tank = tanks[static_cast<std::size_t> (channel)];
        const int spread = channel * stereoSpread;
        for (std::size_t line = 0; line < Tank::lineCount; ++line)
        {
            const int tuning = line < combCount ? combTunings[line] : allpassTunings[line - combCount];
            tank.lines[line].assign (length (tuning + spread), 0.0f);
        }
        tank.positions.fill (0);
        tank.lowPass.fill (0.0f);
    }
    const int steps = static_cast<int> (std::floor (glideSeconds * rate));
    for (auto* glide : { &damping, &feedback, &dry, &wet1, &wet2 })
    {
        glide->steps = steps;
        glide->settle();
    }
}

void CombReverb::setSettings (const Settings& settings) noexcept
{
    const float wet = settings.wetLevel * 3.0f;
    dry.setTarget (settings.dryLevel * 2.0f);
    wet1.setTarget (0.5f * wet * (1.0f + settings.width));
    wet2.setTarget (0.5f * wet * (1.0f - settings.width));
    damping.setTarget (settings.damping * 0.4f);
    feedback.setTarget (settings.roomSize * 0.28f + 0.7f);
}

void CombReverb::reset() noexcept
{
    for (auto& tank : tanks)
        tank.clear();
    for (auto* glide : { &damping, &feedback, &dry, &wet1, &wet2 })
        glide->settle();
}

void CombReverb::processMono (std::span<float> samples) noexcept
{
    Chunk chunk;
    std::array<float, maxChunk> out;
    for (std::size_t start = 0; start < samples.size();)
    {
        const auto count = std::min (samples.size() - start, tanks[0].contiguous());
        if (count == 0) // not prepared
            return;
        for (std::size_t k = 0; k < count; ++k)
            chunk.input[k] = samples[start + k] * inputGain;
        damping.fill (chunk.damping.data(), count);
        feedback.fill (chunk.feedback.data(), count);
        tanks[0].play (chunk, count, out.data());
        // Mono has no cross term: the second wet gain does not glide here.
        dry.fill (chunk.dry.data(), count);
        wet1.fill (chunk.direct.data(), count);
        for (std::size_t k = 0; k < count; ++k)
            samples[start + k] = out[k] * chunk.direct[k] + samples[start + k] * chunk.dry[k];
        start += count;
    }
}

void CombReverb::processStereo (std::span<float> left, std::span<float> right) noexcept
{
    const std::size_t n = std::min (left.size(), right.size());
    Chunk chunk;
    std::array<float, maxChunk> outLeft, outRight;
    for (std::size_t start = 0; start < n;)
    {
        const auto count = std::min ({ n - start, tanks[0].contiguous(), tanks[1].contiguous() });
        if (count == 0) // not prepared
            return;
        for (std::size_t k = 0; k < count; ++k)
            chunk.input[k] = (left[start + k] + right[start + k]) * inputGain;
        damping.fill (chunk.damping.data(), count);
        feedback.fill (chunk.feedback.data(), count);
        tanks[0].play (chunk, count, outLeft.data());
        tanks[1].play (chunk, count, outRight.data());
        dry.fill (chunk.dry.data(), count);
        wet1.fill (chunk.direct.data(), count);
        wet2.fill (chunk.cross.data(), count);
        for (std::size_t k = 0; k < count; ++k)
        {
            const float l = left[start + k], r = right[start + k];
            left[start + k] = outLeft[k] * chunk.direct[k] + outRight[k] * chunk.cross[k] + l * chunk.dry[k];
            right[start + k] = outRight[k] * chunk.direct[k] + outLeft[k] * chunk.cross[k] + r * chunk.dry[k];
        }
        start += count;
    }
}

} // namespace talvik::dsp::reverb
