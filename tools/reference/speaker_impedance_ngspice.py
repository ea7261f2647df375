#!/usr/bin/python3
"""Impedance of a boxed speaker's equivalent circuit, simulated with ngspice, for the cabinet tests.

The voice coil (Re in series with Le) feeds the motional impedance, a parallel R, L, C resonating at
fc = k fs with quality k Qms' and peak Rmot = Re Qms' / Qes:
    C = k Qms' / (2 pi fc Rmot),  L = Rmot / (2 pi fc k Qms')
Speaker "brit-lead-60" in the cabinet "2x12-closed": Re 7.3, Le 0.5 mH, fs 75 Hz, Qts 0.5, Qms 5,
Vas 40 l, two speakers in 0.72 x 0.5 x 0.28 m, 75 % of it air. A 1 A AC source drives the circuit, so
the node voltage is the impedance. Writes one line per frequency, 10 Hz to 20 kHz, 20 per decade:
    f |Z| phase(deg)

Run: /usr/bin/python3 tools/reference/speaker_impedance_ngspice.py > tests/data/dsp/acoustics/speaker_impedance.txt
"""
import math
import os
import subprocess
import tempfile

re_ohm, le, fs, qts, qms_record, vas = 7.3, 0.0005, 75.0, 0.5, 5.0, 40.0
vb = 0.75 * 0.72 * 0.5 * 0.28 / 2
k = math.sqrt(1 + 0.001 * vas / vb)
qms = max(1.05 * qts, qms_record)
qes = qts * qms / (qms - qts)
fc = k * fs
rmot = re_ohm * qms / qes
cap = k * qms / (2 * math.pi * fc * rmot)
ind = rmot / (2 * math.pi * fc * k * qms)

deck = f"""boxed speaker impedance
i1 0 a dc 0 ac 1
re a b {re_ohm:.12g}
le b c {le:.12g}
rm c 0 {rmot:.12g}
lm c 0 {ind:.12g}
cm c 0 {cap:.12g}
.control
ac dec 20 10 20000
wrdata {{out}} mag(v(a)) ph(v(a))
.endc
.end
"""

with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "z.txt")
    deck_path = os.path.join(folder, "speaker.cir")
    with open(deck_path, "w") as f:
        f.write(deck.replace("{out}", out))
    subprocess.run(["ngspice", "-b", deck_path], check=False, capture_output=True)
    rows = [line.split() for line in open(out) if line.strip()]

print("# f |Z| phase_deg (ngspice .ac, see tools/reference/speaker_impedance_ngspice.py)")
for row in rows:
    # wrdata writes each vector after a copy of the sweep value: f mag f phase(rad).
    f, mag, ph = float(row[0]), float(row[1]), float(row[3])
    print(f"{f:.6f} {mag:.9f} {math.degrees(ph):.6f}")
