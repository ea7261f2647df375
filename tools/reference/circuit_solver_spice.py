#!/usr/bin/python3
"""Writes the nonlinear circuit solver's reference fixtures (tests/data/circuit/*.json).

Each fixture is a netlist in the JSON netlist format plus a "reference" object computed by ngspice from a
SPICE deck that this script writes independently of the C++ code:
  - "op": node voltages of the DC operating point at a given DC input level,
  - "ac" (linear netlists only): output magnitude in dB at analogue frequencies that the bilinear
    transform (K = 2 * rate, no prewarping) maps to the listed digital frequencies at the 4x rate,
  - "tran": the output at every sample of the 8x rate (352800 Hz) for a sine burst entered as a PWL
    source through the same sample points, computed with the trapezoidal rule and a time step of
    1/32 sample, so that it serves as the converged answer for runs at 4x and 8x.

Device mapping (Vt = 0.025852 V through temp = tnom = 26.85 C):
  diode -> D (IS, N, RS = CJO = 0); bjt -> Gummel-Poon NPN/PNP (IS BF BR NF NR), which reduces to the
  Ebers-Moll transport model, plus a behavioural source for the collector-base leakage term;
  jfet -> level 1 NJF/PJF (VTO = -|pinchOff|, BETA = idss/pinchOff^2, LAMBDA, IS);
  op-amp -> 1 mS VCCS into gain/1 mS, unity VCVS, behavioural rail clamp; OTA -> behavioural sources.

  - "pluckInput"/"pluckOutput" (where a case asks for it): a plucked-string burst (or two plucks) at the 4x
    rate, as a 44.1 kHz signal upsampled 4x, and ngspice's output at the same samples.

Run: /usr/bin/python3 tools/reference/circuit_solver_spice.py [NAME ...]   (needs ngspice and scipy)
"""

import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "tests", "data", "circuit")
VT = 0.025852
BASE = 44100.0
RATE4 = 4 * BASE
RATE8 = 8 * BASE


def el(kind, a=0, b=0, c=0, d=0, value=None, **extra):
    e = {"kind": kind, "a": a, "b": b}
    if c:
        e["c"] = c
    if d:
        e["d"] = d
    if value is not None:
        e["value"] = value
    e.update(extra)
    return e


