#include "AcousticsTestSupport.h"
#include "RecordFiles.h"
#include "dsp/acoustics/AcousticCurves.h"
#include "dsp/acoustics/CabinetAcoustics.h"
#include "dsp/acoustics/DiffuseTail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <pthread.h>
#include <thread>
#include <time.h>

using namespace talvik::dsp::acoustics;

namespace
{
CabinetAcoustics britLeadIn2x12 (RoomSpec room = {})
{
    return { test::readSpeaker ("brit-lead-60"), test::readCabinet ("2x12-closed"), room };
}

// Mean power of the response's bins within 700..1400 Hz, zero-padded to a power of two.
double unitBandPower (const std::vector<float>& ir, double rate)
{
    const auto size = talvik::dsp::analysis::Fft::nextPowerOfTwo (ir.size());
    const auto power = test::powerSpectrum (ir, size);
    double sum = 0.0;
    int count = 0;

    for (std::size_t k = 1; k < power.size(); ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (size);

        if (f >= 700.0 && f <= 1400.0)
        {
            sum += power[k];
            ++count;
        }
    }

    return sum / count;
}
} // namespace

// The normalisation runs in double and the result is rounded to float: 1e-5 is float rounding
// summed over a few hundred bins.
TEST (CabinetImpulse, CloseMicEndsAtZeroWithUnitMidBand)
{
    const auto cab = britLeadIn2x12();
    const auto mic = test::readMic ("dynamic");
    struct Case
    {
        int quality;
        double rate;
        std::size_t samples;
    };

    for (const auto c : { Case { 0, 44100.0, 1024 }, Case { 1, 44100.0, 2048 }, Case { 1, 48000.0, 4096 },
                          Case { 2, 44100.0, 4096 }, Case { 3, 96000.0, 16384 } })
    {
        const auto ir = cab.renderCloseMic (mic, MicPlacement {}, test::qualitySettings (c.quality, c.rate));
        ASSERT_EQ (ir.size(), c.samples) << c.quality << " " << c.rate;
        EXPECT_EQ (ir.back(), 0.0f);
        EXPECT_NEAR (unitBandPower (ir, c.rate), 1.0, 1e-5) << c.quality << " " << c.rate;
    }
}

// Studio at Standard, 48 kHz, 2 m: te = (3 * 5 + 2) / 343 * 1.2 = 0.0595 s, so N = 4096 and the
// pair spans 0.35 s = 16800 samples; the tails differ (seeds), the early parts only by geometry.
TEST (CabinetImpulse, RoomPairHasTheRoomLengthAndUnitMidBand)
{
    const auto studio = test::rooms()[2];
    const auto cab = britLeadIn2x12 (studio);
    const auto [left, right] = cab.renderRoomPair (test::readMic ("condenser"), 2.0, 0.6,
                                                   test::qualitySettings (1, 48000.0));

    ASSERT_EQ (left.size(), 16800u);
    ASSERT_EQ (right.size(), 16800u);
    EXPECT_NEAR (unitBandPower (left, 48000.0), 1.0, 1e-4);
    EXPECT_NEAR (unitBandPower (right, 48000.0), 1.0, 1e-4);
    double difference = 0.0;

    for (std::size_t i = 8000; i < 16800; ++i)
        difference += std::abs (left[i] - right[i]);

    EXPECT_GT (difference, 0.0);
    EXPECT_EQ (cab.renderRoomPair (test::readMic ("condenser"), 2.0, 0.6, test::qualitySettings (1, 48000.0)).first,
               left);
}

