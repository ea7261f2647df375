#!/usr/bin/python3
"""Reference half-band designs for the oversampler tests, made with scipy's Kaiser window.

For each attenuation and transition width the oversampler uses, writes one line:
    attenuationDb transitionWidth e stopBandDb passBandDeviation c[0] ... c[2e-1]
where c are the odd-offset taps of the (4e + 1)-tap Kaiser-windowed half-band filter,
stopBandDb the smallest attenuation from 0.25 + width/2 to 0.5 (fractions of the filter's
rate) and passBandDeviation the largest |H| - 1 from 0 to 0.25 - width/2, both from freqz.

Run: /usr/bin/python3 tools/reference/halfband_reference.py > tests/data/dsp/oversampler/halfband_reference.txt
"""
import math

import numpy as np
import scipy.signal as signal

print("# attenuationDb transitionWidth e stopBandDb passBandDeviation coefficients...")
for attenuation in (60.0, 90.0):
    for width in (0.1, 0.25):
        order = (attenuation - 8.0) / (2.285 * 2.0 * math.pi * width)
        e = math.ceil(order / 4.0)
        taps = 4 * e + 1
        beta = signal.kaiser_beta(attenuation)
        window = signal.windows.kaiser(taps, beta)
        offsets = np.arange(taps) - 2 * e
        h = 0.5 * np.sinc(offsets / 2.0) * window
        freqs, response = signal.freqz(h, worN=1 << 16, fs=1.0)
        magnitude = np.abs(response)
        stop = -20.0 * math.log10(magnitude[freqs >= 0.25 + width / 2].max())
        passDeviation = np.abs(magnitude[freqs <= 0.25 - width / 2] - 1.0).max()
        odd = h[1::2]
        print(f"{attenuation:g} {width:g} {e} {stop:.6f} {passDeviation:.9e} "
              + " ".join(f"{c:.12e}" for c in odd))
