#!/usr/bin/python3
"""Transient of the coupled power stage's tubes and output transformer, solved by ngspice.

Writes tests/data/dsp/coupled/transient_<rate>.csv: the referred terminal voltage at each sample
instant, for a 300 Hz drive of 30 V peak on each grid (side A in phase, side B opposite) of a
6L6GC pair biased at -45 V, into the transformer of the default design without speakers
(plate load 4k, 40 Hz magnetizing corner, core loss 100 RL, winding 5 %, derived winding
capacitance and leakage inductance). The plate current of a side is the stage's law:
atan(Vp / kvb) (a + h g (Vp - B)), with a = Vs^ex (2 / kG1) (softplus(kp (x + 1/mu)) / kp)^ex at
x = grid / Vs, the idle factor f, h = min(a / f, 1) and g = 1 / (22.5k atan(B / kvb)).
The supply is stiff (B+ 450 V; screens at 450 V less the idle screen current through 1 ohm).

ngspice integrates with the trapezoidal rule at steps of a sixteenth of a sample, the drive
being linear between the samples, which makes it the reference for the stage's one-step-per-
sample trapezoidal solution. Run: /usr/bin/python3 tools/reference/coupled_transient.py
"""
import math
import os
import subprocess
import tempfile

MU, EX, KG1, KG2, KP, KVB = 8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0
B, BIAS, RL, RP = 450.0, 45.0, 4000.0, 22500.0
DRIVE, HZ, SECONDS = 30.0, 300.0, 0.006

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "data", "dsp", "coupled")


def softplus(z):
    return z if z > 30 else math.log1p(math.exp(z))


def shape(x):
    return 2.0 / KG1 * (softplus(KP * (x + 1.0 / MU)) / KP) ** EX


def screen_shape(x):
    base = x + 1.0 / MU
    return base ** EX / KG2 if base > 0 else 0.0


# Idle screens: both sides at the screen node, which sits the screen current times 1 ohm below B+.
theta = math.atan(B / KVB)
vs = B
for _ in range(50):
    p = vs ** EX
    a = p * shape(-BIAS / vs)
    screen_amps = 2.0 * (p * screen_shape(-BIAS / vs) + a * (math.pi / 2 - theta))
    vs = B - screen_amps * 1.0
p = vs ** EX
idle = p * shape(-BIAS / vs)
g = 1.0 / (RP * theta)

rc, rw = 100.0 * RL, 0.05 * RL
rr = 1.0 / (1.0 / RL - 1.0 / rc) - rw
lm = RL / (2 * math.pi * 40.0)
cw = 4e-6 / RL
ll = 0.25 * cw * rr * rr


def side_current(grid, plate):
    x = f"(({grid})/{vs!r})"
    a = f"({p!r}*2/{KG1}*pow(({KP}*({x}+1/{MU}) > 30 ? {KP}*({x}+1/{MU}) : ln(1+exp({KP}*({x}+1/{MU}))))/{KP},{EX}))"
    o = f"({a}+min({a}/{idle!r},1)*{g!r}*(({plate})-{B}))"
    return f"(({plate}) > 0 && {o} > 0 ? atan(({plate})/{KVB})*{o} : 0)"


def run(rate):
    h = 1.0 / rate
    samples = int(round(SECONDS * rate))
    points = " ".join(f"{(m + 1) * h!r} {DRIVE * math.sin(2 * math.pi * HZ * m / rate)!r}" for m in range(samples))
    ia = side_current(f"V(d)-{BIAS}", f"{B}-V(p)/2")
    ib = side_current(f"-V(d)-{BIAS}", f"{B}+V(p)/2")
    deck = (f"coupled stage transient\n"
            f"Vd d 0 PWL(0 0 {points})\n"
            f"Bu 0 p I = 0.5*({ia}-{ib})\n"
            f"Cw p 0 {cw!r} IC=0\nRc p 0 {rc!r}\nLm p 0 {lm!r} IC=0\n"
            f"Ll p m {ll!r} IC=0\nRw m t {rw!r}\nRr t 0 {rr!r}\n"
            f".options method=trap reltol=1e-7 abstol=1e-14 vntol=1e-9 chgtol=1e-20\n"
            f".control\nset numdgt=15\ntran {h / 16!r} {samples * h!r} 0 {h / 16!r} uic\n"
            f"linearize v(t)\nwrdata @OUT@ v(t)\n.endc\n.end\n")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "deck.cir")
        with open(path, "w") as f:
            f.write(deck.replace("@OUT@", os.path.join(tmp, "out.txt")))
        # ngspice exits with 1 after a .control block in batch mode; the data file tells.
        result = subprocess.run(["ngspice", "-b", path], capture_output=True, text=True)
        if not os.path.exists(os.path.join(tmp, "out.txt")):
            raise SystemExit(result.stdout + result.stderr)
        with open(os.path.join(tmp, "out.txt")) as f:
            rows = [list(map(float, line.split())) for line in f if line.strip()]

    # Every sixteenth linearized point is a sample instant (m + 1) h.
    values = [row[1] for row in rows]
    sampled = [values[16 * (m + 1)] for m in range(samples)]
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, f"transient_{int(rate)}.csv"), "w") as f:
        f.write(f"# terminal volts after sample m (time (m + 1) / {int(rate)} s); screens at {vs!r} V\n")
        for v in sampled:
            f.write("%.9g\n" % v)
    print(rate, "peak", max(abs(v) for v in sampled), "screens", vs)


for rate in (48000.0, 96000.0):
    run(rate)
