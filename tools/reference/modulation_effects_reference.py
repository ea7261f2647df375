#!/usr/bin/python3
"""References for the phaser's notches and the delay's repeated tone filter.

Writes tests/data/effects/modulation_effects_reference.txt:

phaser <fs> <fc> <notch1> <notch2> <notch3>
    The three notches below Nyquist of half the input plus half of it through six equal
    first-order all-passes, each the bilinear transform (with the corner pre-warped to fc) of
    (s - wc) / (s + wc) or its negative: the minima of |0.5 + 0.5 A(z)^6|, bracketed on a dense
    grid of scipy.signal.freqz and refined by Brent's method.
delay <fs> <cutoff> <repeat> <hz> <dB>
    |H(f)|^repeat in dB of the tone low-pass, the bilinear transform of wc / (s + wc) with the
    corner pre-warped, from scipy.signal.freqz: the spectrum of the delay's echo number
    repeat + 1 relative to its gain.

Run from the repository root (needs numpy and scipy):
    /usr/bin/python3 tools/reference/modulation_effects_reference.py
"""
import os

import numpy as np
from scipy import optimize, signal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "tests", "data", "effects", "modulation_effects_reference.txt")


def prewarped(fc, fs):
    return 2.0 * fs * np.tan(np.pi * fc / fs)


def phaser_magnitude(fc, fs):
    """|0.5 + 0.5 A^6| at given frequencies, A from freqz of the first-order section (raising
    the section's response rather than multiplying out a sixth-order polynomial, which loses
    the poles near z = 1 at low corners)."""
    wc = prewarped(fc, fs)
    b, a = signal.bilinear([1.0, -wc], [1.0, wc], fs)
    return lambda f: np.abs(0.5 + 0.5 * signal.freqz(b, a, worN=np.atleast_1d(f), fs=fs)[1] ** 6)


def phaser_notches(fc, fs):
    magnitude = phaser_magnitude(fc, fs)
    grid = np.geomspace(1.0, fs / 2 - 1.0, 200001)
    h = magnitude(grid)
    found = []
    for i in range(1, len(grid) - 1):
        if h[i] < h[i - 1] and h[i] <= h[i + 1] and h[i] < 0.1:
            result = optimize.minimize_scalar(lambda f: magnitude(f)[0], bracket=(grid[i - 1], grid[i], grid[i + 1]),
                                              method="brent", options={"xtol": 1e-12})
            found.append(result.x)
    if len(found) != 3:
        raise SystemExit(f"expected three notches at fc {fc}, found {found}")
    return found


def low_pass_db(cutoff, fs, repeat, hz):
    wc = prewarped(cutoff, fs)
    b, a = signal.bilinear([wc], [1.0, wc], fs)
    _, h = signal.freqz(b, a, worN=[hz], fs=fs)
    return 20.0 * repeat * np.log10(abs(h[0]))


def main():
    lines = ["# Written by tools/reference/modulation_effects_reference.py; do not edit."]
    for fs, fc in [(48000.0, 100.0), (48000.0, 800.0), (48000.0, 4000.0)]:
        notches = phaser_notches(fc, fs)
        lines.append(f"phaser {fs:.1f} {fc:.1f} " + " ".join(f"{f:.6f}" for f in notches))
    for fs, cutoff in [(44100.0, 3500.0)]:
        for repeat in range(1, 5):
            for hz in [50.0, 500.0, 2000.0, 3500.0, 6000.0, 12000.0]:
                lines.append(f"delay {fs:.1f} {cutoff:.1f} {repeat} {hz:.1f} {low_pass_db(cutoff, fs, repeat, hz):.6f}")
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
