#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvik::dsp::circuit
{

// The last fallback of a refused sample: a port group whose solution has jumped to another branch, as a
// Schmitt trigger's at its switching edge. There the branch the previous sample's solution lies on ends in
// a fold within the sample: Newton from it stalls at the fold's ghost, and stepping the drive towards this
// sample's value stalls at the fold as well. Pseudo-arclength continuation (Keller 1977; Allgower and Georg,
// Introduction to Numerical Continuation Methods, ch. 2) follows the solution curve of
// H(v, mu) = v - d0 - mu e - C i(v) = 0 (d0 the drive at which the previous sample's solution solves the
// present tables, e the unit direction to this sample's drive d1, mu in volts of drive) through the fold,
// back along the middle branch and through the fold at the other threshold onto the branch that reaches d1,
// which is the one a fast parasitic pole would settle on.

namespace
{
using Matrix = std::array<std::array<double, NonlinearCircuit::maxPorts + 1>, NonlinearCircuit::maxPorts + 1>;
using Vector = std::array<double, NonlinearCircuit::maxPorts + 1>;

// Budget of the continuation of one group, which bounds the fallback's cost: corrector iterations and
// tangents over both orientations, each one evaluation of the group's devices and one LU factorisation of an
// (n + 1) x (n + 1) matrix (n the group's ports), and corrector iterations per step. A Schmitt trigger's edge
// takes 130 to 145 steps of about three iterations (rail limiters' soft knees halve the step at each fold).
constexpr int arcIterations = 1024;
constexpr int correctorIterations = 6;
// Step length along the curve in volts: the first step, and the range the step adapts within (halved when
// a corrector fails, doubled after a quick one).
// Tried and dropped where the fold is followed first (a phaser's sweep oscillator): the step kept, not doubled,
// after the first success that follows a halving, since at a rail knee's sharp turn the doubled step failed again
// at once, six corrector iterations each (costliest edge 964 -> 896 evaluations, 701 -> 652 at half Speed); and a
// corrector ended once its step stops halving, besides (828, an edge moved within three seconds). The endpoints moved
// by round-off (2.7e-15 V) and the free-running oscillator's later edges by a sample: its period drifted 2.5e-4 off the
// whole netlist's, where 1e-4 is allowed. Growing the step fourfold after two successes moved its edges at once.
constexpr double firstArcStep = 0.01;
constexpr double shortestArcStep = 1e-7;
constexpr double longestArcStep = 1e4;
// Drive in volts beyond which the curve is abandoned: a Schmitt trigger's middle branch spans a few hundred
// volts of drive of its comparator's port (the op-amp's open-loop gain times its hysteresis).
constexpr double farthestDrive = 1e4;
// Newton at the end point on the curve, on this sample's drive.
constexpr int endIterations = 32;

// Solves a x = b in place (b becomes x) by Gaussian elimination with partial pivoting; false if singular. M is m
// where the caller's size is one of the small ones (0 otherwise): the same operations in the same order.
template <int M>
bool solveDenseOf (int runtimeM, Matrix& a, Vector& b)
{
    const int m = M > 0 ? M : runtimeM;
    for (int j = 0; j < m; ++j)
    {
        int pivot = j;
        double largest = std::abs (a[(size_t)j][(size_t)j]);
        for (int row = j + 1; row < m; ++row)
            if (std::abs (a[(size_t)row][(size_t)j]) > largest)
            {
                largest = std::abs (a[(size_t)row][(size_t)j]);
                pivot = row;
            }
        if (! (largest > 1e-300) || ! laws::finite (largest))
            return false;
        if (pivot != j)
        {
            // Only columns j on are read again (the elimination below and the back substitution), so the rows trade
            // those alone, where swapping whole rows moved all 33 places of each.
            for (int t = j; t < m; ++t)
                std::swap (a[(size_t)j][(size_t)t], a[(size_t)pivot][(size_t)t]);
            std::swap (b[(size_t)j], b[(size_t)pivot]);
        }
        const double reciprocal = 1.0 / a[(size_t)j][(size_t)j];
        for (int row = j + 1; row < m; ++row)
        {
            const double multiplier = a[(size_t)row][(size_t)j] * reciprocal;
            if (multiplier == 0.0)
                continue;
            for (int t = j + 1; t < m; ++t)
                a[(size_t)row][(size_t)t] -= multiplier * a[(size_t)j][(size_t)t];
            b[(size_t)row] -= multiplier * b[(size_t)j];
        }
    }
    for (int j = m - 1; j >= 0; --j)
    {
        double sum = b[(size_t)j];
        for (int t = j + 1; t < m; ++t)
            sum -= a[(size_t)j][(size_t)t] * b[(size_t)t];
        b[(size_t)j] = sum / a[(size_t)j][(size_t)j];
    }
    return true;
}

// A Schmitt trigger's group crosses its fold in some 600 corrector steps, each solving a system of a few rows: there
// the rows' loops run to a bound the compiler knows.
bool solveDense (int m, Matrix& a, Vector& b)
{
    switch (m)
    {
        case 2: return solveDenseOf<2> (m, a, b);
        case 3: return solveDenseOf<3> (m, a, b);
        case 4: return solveDenseOf<4> (m, a, b);
        case 5: return solveDenseOf<5> (m, a, b);
        case 6: return solveDenseOf<6> (m, a, b);
        default: return solveDenseOf<0> (m, a, b);
    }
}
} // namespace

void NonlinearCircuit::arcResidual (int group, const PortArray& drive, double mu, const PortArray& direction, double* r,
                                    ArcMatrix* jacobian)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    DerivativeRows derivatives;
    evaluateGroup (group, derivatives);
    ++iterationCount;

    for (int k = 0; k < n; ++k)
    {
        double sum = portVolts[(size_t)gp[(size_t)k]] - drive[(size_t)k] - mu * direction[(size_t)k];
        for (int j = 0; j < n; ++j)
            sum -= coupling[j * n + k] * portCurrents[(size_t)gp[(size_t)j]];
        r[k] = sum;
    }
    if (jacobian == nullptr)
        return;

    // Column m: the change of every residual with port m's voltage, through the currents of m's device.
    auto& a = *jacobian;
    for (int m = 0; m < n; ++m)
    {
        const int p = gp[(size_t)m];
        const int f = portFirst[(size_t)p];
        const int l = p - f;
        const int first = m - l;
        for (int k = 0; k < n; ++k)
        {
            double sum = k == m ? 1.0 : 0.0;
            for (int q = 0; q < portWidth[(size_t)p]; ++q)
                sum -= coupling[(first + q) * n + k] * derivatives[(size_t)(f + q)][(size_t)l];
            a[(size_t)k][(size_t)m] = sum;
        }
        a[(size_t)m][(size_t)n] = -direction[(size_t)m];
    }
}

