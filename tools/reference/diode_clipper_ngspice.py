#!/usr/bin/python3
"""DC transfer of three diode clippers, simulated with ngspice, for the diode clipper tests.

Each clipper is a series resistor of 2200 ohm from the swept input into diode strings to ground:
    a: one silicon diode each way (IS 2.52 nA, N 1.752)
    b: one silicon diode for a positive node, two in series for a negative node
    c: one germanium diode each way (IS 2 uA, N 1.3)
The temperature is set so that kT/q is 0.02585 V with ngspice's constants; RS and CJO are 0.
Writes one line per input voltage from -12 V to +12 V in steps of 0.1 V:
    vin va vb vc

Run: /usr/bin/python3 tools/reference/diode_clipper_ngspice.py > tests/data/dsp/nonlinear/diode_clipper_dc.txt
"""
import os
import subprocess
import tempfile

BOLTZMANN = 1.38064852e-23   # ngspice's CONSTboltz
CHARGE = 1.6021766208e-19    # ngspice's CHARGE
THERMAL_VOLTAGE = 0.02585
temperature = THERMAL_VOLTAGE * CHARGE / BOLTZMANN - 273.15

deck = f"""diode clipper transfer
.options temp={temperature:.6f} tnom={temperature:.6f} reltol=1e-7 vntol=1e-10 abstol=1e-15 gmin=1e-15
.model dsi d (is=2.52e-9 n=1.752 rs=0 cjo=0)
.model dge d (is=2e-6 n=1.3 rs=0 cjo=0)
vin in 0 dc 0
r1 in a 2200
d1 a 0 dsi
d2 0 a dsi
r2 in b 2200
d3 b 0 dsi
d4 0 m dsi
d5 m b dsi
r3 in c 2200
d6 c 0 dge
d7 0 c dge
.control
dc vin -12 12 0.1
wrdata {{out}} v(in) v(a) v(b) v(c)
.endc
.end
"""

with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "transfer.txt")
    deck_path = os.path.join(folder, "clipper.cir")
    with open(deck_path, "w") as f:
        f.write(deck.replace("{out}", out))
    # ngspice -b exits with 1 when the deck has no .print line even though the run succeeded,
    # so success is judged by the data it wrote.
    subprocess.run(["ngspice", "-b", deck_path], check=False, capture_output=True)
    rows = [line.split() for line in open(out) if line.strip()]
    assert len(rows) == 241, len(rows)

print("# vin va vb vc (ngspice DC sweep, see tools/reference/diode_clipper_ngspice.py)")
for row in rows:
    # wrdata writes each vector after a copy of the sweep value.
    values = [float(v) for v in row[1::2]]
    print(" ".join(f"{v:.9f}" for v in values))
