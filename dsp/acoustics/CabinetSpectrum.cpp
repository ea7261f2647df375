/*
 * Builds the half spectrum at one microphone by adding up delayed, weighted paths and then shaping
 * the sum with the box. Per-bin tables come first, then the speakers' direct paths, then their
 * mirror images in the room surfaces, and the box filter multiplies the total last. The paths
 * share one buffer, `weight`: the source strength per bin is written there before addPath is
 * called, which reads it and accumulates into `result`. The measured speaker and microphone curves
 * and the amp's influence are left to toImpulse.
 */
#include "dsp/acoustics/AcousticCurves.h"
#include "dsp/acoustics/CabinetAcoustics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <span>

namespace talvik::dsp::acoustics
{

namespace
{
using Point = std::array<double, 3>;
using Complex = std::complex<double>;

constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double acousticCentreDepth = 0.012; // m behind the baffle, where the cone's rim sits

// Relaxed order is enough because the flag publishes no other data; a null pointer means the
// render cannot be aborted.
bool aborted (const std::atomic<bool>* abort) noexcept
{
    return abort != nullptr && abort->load (std::memory_order_relaxed);
}

// A second-order high-pass s^2 / (s^2 + s/Q + 1) at f / fr.
Complex highPass (double f, double fr, double q) noexcept
{
    const Complex s { 0.0, f / fr };
    // At f = fr, s is j and the value is jq, so q is the gain at resonance. Far below fr it falls
    // as (f / fr)^2.
    return s * s / (s * s + s / q + 1.0);
}
} // namespace

std::vector<std::complex<double>> CabinetAcoustics::spectrum (const MicSpec& mic, const Receiver& receiver,
                                                              const RenderSettings& settings, std::size_t n,
                                                              bool roomMode, const std::atomic<bool>* abort) const
{
    double shortestPath = 0.0;
    return pathSpectrum (mic, receiver, settings, n, roomMode, abort, shortestPath);
}

// An empty result means aborted, since a finished one has at least one bin. `shortestPath` stays
// infinite when no direct path fits the window, which renderCloseMic tests for.
std::vector<std::complex<double>> CabinetAcoustics::pathSpectrum (const MicSpec& mic, const Receiver& receiver,
                                                                  const RenderSettings& settings, std::size_t n,
                                                                  bool roomMode, const std::atomic<bool>* abort,
                                                                  double& shortestPath) const
{
    shortestPath = std::numeric_limits<double>::infinity();
    bool direct = true; // the speakers' own paths come first, then the mirrored ones
    const std::size_t bins = n / 2 + 1;
    const double rate = settings.sampleRate;
    const double binHz = rate / static_cast<double> (n);
    const double radius = speaker.coneRadius;

    std::vector<double> frequency (bins), waveNumber (bins), pattern (bins), area (bins), areaRadius (bins),
        rearArea (bins, 0.0);

    for (std::size_t k = 0; k < bins; ++k)
    {
        // The 1 Hz floor keeps bin 0 usable: the proximity term divides by the wave number, and
        // the box filter's ratio would be 0/0 at 0 Hz.
        frequency[k] = std::max (1.0, static_cast<double> (k) * binHz);
        waveNumber[k] = twoPi * frequency[k] / speedOfSound;
        pattern[k] = interpolateRatio (mic.pattern, frequency[k]);
        area[k] = effectiveArea (speaker, frequency[k]);
        areaRadius[k] = std::sqrt (area[k] / std::numbers::pi);

        // The rear opening loses strength as frequency rises: the root brings it to 0.71 at 800 Hz
        // and 0.45 at 1600 Hz. A closed back keeps the zeros.
        if (cabinet.openBack)
            rearArea[k] = cabinet.openFraction * 0.5 * std::numbers::pi * radius * radius
                / std::sqrt (1.0 + (frequency[k] / 800.0) * (frequency[k] / 800.0));
    }

    std::vector<Complex> result (bins);
    std::vector<double> weight (bins), diaphragm (bins);
    // The proximity term's 1 / (k d) as a product: k >= 2 pi / c at the 1 Hz floor and d >= 1 mm, so
    // k d never falls to where it would need a floor of its own.
    std::vector<double> proximityOverWaveNumber (bins);

    for (std::size_t k = 0; k < bins; ++k)
        proximityOverWaveNumber[k] = mic.proximity / waveNumber[k];

    const double waveNumberStep = twoPi * binHz / speedOfSound; // per bin; bin 0 holds 1 Hz's instead

    // The piston factor at a fixed off-axis sine in every bin of `out`.
    const auto directivity = [&] (double pistonRadius, double sine, std::span<double> out)
    {
        pistonDirectivitySweep (waveNumberStep * pistonRadius * sine, out);
        out[0] = pistonDirectivity (std::abs (waveNumber[0] * pistonRadius * sine));
    };

    // One path from p: the per-bin weights in `weight` (divided by the distance), delayed by the
    // distance and seen through the microphone's pattern, proximity and diaphragm.
    const auto addPath = [&] (const Point& p)
    {
        const Point delta { p[0] - receiver.position[0], p[1] - receiver.position[1], p[2] - receiver.position[2] };
        const double d = std::sqrt (delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
        // Two floors for two uses: level and delay stop at 1 mm so that 1/d stays bounded, while
        // the direction is normalised by the real length. At d = 0 the cosine becomes 0.
        const double distance = std::max (0.001, d);
        const double invLength = 1.0 / std::max (1.0e-12, d);
        const double inverseDistance = 1.0 / distance;

        // A delay is circular over n samples, so a path beyond the end would wrap round to the
        // start. Paths in the last tenth, which toImpulse fades out, are dropped: with n = 8192 at
        // 48 kHz the limit is 153.6 ms, about 52.7 m.
        if (distance / speedOfSound * rate > 0.9 * static_cast<double> (n))
            return;

        if (direct)
            shortestPath = std::min (shortestPath, distance);

        // Cosine between the microphone's axis and the line to the source, 1 when it points
        // straight at it. The clamp absorbs rounding that would push it past 1.
        const double cosine = std::clamp (
            (delta[0] * receiver.direction[0] + delta[1] * receiver.direction[1] + delta[2] * receiver.direction[2])
                * invLength,
            -1.0, 1.0);
        const double sineSquared = 1.0 - cosine * cosine;
        const double sine = sineSquared > 0.0 ? std::sqrt (sineSquared) : 0.0;

        directivity (mic.diaphragmRadius, sine, diaphragm);

        // The delay's phase per bin, exact for any bin spacing (a step taken from a frequency
        // floored at 1 Hz would misplace every path once the bins are closer than 1 Hz).
        const Complex step = std::polar (1.0, -twoPi * binHz * distance / speedOfSound);
        Complex phase { 1.0, 0.0 };

        for (std::size_t k = 0; k < bins; ++k, phase *= step)
        {
            // `continue` still runs the loop's `phase *= step`, so the later bins keep the right
            // delay.
            if (weight[k] == 0.0)
                continue;

            // `pattern` is the pressure share: 1 is omnidirectional, 0.5 a cardioid, 0 a figure of
            // eight. With 0.5 and no proximity, a source behind (cosine -1) gives 0.5 - 0.5 = 0.
            // Proximity acts on the gradient share alone and grows as 1 / (k d), so an
            // omnidirectional bin has none.
            const Complex gradient = (1.0 - pattern[k]) * cosine
                * Complex { 1.0, -proximityOverWaveNumber[k] * inverseDistance };
            result[k] += (weight[k] * inverseDistance) * phase * (pattern[k] + gradient) * diaphragm[k];
        }
    };

    // Sine of the angle between the cabinet's z axis and the line from p to the receiver. Only uz
    // squared enters, so an image flipped front to back needs no special case.
    const auto axialSine = [&] (const Point& p)
    {
        const Point delta { receiver.position[0] - p[0], receiver.position[1] - p[1], receiver.position[2] - p[2] };
        const double d = std::max (1.0e-12,
                                   std::sqrt (delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]));
        const double uz = delta[2] / d;
        return std::sqrt (std::max (0.0, 1.0 - uz * uz));
    };

    const double centreZ = room.sourceZ - acousticCentreDepth;
    const double rearZ = room.sourceZ - cabinet.depth;

    for (const auto& s : cabinet.speakers)
    {
        const double x = room.sourceX + s.x;
        const double y = 0.5 * cabinet.height + s.y;
        const Point centre { x, y, centreZ };
        const double dx = receiver.position[0] - x, dy = receiver.position[1] - y, dz = receiver.position[2] - centreZ;

        // Decided per speaker, so one close render may sample the near cone in rings and treat a
        // distant one as a single piston. `roomMode` changes nothing but this choice; reflections
        // depend on the room settings.
        if (! roomMode && std::sqrt (dx * dx + dy * dy + dz * dz) <= 8.0 * radius)
        {
            // Near field: the cone's surface, ring by ring; its shape supplies the directivity.
            const int rings = std::max (2, settings.rings);
            const double ringWidth = radius / rings;

            for (int i = 0; i < rings; ++i)
            {
                const double r = (i + 0.5) * ringWidth;
                // Segments grow with the ring's radius to keep the patches similar in size. With 8
                // rings and 48 segments, the innermost would get 3 and is raised to 4, while the
                // outermost gets 45.
                const int segments = std::max (4,
                                               static_cast<int> (std::lround ((i + 0.5) * settings.segments / rings)));
                // A straight-sided cone: the rim (r = radius) lies at the acoustic centre's depth,
                // and the middle lies `coneDepth` further back.
                const double z = room.sourceZ - ((1.0 - r / radius) * speaker.coneDepth + acousticCentreDepth);
                // Area of one patch. Summed over the rings these give exactly pi radius^2,
                // whatever the ring count.
                const double ringWeight = twoPi * r * ringWidth / segments;

                for (std::size_t k = 0; k < bins; ++k)
                {
                    // The moving part of the cone shrinks as 1 / sqrt(f) above `decouplingHz`: at
                    // four times that frequency half the radius is active, though never less than
                    // the dust cap. Outside it the weight fades as a Gaussian, to 0.37 at 0.15
                    // radius beyond the edge. It depends on r alone, so one fill serves the whole
                    // ring.
                    const double root = std::sqrt (speaker.decouplingHz
                                                   / std::max (1.0, static_cast<double> (k) * binHz));
                    const double active = std::max (speaker.dustCapRadius, radius * std::min (1.0, root));
                    const double edge = (r - active) / (0.15 * radius);
                    weight[k] = ringWeight * (r <= active ? 1.0 : std::exp (-edge * edge));
                }

                for (int j = 0; j < segments; ++j)
                {
                    if (aborted (abort))
                        return {};

                    const double phi = (j + 0.5) * twoPi / segments;
                    addPath ({ x + r * std::cos (phi), y + r * std::sin (phi), z });
                }
            }
        }
        else
        {
            // Far field: the cone is a single point whose strength is its effective area, with the
            // piston factor standing in for the interference between its parts.
            const double sine = axialSine (centre);

            for (std::size_t k = 0; k < bins; ++k)
                weight[k] = area[k] * pistonDirectivity (waveNumber[k] * areaRadius[k] * sine);

            addPath (centre);
        }

        if (cabinet.openBack)
        {
            // Negative because the back of the cone moves air in opposite phase to the front. This
            // path still counts as direct for `shortestPath`.
            for (std::size_t k = 0; k < bins; ++k)
                weight[k] = -rearArea[k];

            addPath ({ x, y, rearZ });
        }

        if (aborted (abort))
            return {};
    }

    const int order = settings.reflectionOrder;

    // Must precede the images, so that addPath leaves `shortestPath` to the direct sound.
    direct = false;

    if (room.enabled && order >= 1)
    {
        std::vector<double> wall (bins), floor (bins);

        for (std::size_t k = 0; k < bins; ++k)
        {
            // Absorption is a share of energy, so pressure keeps the square root of the rest: 0.19
            // absorbed leaves a factor of 0.9. Values above 1 would give NaN. `wall` also serves
            // the ceiling.
            wall[k] = std::sqrt (1.0 - absorptionAt (room.absorption, frequency[k]));
            floor[k] = std::sqrt (1.0 - absorptionAt (room.floorAbsorption, frequency[k]));
        }

        // One radius, taken at 2 kHz, for all bins: the directivity sweep needs a fixed radius,
        // unlike the direct far path with its radius per bin.
        const double mirrorRadius = std::sqrt (effectiveArea (speaker, 2000.0) / std::numbers::pi);
        std::vector<double> mirrorDirectivity (bins);

        for (const auto& s : cabinet.speakers)
        {
            const double x = room.sourceX + s.x;
            const double y = 0.5 * cabinet.height + s.y;

            for (const bool rear : { false, true })
            {
                if (rear && ! cabinet.openBack)
                    continue;

                const double z = rear ? rearZ : centreZ;

                for (int nx = -order; nx <= order; ++nx)
                    for (int ny = -order; ny <= order; ++ny)
                        for (int nz = -order; nz <= order; ++nz)
                            for (int choice = 0; choice < 8; ++choice)
                            {
                                // Each q bit mirrors an axis and each n shifts by two room sizes.
                                // In x, n = 0, q = 1 gives -x (one bounce at x = 0); n = 1, q = 1
                                // gives 2 width - x (one at the far wall); n = 1, q = 0 gives x +
                                // 2 width (two). Hence |n - q| counts bounces at the zero side,
                                // which in y is the floor, and |n| those opposite.
                                const int qx = choice & 1, qy = (choice >> 1) & 1, qz = (choice >> 2) & 1;
                                const int floorCount = std::abs (ny - qy);
                                const int reflections = std::abs (nx - qx) + std::abs (nx) + floorCount + std::abs (ny)
                                    + std::abs (nz - qz) + std::abs (nz);

                                // Zero reflections is the speaker itself, already added above. At
                                // order 1, six of the 216 candidates per source remain, one for
                                // each surface.
                                if (reflections == 0 || reflections > order)
                                    continue;

                                if (aborted (abort))
                                    return {};

                                const Point image { (1 - 2 * qx) * x + 2 * nx * room.width,
                                                    (1 - 2 * qy) * y + 2 * ny * room.height,
                                                    (1 - 2 * qz) * z + 2 * nz * room.length };
                                // Rear images skip this because the opening is given no
                                // directivity, just as in its direct path.
                                if (! rear)
                                    directivity (mirrorRadius, axialSine (image), mirrorDirectivity);

                                for (std::size_t k = 0; k < bins; ++k)
                                {
                                    double gain = 1.0;

                                    for (int r = 0; r < reflections - floorCount; ++r)
                                        gain *= wall[k];

                                    for (int r = 0; r < floorCount; ++r)
                                        gain *= floor[k];

                                    weight[k] = rear ? -rearArea[k] * gain : area[k] * gain * mirrorDirectivity[k];
                                }

                                addPath (image);
                            }
            }
        }
    }

    // The box and its standing waves. The measured curve already holds the free-air roll-off, so
    // only the change the closed box makes applies (Small 1972, the closed box as a second-order
    // high-pass at k fs with Q k Qts).
    const double damping = std::clamp (cabinet.damping, 0.0, 1.0);
    // Lining both weakens and broadens the modes: a closed box with damping 0.5 gets gain 0.125
    // and Q 7, and full damping removes them.
    const double modeGain = (cabinet.openBack ? 0.1 : 0.25) * (1.0 - damping);
    const double modeQ = 4.0 + 6.0 * (1.0 - damping);
    // Half a wavelength fits between opposite sides: 0.6 m gives about 286 Hz.
    const std::array<double, 3> modes { speedOfSound / (2.0 * cabinet.width), speedOfSound / (2.0 * cabinet.height),
                                        speedOfSound / (2.0 * cabinet.depth) };
    const auto coupling = modeCoupling();
    // From here `k` is the box factor and `b` the bin index.
    const double k = boxCompliance();

    for (std::size_t b = 0; b < bins; ++b)
    {
        const double f = frequency[b];
        Complex filter { 1.0, 0.0 };

        for (std::size_t m = 0; m < modes.size(); ++m)
        {
            const Complex s { 0.0, f / modes[m] };
            // At the mode's own frequency the fraction is 1, so the factor peaks at 1 + coupling x
            // modeGain; far from it the factor returns to 1.
            filter *= 1.0 + coupling[m] * modeGain * (s / modeQ) / (s * s + s / modeQ + 1.0);
        }

        // Well above resonance the ratio tends to 1, and well below it to 1 / k^2: k = 1.5 lowers
        // the deep bass by about 7 dB.
        if (! cabinet.openBack)
            filter *= highPass (f, k * speaker.resonanceHz, k * speaker.totalQ)
                / highPass (f, speaker.resonanceHz, speaker.totalQ);

        result[b] *= filter;
    }

    // Removes the constant offset; toImpulse counts on this bin being empty and borrows bin 1's
    // level for its cepstrum.
    result[0] = 0.0;
    return result;
}

} // namespace talvik::dsp::acoustics