// On axis and in the far field (1.5 m > 8 R) the spectrum is area / distance times the box and
// modes, and the renderer divides the area back out: what remains must be the measured speaker
// curve times the microphone's curve times |box x modes|, with minimum phase. At Render quality
// (8192 points, 5.4 Hz bins) the response has decayed by 150 dB before the fade, so the only
// errors are the cepstrum's time aliasing and float rounding, far below 0.1 dB.
TEST (CabinetImpulse, MinimumPhaseKeepsTheTargetMagnitude)
{
    const double rate = 44100.0;
    const auto speaker = test::readSpeaker ("brit-lead-60");
    const auto cabinet = test::readCabinet ("1x12-closed");
    const CabinetAcoustics cab (speaker, cabinet, RoomSpec {});
    MicSpec mic;
    mic.pattern = { { 1000.0, 1.0 } };
    mic.diaphragmRadius = 0.003;
    mic.response = { { 100.0, -3.0 }, { 3000.0, 0.0 }, { 10000.0, 4.0 } };
    const auto settings = test::qualitySettings (3, rate);
    const auto ir = cab.renderCloseMic (mic, MicPlacement { 0, 0.0, 1.5, 0.0 }, settings);
    const auto power = test::powerSpectrum (ir, ir.size());
    const double n = static_cast<double> (ir.size());

    // The cabinet filter as the renderer applies it, from the same records.
    const double k = cab.boxCompliance(), fs = speaker.resonanceHz, q = speaker.totalQ;
    const double damping = cabinet.damping, modeGain = 0.25 * (1.0 - damping), modeQ = 4.0 + 6.0 * (1.0 - damping);
    const auto target = [&] (double f)
    {
        const auto hp = [f] (double fr, double qr)
        {
            const std::complex<double> s { 0.0, f / fr };
            return s * s / (s * s + s / qr + 1.0);
        };
        std::complex<double> filter = hp (k * fs, k * q) / hp (fs, q);

        // Its one cone sits in the middle of the baffle, on the node of the side-to-side and
        // top-to-bottom standing waves: only the front-to-back one sounds.
        const std::complex<double> s { 0.0, f / (343.0 / (2.0 * cabinet.depth)) };
        filter *= 1.0 + modeGain * (s / modeQ) / (s * s + s / modeQ + 1.0);

        return 20.0 * std::log10 (cab.measuredGain (f) * std::abs (filter)) + interpolateDb (mic.response, f);
    };

    double offset = 0.0;
    int count = 0;

    for (std::size_t b = 1; b < power.size(); ++b)
        if (const double f = static_cast<double> (b) * rate / n; f >= 700.0 && f <= 1400.0)
        {
            offset += 10.0 * std::log10 (power[b]) - target (f);
            ++count;
        }

    offset /= count;
    double worst = 0.0;

    for (std::size_t b = 1; b < power.size(); ++b)
        if (const double f = static_cast<double> (b) * rate / n; f >= 60.0 && f <= 16000.0)
            worst = std::max (worst, std::abs (10.0 * std::log10 (power[b]) - offset - target (f)));

    EXPECT_LT (worst, 0.1);
}

// Schroeder's backward integral (JASA 1965) of each band alone, the decay fitted from -5 to
// -35 dB and extended to 60 dB (T30), against Sabine's 0.161 V / A. The envelope is exactly
// Sabine's decay; 10 % leaves room for the noise's fluctuation and the band filter's own ringing.
TEST (CabinetImpulse, DiffuseTailDecaysInSabineTime)
{
    const double rate = 48000.0;
    const auto rooms = test::rooms();

    for (std::size_t r = 1; r < rooms.size(); ++r)
        for (int band = 0; band < 3; ++band)
        {
            const double rt = sabineTime (rooms[r], band);
            const auto length = static_cast<std::size_t> (1.5 * rt * rate);
            const auto tail = diffuseTailBand (rooms[r], band, rate, length, 0.0, 11);
            std::vector<double> energy (length + 1, 0.0);

            for (std::size_t i = length; i-- > 0;)
                energy[i] = energy[i + 1] + tail[i] * tail[i];

            // Least squares of level (dB) against time between -5 and -35 dB.
            double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0, m = 0.0;

            for (std::size_t i = 0; i < length; ++i)
            {
                const double level = 10.0 * std::log10 (energy[i] / energy[0]);

                if (level <= -5.0 && level >= -35.0)
                {
                    const double t = static_cast<double> (i) / rate;
                    st += t;
                    sl += level;
                    stt += t * t;
                    stl += t * level;
                    m += 1.0;
                }
            }

            const double slope = (m * stl - st * sl) / (m * stt - st * st);
            EXPECT_NEAR (-60.0 / slope / rt, 1.0, 0.1) << "room " << r << " band " << band << " RT " << rt;
        }
}

