#!/usr/bin/python3
"""Reference real transforms for the FFT tests, made with numpy.fft.

Writes blocks of the form
    <name> <count>
    <re> <im>          (count lines)
with these blocks:
    real_forward_input 32 / real_forward_output 17   numpy.fft.rfft of a random real vector (im = 0
                                                      in the input)
    real_inverse_input 17 / real_inverse_output 32   numpy.fft.irfft of a random half spectrum whose
                                                      bins 0 and 16 are real (im = 0 in the output)

Run: /usr/bin/python3 tools/reference/real_fft_reference.py > tests/data/dsp/analysis/real_fft_reference.txt
"""
import numpy as np

rng = np.random.default_rng(20270114)
n = 32


def block(name, values):
    print(f"{name} {len(values)}")
    for v in values:
        v = complex(v)
        print(f"{v.real:.17e} {v.imag:.17e}")


x = rng.standard_normal(n)
block("real_forward_input", x)
block("real_forward_output", np.fft.rfft(x))

spectrum = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
spectrum[0] = spectrum[0].real
spectrum[-1] = spectrum[-1].real
block("real_inverse_input", spectrum)
block("real_inverse_output", np.fft.irfft(spectrum, n))
