#!/usr/bin/python3
"""Reference transforms for the FFT tests, made with numpy.fft.

Writes blocks of the form
    <name> <count>
    <re> <im>          (count lines)
with these blocks:
    forward_input 16 / forward_output 16   numpy.fft.fft of a random complex vector
    inverse_input 16 / inverse_output 16   numpy.fft.ifft of a random complex spectrum
    minphase_magnitude 65                   |fft(h, 128)| bins 0..64 of a random 6-tap FIR h
                                            that has zeros outside the unit circle (im = 0)
    minphase_output 128                     the minimum-phase spectrum with that magnitude,
                                            by the real cepstrum (homomorphic method)
The script also checks the cepstral result against the exact minimum-phase FIR obtained by
reflecting h's outside zeros into the unit circle, and stops if the two differ.

Run: /usr/bin/python3 tools/reference/fft_reference.py > tests/data/dsp/analysis/fft_reference.txt
"""
import numpy as np

rng = np.random.default_rng(20261213)


def block(name, values):
    print(f"{name} {len(values)}")
    for v in values:
        print(f"{v.real:.17e} {v.imag:.17e}")


x = rng.standard_normal(16) + 1j * rng.standard_normal(16)
block("forward_input", x)
block("forward_output", np.fft.fft(x))

spectrum = rng.standard_normal(16) + 1j * rng.standard_normal(16)
block("inverse_input", spectrum)
block("inverse_output", np.fft.ifft(spectrum))

n = 128
while True:
    h = rng.standard_normal(6)
    roots = np.roots(h)
    if np.any(np.abs(roots) > 1.2) and np.all(np.abs(np.abs(roots) - 1.0) > 0.2):
        break
magnitude = np.abs(np.fft.fft(h, n))[: n // 2 + 1]

# Real cepstrum of the even log spectrum, folded onto positive quefrencies.
log_spectrum = np.log(np.maximum(np.concatenate([magnitude, magnitude[-2:0:-1]]), 1e-9))
cepstrum = np.fft.ifft(log_spectrum).real
fold = np.zeros(n)
fold[0] = 1.0
fold[1 : n // 2] = 2.0
fold[n // 2] = 1.0
minimum = np.exp(np.fft.fft(cepstrum * fold))

# Independent check: reflect the zeros outside the unit circle (z -> 1/conj(z), gain * |z|).
reflected = np.where(np.abs(roots) > 1.0, 1.0 / np.conj(roots), roots)
gain = h[0] * np.prod(np.where(np.abs(roots) > 1.0, -roots, 1.0))
h_min = np.real(gain * np.poly(reflected))
if h_min[0] < 0:
    h_min = -h_min
exact = np.fft.fft(h_min, n)
# The cepstrum aliases by about (largest zero radius)^n, below 1e-9 here.
assert np.max(np.abs(exact - minimum)) < 1e-9, np.max(np.abs(exact - minimum))

block("minphase_magnitude", magnitude.astype(complex))
block("minphase_output", minimum)