CIRCUITS = {
    "diode_clipper": {
        "netlist": {
            "nodes": 3, "output": 2,
            "diodes": [{"is": 2.52e-9, "emission": 1.752}],
            "elements": [
                el("input", 1, 0),
                el("R", 1, 2, value=2200),
                el("C", 2, 0, value=10e-9),
                el("diode", 2, 0, model=0),
                el("diode", 0, 2, model=0),
            ],
        },
        "dcInput": 12.0, "amplitude": 2.0, "frequency": 1000.0,
    },
    "common_emitter": {
        "netlist": {
            "nodes": 7, "output": 6,
            "transistors": [{"is": 1e-14, "betaF": 200, "betaR": 2, "emission": 1.0}],
            "elements": [
                el("input", 1, 0),
                el("supply", 5, 0, value=9.0),
                el("C", 1, 2, value=100e-9),
                el("R", 5, 2, value=100000),
                el("R", 2, 0, value=22000),
                el("bjt", 3, 2, 4, model=0),
                el("R", 5, 3, value=4700),
                el("R", 4, 0, value=1000),
                el("C", 4, 0, value=22e-6),
                el("C", 3, 6, value=1e-6),
                el("R", 6, 0, value=100000),
            ],
        },
        "dcInput": 0.0, "amplitude": 0.01, "frequency": 1000.0,
    },
    "pnp_booster": {
        # The positive-ground treble booster of the netlist format's example, with an explicit input source.
        "netlist": {
            "nodes": 8, "input": 1, "output": 6,
            "transistors": [{"pnp": True, "is": 2e-6, "emission": 1.2, "betaF": 80, "betaR": 5, "leakage": 5e-7}],
            "elements": [
                el("supply", 0, 7, value=9),
                el("C", 1, 2, value=5e-9),
                el("R", 7, 2, value=470000),
                el("R", 2, 0, value=68000),
                el("bjt", 4, 2, 3, model=0),
                el("R", 3, 0, value=3900),
                el("C", 3, 0, value=4.7e-5),
                el("pot", 4, 7, 5, value=10000, control=0, taper="audio"),
                el("C", 5, 6, value=1e-8),
                el("R", 6, 0, value=1000000),
                el("input", 1, 0),
            ],
        },
        "dcInput": 0.0, "amplitude": 0.1, "frequency": 2000.0,
    },
    "jfet_follower": {
        "netlist": {
            "nodes": 6, "output": 4,
            "jfets": [{"pinchOff": -2.0, "idss": 0.004, "lambda": 0.01, "gateSaturation": 1e-14}],
            "elements": [
                el("input", 1, 0),
                el("supply", 5, 0, value=9.0),
                el("C", 1, 2, value=100e-9),
                el("R", 5, 2, value=1000000),
                el("R", 2, 0, value=1000000),
                el("jfet", 5, 2, 3, model=0),
                el("R", 3, 4, value=100),
                el("R", 4, 0, value=10000),
            ],
        },
        "dcInput": 0.0, "amplitude": 1.0, "frequency": 1000.0,
    },
    "opamp_diode_feedback": {
        "netlist": {
            "nodes": 7, "output": 4,
            "opAmps": [{"gain": 100000, "limitToRails": True, "railHigh": 9.0, "railLow": 0.0}],
            "diodes": [{"is": 2.52e-9, "emission": 1.752}],
            "elements": [
                el("input", 1, 0),
                el("supply", 6, 0, value=9.0),
                el("R", 6, 5, value=10000),
                el("R", 5, 0, value=10000),
                el("C", 1, 2, value=100e-9),
                el("R", 5, 2, value=1000000),
                el("opamp", 2, 3, 4, model=0),
                el("R", 4, 3, value=100000),
                el("C", 4, 3, value=100e-12),
                el("diode", 4, 3, model=0),
                el("diode", 3, 4, model=0),
                el("R", 3, 5, value=4700),
                el("C", 5, 0, value=10e-6),
            ],
        },
        "dcInput": 0.0, "amplitude": 0.3, "frequency": 1000.0,
    },
    "ota_stage": {
        "netlist": {
            "nodes": 7, "output": 5,
            "otas": [{"biasIs": 5.9e-16, "biasEmission": 1.0, "limitToRails": True, "railHigh": 7.5, "railLow": 0.6}],
            "elements": [
                el("input", 1, 0),
                el("supply", 6, 0, value=9.0),
                el("R", 1, 2, value=10000),
                el("R", 2, 0, value=220),
                el("R", 6, 4, value=27000),
                el("ota", 2, 0, 5, 4, model=0),
                el("R", 6, 3, value=10000),
                el("R", 3, 0, value=10000),
                el("R", 5, 3, value=22000),
                el("C", 5, 0, value=1e-9),
            ],
        },
        "dcInput": 0.0, "amplitude": 1.0, "frequency": 1000.0,
    },
    # Pedal-sized: two direct-coupled transistors with feedback, a diode-pair clipper and a rail-limited
    # op-amp buffer, six device ports in all.
    "two_stage_fuzz": {
        "netlist": {
            "nodes": 10, "output": 9,
            "transistors": [{"is": 1e-14, "betaF": 150, "betaR": 2, "emission": 1.0}],
            "diodes": [{"is": 2.52e-9, "emission": 1.752}],
            "opAmps": [{"gain": 100000, "limitToRails": True, "railHigh": 0.5, "railLow": -0.5}],
            "elements": [
                el("input", 1, 0),
                el("supply", 8, 0, value=9.0),
                el("C", 1, 2, value=2.2e-6),
                el("bjt", 3, 2, 0, model=0),
                el("bjt", 4, 3, 5, model=0),
                el("R", 8, 3, value=33000),
                el("R", 8, 4, value=8200),
                el("R", 5, 0, value=1000),
                # The emitter resistor fully bypassed: the second stage's gain is at its highest.
                el("C", 5, 0, value=22e-6),
                el("R", 5, 2, value=100000),
                el("C", 4, 6, value=10e-9),
                el("R", 6, 0, value=100000),
                el("R", 6, 7, value=4700),
                el("diode", 7, 0, model=0),
                el("diode", 0, 7, model=0),
                el("opamp", 7, 9, 9, model=0),
                el("R", 9, 0, value=10000),
            ],
        },
        "dcInput": 0.0, "amplitude": 0.1, "frequency": 1000.0, "pluck": 0.2,
        # Its switching edges stop ngspice with a step too small at a relative tolerance of 1e-7; 1e-6 is
        # still far below the differences compared.
        "reltol": "1e-6",
    },
    # A two-transistor silicon fuzz with its emitter bypass, driven into both rails by two plucks: the edges
    # where it leaves a rail must fall where ngspice puts them, and no sample may drop off a rail and return.
    "bypassed_fuzz": {
        "netlist": {
            "nodes": 8, "output": 7,
            "transistors": [{"pnp": False, "is": 1e-14, "betaF": 120, "betaR": 4, "emission": 1}],
            "elements": [
                el("input", 1, 0),
                el("supply", 6, 0, value=9),
                el("C", 1, 2, value=2.2e-6),
                el("bjt", 3, 2, 0, model=0),
                el("R", 6, 3, value=47000),
                el("bjt", 4, 3, 5, model=0),
                el("R", 6, 4, value=10000),
                el("R", 5, 0, value=470),
                el("C", 5, 0, value=4.7e-5),
                el("R", 5, 2, value=100000),
                el("C", 4, 7, value=1e-8),
                el("R", 7, 0, value=500000),
            ],
        },
        # Its second transistor rests saturated: a small sine only spikes it at its peaks, so the burst swings it
        # between its rails as the plucks do.
        "dcInput": 0.0, "amplitude": 1.0, "frequency": 1000.0, "twoPlucks": True,
        "reltol": "1e-6",
    },
    # Linear netlists: compared by their frequency response as well.
    "rlc_pot_filter": {
        "netlist": {
            "nodes": 5, "output": 4,
            "elements": [
                el("input", 1, 0),
                el("R", 1, 2, value=1000),
                el("L", 2, 3, value=0.5),
                el("C", 3, 0, value=100e-9),
                el("pot", 3, 0, 4, value=50000, control=0, taper="linear"),
                el("R", 4, 0, value=100000),
            ],
        },
        "dcInput": 0.0, "amplitude": 1.0, "frequency": 1000.0,
        "linear": True,
    },
    "opamp_active_filter": {
        "netlist": {
            "nodes": 6, "output": 4,
            "opAmps": [{"gain": 200000}],
            "elements": [
                el("input", 1, 0),
                el("C", 1, 2, value=47e-9),
                el("R", 2, 0, value=100000),
                el("opamp", 2, 3, 4, model=0),
                el("R", 4, 3, value=47000),
                el("C", 4, 3, value=2.2e-9),
                el("R", 3, 5, value=4700),
                el("C", 5, 0, value=1e-6),
            ],
        },
        "dcInput": 0.0, "amplitude": 0.2, "frequency": 1000.0,
        "linear": True,
    },
}

