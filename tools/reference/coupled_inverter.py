#!/usr/bin/python3
"""Long-tailed-pair phase inverter of the coupled power stage, solved by ngspice.

Writes tests/data/dsp/coupled/inverter_sweep.csv: input volts, plate A volts, plate B volts for
the default LongTailedPairDesign (300 V, 100k plates, 1k cathode, 47k tail, 220k loads) with a
12AX7 (Koren 1996: mu 100, ex 1.4, kG1 1060, kp 600, kvb 300).

Two runs, as the stage does it: first the DC operating point with both grids returned to the top
of the tail resistor and the plates unloaded; then a DC sweep with the grids held at that bias
(input added on grid A) and each plate loaded by 220k through a source holding the idle plate
voltage (a charged coupling capacitor). A grid above its cathode conducts softly: the law sees
tanh(Vgk) there.

Run: /usr/bin/python3 tools/reference/coupled_inverter.py
"""
import os
import subprocess
import tempfile

MU, EX, KG1, KP, KVB = 100.0, 1.4, 1060.0, 600.0, 300.0
SUPPLY, PLATE, CATHODE, TAIL, LOAD = 300.0, 100e3, 1e3, 47e3, 220e3
STEP = 1.2 * SUPPLY / 1024 * 8   # every eighth point of the stage's inverter table

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "data", "dsp", "coupled", "inverter_sweep.csv")


def triode(name, plate, grid, cathode):
    vgk = f"(V({grid})-V({cathode}))"
    vg = f"({vgk} > 0 ? tanh({vgk}) : {vgk})"
    vpk = f"V({plate},{cathode})"
    e1 = f"({vpk}/{KP}*ln(1+exp({KP}*(1/{MU}+{vg}/sqrt({KVB}+{vpk}*{vpk})))))"
    return f"B{name} {plate} {cathode} I = ({vpk} > 0 && {e1} > 0) ? 2/{KG1}*pow({e1},{EX}) : 0\n"


def run(deck):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "deck.cir")
        with open(path, "w") as f:
            f.write(deck.replace("@OUT@", os.path.join(tmp, "out.txt")))
        # ngspice exits with 1 after a .control block in batch mode; the data file tells.
        result = subprocess.run(["ngspice", "-b", path], capture_output=True, text=True)
        if not os.path.exists(os.path.join(tmp, "out.txt")):
            raise SystemExit(result.stdout + result.stderr)
        with open(os.path.join(tmp, "out.txt")) as f:
            return [list(map(float, line.split())) for line in f if line.strip()]


common = (f"Vsup sup 0 {SUPPLY}\nRpa sup pa {PLATE}\nRpb sup pb {PLATE}\n"
          f"Rk k t {CATHODE}\nRtail t 0 {TAIL}\n"
          + triode("a", "pa", "ga", "k") + triode("b", "pb", "gb", "k")
          + ".options reltol=1e-12 abstol=1e-18 vntol=1e-12 gmin=1e-18\n")

op = run("long-tailed pair operating point\n" + common
         + "Vga ga t 0\nVgb gb t 0\n"
         + ".control\nset numdgt=15\nop\nwrdata @OUT@ v(t) v(pa) v(pb)\n.endc\n.end\n")[0]
bias, idle_a, idle_b = op[1], op[3], op[5]

sweep = run("long-tailed pair sweep\n" + common
            + f"Vbias gbias 0 {bias!r}\nVin ga gbias 0\nVgb gb gbias 0\n"
            + f"Vca pa la {idle_a!r}\nRla la 0 {LOAD}\nVcb pb lb {idle_b!r}\nRlb lb 0 {LOAD}\n"
            + f".control\nset numdgt=15\ndc Vin {-0.6 * SUPPLY} {0.6 * SUPPLY} {STEP}\n"
            + "wrdata @OUT@ v(pa) v(pb)\n.endc\n.end\n")

os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w") as f:
    f.write("# input,plateA,plateB (volts); grid bias %.12g, idle plates %.12g %.12g\n" % (bias, idle_a, idle_b))
    for row in sweep:
        f.write("%.10g,%.12g,%.12g\n" % (row[0], row[1], row[3]))
print("wrote", len(sweep), "points, bias", bias)
