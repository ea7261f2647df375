#!/usr/bin/python3
"""Reference points of the power-tube transfer: Koren's pentode law (6L6GC set) for push-pull
and single-ended output tubes against the output transformer's load line, solved with scipy's
brentq (an independent root finder). Prints C++ table rows that are pasted into
tests/dsp/nonlinear/tubes/PowerTubeTransferTest.cpp.

Run: /usr/bin/python3 tools/reference/power_tube_reference.py
"""
import math

from scipy.optimize import brentq

MU, EX, KG1, KG2, KP, KVB = 8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0
PLATE, SCREEN, KNEE = 450.0, 440.0, 3.0


def plate_current(vg, vp, vs, scale=1.0, offset=0.0, mu_scale=1.0):
    if vp <= 0 or vs <= 0:
        return 0.0
    x = KP * (1 / (MU * mu_scale) + (vg + offset) / vs)
    s = x if x > 30 else math.log1p(math.exp(x))
    e1 = vs / KP * s
    return scale * 2 * e1 ** EX / KG1 * math.atan(vp / KVB) if e1 > 0 else 0.0


def screen_current(vg, vs):
    b = vs / MU + vg
    return b ** EX / KG2 if b > 0 else 0.0


def clamp(v):
    return KNEE * math.tanh(v / KNEE) if v > 0 else v


def push_pull(drive, shift, bias, load, deviation_a=(1.0, 0.0, 1.0)):
    ga = clamp(drive - (shift + bias))
    gb = clamp(-(shift + bias) - drive)
    limit = 4 * PLATE / load

    def f(i):
        return (plate_current(ga, PLATE - load * i / 4, SCREEN, *deviation_a)
                - plate_current(gb, PLATE + load * i / 4, SCREEN) - i)

    i = brentq(f, -limit, limit, xtol=1e-15, rtol=1e-15)
    cathode = (plate_current(ga, PLATE - load * i / 4, SCREEN, *deviation_a) + plate_current(gb, PLATE + load * i / 4, SCREEN)
               + screen_current(ga, SCREEN) * deviation_a[0] + screen_current(gb, SCREEN))
    return i, cathode


def single_ended(drive, bias, load):
    idle = plate_current(-bias, PLATE, SCREEN)
    g = clamp(drive - bias)

    def f(i):
        return plate_current(g, PLATE - load * (i - idle), SCREEN) - i

    hi = 2 * plate_current(g, PLATE, SCREEN) + PLATE / load
    i = brentq(f, 0.0, hi, xtol=1e-15, rtol=1e-15)
    return i - idle, i + screen_current(g, SCREEN)


def main():
    idle = 0.04
    bias = brentq(lambda b: plate_current(-b, PLATE, SCREEN) + screen_current(-b, SCREEN) - idle, 1, 200, xtol=1e-13)
    print(f"// bias for {idle} A per tube: {bias:.10g} V")
    print("// push-pull, bias 45 V, 4000 ohm: {drive, shift, current, cathode}")
    for drive, shift in [(-120, 0), (-45, 0), (-10, 0), (0, 0), (10, 0), (30, 0), (45, 0), (90, 0), (20, 12), (60, 27)]:
        i, k = push_pull(drive, shift, 45.0, 4000.0)
        print(f"{{ {drive:.1f}, {shift:.1f}, {i:.12g}, {k:.12g} }},")
    print("// single-ended, bias 45 V, 2500 ohm: {drive, current change, cathode}")
    for drive in [-150, -45, -10, 0, 10, 40, 120]:
        i, k = single_ended(drive, 45.0, 2500.0)
        print(f"{{ {drive:.1f}, {i:.12g}, {k:.12g} }},")
    i, k = push_pull(0.0, 0.0, 45.0, 4000.0, (1.2, 0.0, 1.0))
    print(f"// push-pull, side A tube 1.2 x current, drive 0: {i:.12g}")


if __name__ == "__main__":
    main()