AC_FREQUENCIES = [50.0, 200.0, 1000.0, 5000.0, 15000.0]
DURATION = 0.003


def taper(kind, x):
    x = min(max(x, 0.0), 1.0)
    if kind == "audio":
        return (81.0 ** x - 1.0) / 80.0
    if kind == "reverseAudio":
        return 1.0 - (81.0 ** (1.0 - x) - 1.0) / 80.0
    if kind == "toggle":
        return 0.0 if x < 0.5 else 1.0
    return x


def node(n):
    return str(n)


def spice_deck(netlist, source_line, analysis, controls=(0.5,) * 6):
    """SPICE text of a netlist; source_line(name, a, b) gives the input source card."""
    lines = ["* circuit solver reference", ".options temp=26.85 tnom=26.85 reltol=1e-7 abstol=1e-15 vntol=1e-10"]
    models = []
    for i, m in enumerate(netlist.get("diodes", [])):
        models.append(f".model D{i} D(IS={m['is']} N={m['emission']} RS=0 CJO=0)")
    for i, m in enumerate(netlist.get("transistors", [])):
        kind = "PNP" if m.get("pnp") else "NPN"
        n = m.get("emission", 1.0)
        models.append(f".model Q{i} {kind}(IS={m.get('is', 1e-14)} BF={m.get('betaF', 100)} BR={m.get('betaR', 2)} NF={n} NR={n})")
    for i, m in enumerate(netlist.get("jfets", [])):
        kind = "PJF" if m.get("pChannel") else "NJF"
        vp = m.get("pinchOff", -3.0)
        models.append(f".model J{i} {kind}(VTO={-abs(vp)} BETA={m.get('idss', 0.005) / vp ** 2} LAMBDA={m.get('lambda', 0.0)} IS={m.get('gateSaturation', 1e-14)})")
    inputs = 0
    for k, e in enumerate(netlist["elements"]):
        kind, a, b, c, d = e["kind"], e.get("a", 0), e.get("b", 0), e.get("c", 0), e.get("d", 0)
        v = e.get("value", 0.0)
        name = f"{k}"
        if kind == "R":
            lines.append(f"R{name} {node(a)} {node(b)} {max(v, 1.0)}")
        elif kind == "C":
            lines.append(f"C{name} {node(a)} {node(b)} {v}")
        elif kind == "L":
            lines.append(f"L{name} {node(a)} n_l{name} {v}")
            lines.append(f"RL{name} n_l{name} {node(b)} 1e-6")
        elif kind == "pot":
            control = e.get("control", -1)
            x = controls[control] if 0 <= control < 6 else 0.5
            t = taper(e.get("taper", "linear"), x)
            lines.append(f"RPA{name} {node(a)} {node(c)} {max((1 - t) * v, 1.0)}")
            lines.append(f"RPB{name} {node(c)} {node(b)} {max(t * v, 1.0)}")
        elif kind == "input":
            lines.append(source_line(f"VIN{inputs}", a, b))
            inputs += 1
        elif kind == "supply":
            lines.append(f"VS{name} {node(a)} {node(b)} DC {v}")
        elif kind == "diode":
            lines.append(f"D{name} {node(a)} {node(b)} D{e.get('model', 0)}")
        elif kind == "bjt":
            m = netlist["transistors"][e.get("model", 0)]
            lines.append(f"Q{name} {node(a)} {node(b)} {node(c)} Q{e.get('model', 0)}")
            leak = m.get("leakage", 0.0)
            if leak:
                p = -1.0 if m.get("pnp") else 1.0
                nvt = m.get("emission", 1.0) * VT
                lines.append(f"BLK{name} {node(b)} {node(a)} I={p * leak}*tanh({p}*V({node(b)},{node(a)})/{2 * nvt})")
        elif kind == "jfet":
            lines.append(f"J{name} {node(a)} {node(b)} {node(c)} J{e.get('model', 0)}")
        elif kind == "opamp":
            m = netlist["opAmps"][e.get("model", 0)]
            n = f"n_op{name}"
            lines.append(f"G{name} 0 {n} {node(a)} {node(b)} 1m")
            lines.append(f"RO{name} {n} 0 {m.get('gain', 100000) / 0.001}")
            lines.append(f"E{name} {node(c)} 0 {n} 0 1")
            if m.get("limitToRails"):
                lines.append(rail_clamp(f"BRL{name}", n, m.get("railHigh", 9.0), m.get("railLow", 0.0)))
        elif kind == "ota":
            m = netlist["otas"][e.get("model", 0)]
            nvt = m.get("biasEmission", 1.0) * VT
            isat = m.get("biasIs", 5.9e-16)
            iabc = f"({isat}*(exp(V({node(d)})/{nvt})-1))"
            lines.append(f"BOB{name} {node(d)} 0 I={iabc}")
            lines.append(f"BOO{name} 0 {node(c)} I=max({iabc},0)*tanh(V({node(a)},{node(b)})/{2 * VT})")
            if m.get("limitToRails"):
                lines.append(rail_clamp(f"BRL{name}", node(c), m.get("railHigh", 7.5), m.get("railLow", 0.6)))
        else:
            raise ValueError(kind)
    return "\n".join(lines + models + analysis + [".end", ""])


