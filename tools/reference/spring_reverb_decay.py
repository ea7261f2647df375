#!/usr/bin/python3
"""Reverberation time of the rig's spring voicing at its longest setting, from an independent
model of the reverb network it drives (eight damped feedback combs of 1116..1617 samples and four
all-pass filters of 556..225 samples at 44.1 kHz, scaled to the rate; comb feedback
0.28 * room size + 0.7, comb damping 0.4 * damping) followed by the spring's 300 Hz first-order
high-pass. The spring maps size 0..10 to room size 0.3..0.6 and damping 0..10 to 0.5..1, so
size 10 and damping 0 is its longest decay.

T30 as ISO 3382-1: the least-squares line through the Schroeder decay curve from -5 to -35 dB.

Run: /usr/bin/python3 tools/reference/spring_reverb_decay.py
"""
import numpy as np
from scipy.signal import bilinear, lfilter

RATE = 48000


def impulse_response(room_size, damping, seconds=12.0):
    feedback = 0.28 * room_size + 0.7
    damp = 0.4 * damping
    length = int(seconds * RATE)
    x = np.zeros(length)
    x[0] = 0.015
    out = np.zeros(length)
    for tuning in (1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617):
        # y[n] = x[n - L] read from the line; the line stores x + feedback * lowpass(y).
        delay = RATE * tuning // 44100
        b = np.zeros(delay + 2)
        b[delay], b[delay + 1] = 1.0, -damp
        a = np.zeros(delay + 1)
        a[0], a[1] = 1.0, -damp
        a[delay] -= feedback * (1.0 - damp)
        out += lfilter(b, a, x)
    for tuning in (556, 441, 341, 225):
        delay = RATE * tuning // 44100
        b = np.zeros(delay + 1)
        b[0], b[delay] = -1.0, 1.5
        a = np.zeros(delay + 1)
        a[0], a[delay] = 1.0, -0.5
        out = lfilter(b, a, out)
    corner = 2.0 * RATE * np.tan(np.pi * 300.0 / RATE)
    hb, ha = bilinear([1.0, 0.0], [1.0, corner], RATE)
    return lfilter(hb, ha, 3.0 * out)


def t30(y):
    decay = np.cumsum((y**2)[::-1])[::-1]
    db = 10.0 * np.log10(decay / decay[0])
    first, last = np.argmax(db <= -5.0), np.argmax(db < -35.0)
    slope = np.polyfit(np.arange(first, last) / RATE, db[first:last], 1)[0]
    return -60.0 / slope


for size, damping in ((10.0, 0.0), (9.0, 0.0), (4.0, 5.0)):
    room = 0.3 + 0.03 * size
    damp = 0.5 + 0.05 * damping
    print(f"spring size {size:4.1f} damping {damping:4.1f}: room size {room:.2f} damping {damp:.2f} "
          f"T30 {t30(impulse_response(room, damp)):.3f} s")