bool NonlinearCircuit::solveAlongArc (int group, const PortArray& openVolts)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if (n == 0)
        return true;

    // This sample's drive d1; the drive d0 that makes the previous sample's solution an exact one with the
    // present tables (its coupling may be another companion's), so that the curve starts on it; and the unit
    // direction between them.
    PortArray target, start, direction;
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    for (int k = 0; k < n; ++k)
    {
        const size_t p = (size_t)gp[(size_t)k];
        if (! laws::finite (portVoltsAtStart[p]))
            return false;
        portVolts[p] = portVoltsAtStart[p];
    }
    {
        DerivativeRows derivatives;
        evaluateGroup (group, derivatives);
    }
    double span = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const size_t p = (size_t)gp[(size_t)k];
        const double drive = outsideDrive (openVolts, (int)p);
        target[(size_t)k] = drive;
        double previous = portVolts[p];
        for (int j = 0; j < n; ++j)
            previous -= coupling[j * n + k] * portCurrents[(size_t)gp[(size_t)j]];
        start[(size_t)k] = previous;
        span = std::max (span, std::abs (drive - previous));
    }
    if (! laws::finite (span))
        return false;
    for (int k = 0; k < n; ++k)
        direction[(size_t)k] = span > 0.0 ? (target[(size_t)k] - start[(size_t)k]) / span : 0.0;

    // The curve's point x = (v, mu) and its unit tangent.
    const int m = n + 1;
    Vector x {}, tangent {}, r {};
    Matrix a;
    for (int k = 0; k < n; ++k)
        x[(size_t)k] = portVoltsAtStart[(size_t)gp[(size_t)k]];

    auto setVolts = [&] (const Vector& point)
    {
        for (int k = 0; k < n; ++k)
            portVolts[(size_t)gp[(size_t)k]] = point[(size_t)k];
    };
    auto scaledStep = [&] (const Vector& step)
    {
        double largest = std::abs (step[(size_t)n]) / 1e-6;
        for (int k = 0; k < n; ++k)
            largest = std::max (largest, std::abs (step[(size_t)k]) / portTolerance[(size_t)gp[(size_t)k]]);
        return largest;
    };
    // The tangent at x: the kernel of H's Jacobian, fixed in length and orientation by the last tangent.
    int spent = 0;
    auto updateTangent = [&]
    {
        ++spent;
        setVolts (x);
        arcResidual (group, start, x[(size_t)n], direction, r.data(), &a);
        Vector t {};
        for (int j = 0; j < m; ++j)
            a[(size_t)n][(size_t)j] = tangent[(size_t)j];
        t[(size_t)n] = 1.0;
        if (! solveDense (m, a, t))
            return false;
        double norm = 0.0;
        for (int j = 0; j < m; ++j)
            norm += t[(size_t)j] * t[(size_t)j];
        norm = std::sqrt (norm);
        if (! (norm > 0.0) || ! laws::finite (norm))
            return false;
        for (int j = 0; j < m; ++j)
            tangent[(size_t)j] = t[(size_t)j] / norm;
        return true;
    };

    // Newton at fixed mu: at the start point (the previous solution on the drive it converged at) and at
    // the end (this sample's drive), with the devices' own step limits.
    auto settle = [&] (Vector& point, int budget)
    {
        for (int iteration = 0; iteration < budget; ++iteration)
        {
            setVolts (point);
            arcResidual (group, start, point[(size_t)n], direction, r.data(), &a);
            Vector step {};
            for (int k = 0; k < n; ++k)
                step[(size_t)k] = -r[(size_t)k];
            if (! solveDense (n, a, step))
                return false;
            bool small = true;
            for (int k = 0; k < n; ++k)
            {
                const int p = gp[(size_t)k];
                double delta = step[(size_t)k];
                if (! laws::finite (delta))
                    return false;
                // As in the group solves: the devices' limits cut only a long step, which is never the last.
                if (std::abs (delta) > 0.05)
                {
                    delta = laws::limitStep (devices[(size_t)portDevice[(size_t)p]], p, point[(size_t)k], delta);
                    small = false;
                }
                small = small && std::abs (delta) < portTolerance[(size_t)p];
                point[(size_t)k] += delta;
            }
            if (small)
            {
                setVolts (point);
                arcResidual (group, start, point[(size_t)n], direction, r.data(), nullptr);
                return true;
            }
        }
        return false;
    };

    if (! settle (x, endIterations))
        return false;
    if (span == 0.0)
    {
        for (int k = 0; k < n; ++k)
            portDrive[(size_t)gp[(size_t)k]] = target[(size_t)k];
        return true;
    }

    // The curve is followed from the start towards growing mu first; where it runs off without reaching
    // this sample's drive (the start lay on a branch that does not lead there), the other way.
    const Vector origin = x;
    for (const double orientation : { 1.0, -1.0 })
    {
        x = origin;
        tangent = {};
        tangent[(size_t)n] = orientation;
        if (! updateTangent())
            return false;

        double length = firstArcStep;
        while (spent < arcIterations)
        {
            // Predictor along the tangent; corrector on H = 0 and the plane through the prediction normal to it.
            Vector predicted {}, y {};
            for (int j = 0; j < m; ++j)
                predicted[(size_t)j] = y[(size_t)j] = x[(size_t)j] + length * tangent[(size_t)j];

            bool corrected = false;
            for (int iteration = 0; iteration < correctorIterations && ! corrected; ++iteration)
            {
                ++spent;
                setVolts (y);
                arcResidual (group, start, y[(size_t)n], direction, r.data(), &a);
                Vector step {};
                double plane = 0.0;
                for (int j = 0; j < m; ++j)
                {
                    a[(size_t)n][(size_t)j] = tangent[(size_t)j];
                    plane += tangent[(size_t)j] * (y[(size_t)j] - predicted[(size_t)j]);
                }
                for (int k = 0; k < n; ++k)
                    step[(size_t)k] = -r[(size_t)k];
                step[(size_t)n] = -plane;
                if (! solveDense (m, a, step))
                    break;
                const double size = scaledStep (step);
                if (! laws::finite (size))
                    break;
                // A corrector that must move far from the prediction has left the curve's neighbourhood.
                double move = 0.0;
                for (int j = 0; j < m; ++j)
                {
                    y[(size_t)j] += step[(size_t)j];
                    move = std::max (move, std::abs (y[(size_t)j] - predicted[(size_t)j]));
                }
                if (move > 0.5 * length + 1e-6)
                    break;
                corrected = size < 1.0;
            }

            if (! corrected)
            {
                length *= 0.5;
                if (length < shortestArcStep)
                    break;
                continue;
            }

            const double muBefore = x[(size_t)n];
            const double muAfter = y[(size_t)n];
            if (muAfter >= span && muBefore < span)
            {
                // The curve passes this sample's drive between the two points: settle there from the point
                // interpolated at mu = span.
                const double w = (span - muBefore) / (muAfter - muBefore);
                Vector end {};
                for (int j = 0; j < n; ++j)
                    end[(size_t)j] = x[(size_t)j] + w * (y[(size_t)j] - x[(size_t)j]);
                end[(size_t)n] = span;
                if (! settle (end, endIterations))
                    break;
                for (int k = 0; k < n; ++k)
                    portDrive[(size_t)gp[(size_t)k]] = target[(size_t)k];
                return true;
            }
            // Beyond this the curve has run off to a drive the circuit never meets.
            if (std::abs (muAfter) > farthestDrive)
                break;

            x = y;
            if (! updateTangent())
                break;
            length = std::min (length * 2.0, longestArcStep);
        }
    }
    return false;
}

bool NonlinearCircuit::solveAcrossFolds (const PortArray& openVolts)
{
    // Upstream groups first, as solvePorts does: each group's drive takes the currents solved before it. A
    // group whose curve is not followed to this sample's drive is left to the ordinary solve.
    copyPorts (portVoltsAtStart, portVolts);
    copyPorts (portCurrentsAtStart, portCurrents);
    for (int g = 0; g < groupCount; ++g)
    {
        if (solveAlongArc (g, openVolts))
            continue;
        for (int k = 0; k < groupSize[(size_t)g]; ++k)
        {
            const size_t p = (size_t)groupPorts[(size_t)g][(size_t)k];
            portVolts[p] = portVoltsAtStart[p];
            portCurrents[p] = portCurrentsAtStart[p];
        }
        if (! solveGroup (g, openVolts, 32))
            return false;
    }
    settleUnreadPorts (openVolts);
    return residualIsWithinTolerance (openVolts);
}

} // namespace talvik::dsp::circuit