def rail_clamp(name, n, high, low):
    # Softplus clamp, 0.1 S beyond each rail with a 0.05 V knee.
    return (f"{name} {n} 0 I=0.005*ln(1+exp((V({n})-{high})/0.05))-0.005*ln(1+exp(({low}-V({n}))/0.05))")


def ngspice(deck):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "deck.cir")
        with open(path, "w") as f:
            f.write(deck.replace("@DIR@", tmp))
        result = subprocess.run(["ngspice", "-b", path], capture_output=True, text=True, cwd=tmp)
        files = {}
        for name in os.listdir(tmp):
            if name.endswith(".txt"):
                with open(os.path.join(tmp, name)) as f:
                    files[name] = f.read()
        return result.stdout + result.stderr, files


def operating_point(netlist, level):
    nodes = list(range(1, netlist["nodes"]))
    prints = "\n".join(f"print v({n})" for n in nodes)
    deck = spice_deck(netlist, lambda nm, a, b: f"{nm} {node(a)} {node(b)} DC {level}",
                      [".control", "op", prints, ".endc"])
    text, _ = ngspice(deck)
    values = []
    for n in nodes:
        m = re.search(rf"^v\({n}\) = ([-+0-9.eE]+)", text, re.M)
        if not m:
            raise RuntimeError(f"no v({n}) in\n{text}")
        values.append(float(m.group(1)))
    return [0.0] + values