TEST (CabinetImpulse, AbortedRendersAreEmpty)
{
    const auto cab = britLeadIn2x12 (test::rooms()[4]);
    const std::atomic<bool> stop { true };
    const auto settings = test::qualitySettings (1, 44100.0);

    EXPECT_TRUE (cab.renderCloseMic (test::readMic ("dynamic"), MicPlacement {}, settings, &stop).empty());
    const auto [left, right] = cab.renderRoomPair (test::readMic ("dynamic"), 3.0, 0.6, settings, &stop);
    EXPECT_TRUE (left.empty());
    EXPECT_TRUE (right.empty());

    const std::atomic<bool> go { false };
    EXPECT_FALSE (cab.renderCloseMic (test::readMic ("dynamic"), MicPlacement {}, settings, &go).empty());
}

// Processor time a thread has used, which a loaded machine does not stretch as it does wall time.
static double threadMilliseconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return 1.0e3 * double (now.tv_sec) + 1.0e-6 * double (now.tv_nsec);
}

// A render already running stops soon after the flag rises: a High-quality hall pair takes far
// longer than the renderer's 20 ms head start, so the flag finds it mid-work and it must return
// empty soon after (the gaps between polls are one path or 4096 noise samples). The head start is
// the renderer's own processor time, and the pair is rendered whole once before: on a loaded
// machine a 20 ms sleep could end before the renderer had run at all, and a first render in the
// process pays its page faults, so that the flag met a cold render's unpolled start.
TEST (CabinetImpulse, AbortFromAnotherThreadStopsARunningRoomRender)
{
    const auto cab = britLeadIn2x12 (test::rooms()[4]);
    const auto mic = test::readMic ("condenser");
    const auto settings = test::qualitySettings (2, 44100.0);
    const double start = threadMilliseconds (CLOCK_THREAD_CPUTIME_ID);
    const auto full = cab.renderRoomPair (mic, 3.0, 0.6, settings);
    const double whole = threadMilliseconds (CLOCK_THREAD_CPUTIME_ID) - start;
    ASSERT_FALSE (full.first.empty());

    std::atomic<bool> stop { false };
    std::atomic<bool> finished { false };
    std::atomic<bool> started { false };
    double finishedCpu = 0.0;
    std::pair<std::vector<float>, std::vector<float>> pair { { 1.0f }, { 1.0f } };

    std::thread renderer (
        [&]
        {
            started = true;
            pair = cab.renderRoomPair (mic, 3.0, 0.6, settings, &stop);
            finishedCpu = threadMilliseconds (CLOCK_THREAD_CPUTIME_ID);
            finished = true;
        });

    while (! started)
        std::this_thread::yield();

    clockid_t rendererClock {};
    ASSERT_EQ (pthread_getcpuclockid (renderer.native_handle(), &rendererClock), 0);
    while (! finished && threadMilliseconds (rendererClock) < 20.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const double raisedCpu = threadMilliseconds (rendererClock);
    stop = true;
    renderer.join();

    EXPECT_TRUE (pair.first.empty());
    EXPECT_TRUE (pair.second.empty());
    // The renderer's own processor time after the flag, against the same render left to finish:
    // the checks stand a few ms of work apart, while a render that ignored the flag works on for
    // most of its time. Processor time, not wall time: a descheduled renderer does no work.
    const double late = finishedCpu - raisedCpu;
    EXPECT_LT (late, 0.25 * whole);
}
