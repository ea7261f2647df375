#!/usr/bin/python3
"""References for the graphic EQ and the wah.

Writes two fixtures under tests/data/effects/:

graphic_eq_reference.txt
    setting <rate> <level dB> <g0> ... <g9>
    point <hz> <dB>
        The ten octave-band peaking filters of R. Bristow-Johnson's "Cookbook formulae for audio
        EQ biquad filter coefficients" (Q 1.41, centre held to 0.45 x rate) in double precision,
        their cascade evaluated with scipy.signal.freqz at 60 log-spaced frequencies from 20 Hz to
        20 kHz, plus the level.

wah_reference.txt
    wah <rate> <pedal> <resonance>
    point <hz> <dB>
        Twice the analog band-pass (s/wc) / ((s/wc)^2 + k s/wc + 1), fc = 400 * 5.5^pedal,
        k = 2 - 2 (0.5 + 0.045 resonance), at the bilinear-warped frequency
        s/wc = j tan(pi f / rate) / tan(pi fc / rate): the response a trapezoidal SVF must have.

Run from the repository root (needs numpy and scipy):
    /usr/bin/python3 tools/reference/effects_reference.py
"""
import os

import numpy as np
from scipy import signal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT_DIR = os.path.join(ROOT, "tests", "data", "effects")

BAND_HZ = [31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
FREQUENCIES = np.geomspace(20.0, 20000.0, 60)

# rate, level, ten band gains
EQ_SETTINGS = [
    (48000, 0.0, [0, 0, 0, 0, 0, 12, 0, 0, 0, 0]),
    (48000, 0.0, [12, -12, 12, -12, 12, -12, 12, -12, 12, -12]),
    (48000, -6.0, [-12, -9, -6, -3, 0, 3, 6, 9, 12, 12]),
    (48000, 12.0, [12] * 10),
    (48000, 0.0, [-12] * 10),
    (48000, 3.5, [4.5, 0, -7.5, 0, 2, 0, -0.5, 11, 0, -12]),
    (32000, 0.0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 12]),
]

WAH_RATES = [48000, 44100]
WAH_PEDALS = [0.0, 0.5, 1.0]
WAH_RESONANCES = [0.0, 6.0, 10.0]


def peaking(fc, gain_db, rate):
    w0 = 2 * np.pi * fc / rate
    alpha = np.sin(w0) / (2 * 1.41)
    a = 10 ** (gain_db / 40)
    b = [1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a]
    den = [1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a]
    return np.array(b) / den[0], np.array(den) / den[0]


def eq_db(rate, level, gains, frequencies):
    total = np.full(len(frequencies), level, dtype=float)
    for hz, gain in zip(BAND_HZ, gains):
        b, a = peaking(min(hz, 0.45 * rate), gain, rate)
        _, h = signal.freqz(b, a, worN=frequencies, fs=rate)
        total += 20 * np.log10(np.abs(h))
    return total


def wah_db(rate, pedal, resonance, frequencies):
    fc = 400 * 5.5 ** pedal
    k = 2 - 2 * (0.5 + 0.045 * resonance)
    s = 1j * np.tan(np.pi * frequencies / rate) / np.tan(np.pi * fc / rate)
    h = 2 * s / (s * s + k * s + 1)
    return 20 * np.log10(np.abs(h))


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    with open(os.path.join(OUT_DIR, "graphic_eq_reference.txt"), "w") as out:
        out.write("# written by tools/reference/effects_reference.py\n")
        for rate, level, gains in EQ_SETTINGS:
            out.write("setting %d %.17g %s\n" % (rate, level, " ".join("%.17g" % g for g in gains)))
            for f, db in zip(FREQUENCIES, eq_db(rate, level, gains, FREQUENCIES)):
                out.write("point %.17g %.17g\n" % (f, db))

    with open(os.path.join(OUT_DIR, "wah_reference.txt"), "w") as out:
        out.write("# written by tools/reference/effects_reference.py\n")
        for rate in WAH_RATES:
            for pedal in WAH_PEDALS:
                for resonance in WAH_RESONANCES:
                    # Around the centre as well as the whole band, where the peak is narrow.
                    fc = 400 * 5.5 ** pedal
                    points = np.unique(np.concatenate([np.geomspace(40.0, 16000.0, 40),
                                                       fc * np.geomspace(0.8, 1.25, 9)]))
                    out.write("wah %d %.17g %.17g\n" % (rate, pedal, resonance))
                    for f, db in zip(points, wah_db(rate, pedal, resonance, points)):
                        out.write("point %.17g %.17g\n" % (f, db))


if __name__ == "__main__":
    main()