def ac_response(netlist, out):
    rows = []
    for fd in AC_FREQUENCIES:
        fa = RATE4 / math.pi * math.tan(math.pi * fd / RATE4)
        deck = spice_deck(netlist, lambda nm, a, b: f"{nm} {node(a)} {node(b)} DC 0 AC 1",
                          [".control", f"ac lin 1 {fa} {fa}", f"print vdb({out})", ".endc"])
        text, _ = ngspice(deck)
        m = re.search(rf"^vdb\({out}\) = ([-+0-9.eE]+)", text, re.M)
        if not m:
            raise RuntimeError(text)
        rows.append([fd, float(m.group(1))])
    return rows


def burst(amplitude, frequency, rate):
    count = int(round(DURATION * rate))
    t = np.arange(count) / rate
    return amplitude * np.sin(2 * np.pi * frequency * t)


def pluck(amplitude, f0=110.0, duration=0.04, onset=0.005):
    """A plucked string as a 44.1 kHz engine hands it to a 4x oversampled one: the partials of a string
    plucked at a fifth of its length (amplitudes sin(k pi / 5) / k^2, each decaying faster with frequency),
    starting abruptly, then upsampled 4x by a Kaiser-windowed polyphase filter (band-limited to 22 kHz)."""
    count = int(round(duration * BASE))
    t = np.arange(count) / BASE - onset
    x = np.zeros(count)
    for k in range(1, 200):
        if k * f0 > 0.45 * BASE:
            break
        x += np.sin(k * np.pi * 0.2) / k ** 2 * np.sin(2 * np.pi * k * f0 * t) * np.exp(-t * (3.0 + 0.002 * k * f0))
    x[t < 0.0] = 0.0
    x *= amplitude / np.max(np.abs(x))
    return signal.resample_poly(x, 4, 1, window=("kaiser", 8.0))


def two_plucks(duration=0.06):
    """Two plucks 30 ms apart, at 0.3 and 1 V: 110 Hz with half of its second and a quarter of its third
    harmonic, decaying as exp(-25 t), faded in over 1 ms by a raised cosine; made at 44.1 kHz and upsampled 4x
    as pluck() is."""
    count = int(round(duration * BASE))
    t = np.arange(count) / BASE
    x = np.zeros(count)
    for start, level in ((0.0, 0.3), (0.03, 1.0)):
        u = np.maximum(t - start, 0.0)
        tone = np.sin(2 * np.pi * 110 * u) + 0.5 * np.sin(4 * np.pi * 110 * u) + 0.25 * np.sin(6 * np.pi * 110 * u)
        fade = np.where(u < 0.001, 0.5 - 0.5 * np.cos(np.pi * u / 0.001), 1.0)
        x += np.where(t >= start, level * tone * np.exp(-25 * u) * fade, 0.0)
    return signal.resample_poly(x, 4, 1, window=("kaiser", 8.0))


def transient_of(netlist, out, samples, rate, reltol="1e-7"):
    """ngspice's output at every sample of a PWL input through the same sample points (trapezoidal rule,
    time step at most 1/32 sample: the converged answer)."""
    step = 1.0 / rate
    points = " ".join(f"{i * step:.12e} {v:.12e}" for i, v in enumerate(samples))
    stop = (len(samples) - 1) * step

    def source(nm, a, b):
        return f"{nm} {node(a)} {node(b)} PWL({points})"

    deck = spice_deck(netlist, source,
                      [".options method=trap maxord=2",
                       ".control", f"tran {step} {stop} 0 {step / 32}",
                       f"linearize v({out})", f"wrdata @DIR@/tran.txt v({out})", ".endc"])
    deck = deck.replace("reltol=1e-7", "reltol=" + reltol)
    text, files = ngspice(deck)
    if "tran.txt" not in files or "too small" in text:
        raise RuntimeError(text)
    data = np.array([[float(x) for x in line.split()] for line in files["tran.txt"].splitlines() if line.strip()])
    return np.interp(np.arange(len(samples)) * step, data[:, 0], data[:, 1]).tolist()


def transient(netlist, out, amplitude, frequency, reltol="1e-7"):
    return transient_of(netlist, out, burst(amplitude, frequency, RATE8), RATE8, reltol)


def main():
    os.makedirs(OUT, exist_ok=True)
    names = sys.argv[1:] or list(CIRCUITS)
    for name in names:
        case = CIRCUITS[name]
        netlist = case["netlist"]
        out = netlist["output"]
        reference = {
            "dcInput": case["dcInput"],
            "op": operating_point(netlist, case["dcInput"]),
            "amplitude": case["amplitude"],
            "frequency": case["frequency"],
            "duration": DURATION,
            "rate": RATE8,
            "tran": [round(v, 12) for v in transient(netlist, out, case["amplitude"], case["frequency"],
                                                      case.get("reltol", "1e-7"))],
        }
        if case.get("pluck") or case.get("twoPlucks"):
            # Rounded as stored, so that the solver sees the very input ngspice saw.
            x = [round(v, 9) for v in (two_plucks() if case.get("twoPlucks") else pluck(case["pluck"]))]
            reference["pluckRate"] = RATE4
            reference["pluckInput"] = x
            reference["pluckOutput"] = [round(v, 9) for v in transient_of(netlist, out, x, RATE4,
                                                                           case.get("reltol", "1e-7"))]
        if case.get("linear"):
            reference["acRate"] = RATE4
            reference["ac"] = ac_response(netlist, out)
        record = dict(netlist)
        record["reference"] = reference
        with open(os.path.join(OUT, name + ".json"), "w") as f:
            json.dump(record, f, indent=1)
            f.write("\n")
        print(name, "op", [round(v, 5) for v in reference["op"]],
              "peak", round(max(abs(v) for v in reference["tran"]), 5))


if __name__ == "__main__":
    main()
