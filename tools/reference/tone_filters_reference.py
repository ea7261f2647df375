#!/usr/bin/python3
"""References for the tone stack and the passive network filter.

Writes two fixtures under tests/data/filters/:

tone_stack_reference.txt
    coefficients <preset> <bass> <mid> <treble> <b1> <b2> <b3> <a1> <a2> <a3>
        The analog transfer function of the seven-part Bassman stack (unloaded output at the
        treble wiper), derived from the netlist by exact nodal analysis in rational arithmetic:
        H = det(Y_out)/det(Y) sampled at eight integer s and interpolated exactly, normalised to
        a0 = 1. The script checks that the result equals the closed form of Yeh and Smith
        (DAFx 2006) exactly, in the same rational arithmetic, and stops otherwise.
    stack <preset> <bass> <mid> <treble>
    point <hz> <dB>
        ngspice `.ac` magnitude of the same netlist (pot ends of 0 ohm merge their nodes).

passive_network_reference.txt
    network <name> <nodes> <input> <output>
    element <kind> <from> <to> <wiper> <value> <control> <taper>
    controls <c0> <c1> <c2> <c3>
    point <hz> <dB>
        ngspice `.ac` magnitudes of each network at each control setting, with the network's
        own rules: pot laws (audio laws in single precision) and every resistance at least 1 ohm.

amp_tone_stacks_reference.txt
    design <id> <channel>
    knobs <bass> <mid> <treble>
    point <hz> <dB>
        ngspice `.ac` magnitudes of the tone circuit of every built-in amp design and channel,
        built from the design's own record (content/records/amps_*.json, read as the amp
        record reader does: a channel's own stack or network, else the design's), at the amp's
        knob laws: positions knob/10 in single precision, the closed-form stack's bass pot on
        the audio law, mid at 1 when the design has no mid knob; a network gets the raw positions
        and applies its own tapers. Channels without a tone stack are left out.

Run from the repository root (needs ngspice and numpy):
    /usr/bin/python3 tools/reference/tone_filters_reference.py [--decks DIR]
With --decks the SPICE decks are kept in DIR; otherwise they live in a temporary folder.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from fractions import Fraction

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT_DIR = os.path.join(ROOT, "tests", "data", "filters")

PRESETS = {
    "tweed": (250e3, 1e6, 25e3, 56e3, 250e-12, 20e-9, 20e-9),
    "british": (220e3, 1e6, 22e3, 33e3, 470e-12, 22e-9, 22e-9),
    "classA": (1e6, 1e6, 10e3, 100e3, 50e-12, 22e-9, 22e-9),
    "boutique": (250e3, 1e6, 10e3, 100e3, 250e-12, 100e-9, 47e-9),
}

# bass, mid, treble
COEFFICIENT_SETTINGS = [(0.5, 0.5, 0.5), (0.3, 0.6, 0.8), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0),
                        (0.0, 1.0, 0.2), (1.0, 0.0, 1.0), (0.75, 0.25, 0.1)]
AC_SETTINGS = [(0.5, 0.5, 0.5), (0.0, 1.0, 0.2), (1.0, 0.0, 1.0), (0.75, 0.25, 0.1)]

R, C, POT, VAR = 0, 1, 2, 3
LINEAR, AUDIO, REVERSE_AUDIO, TOGGLE = 0, 1, 2, 3


def tone_stack_netlist(parts, controlled):
    """The Bassman stack: input 1, treble wiper (output) 3, ground 0.
    With controlled=True, pots follow control slots 0 bass, 1 mid, 2 treble (linear)."""
    r1, r2, r3, r4, c1, c2, c3 = parts
    return (8, 1, 3, [
        (C, 1, 2, 0, c1, -1, LINEAR),
        (POT, 2, 4, 3, r1, 2, LINEAR),   # treble: (1-t)·r1 from 2 to the wiper 3, t·r1 on to 4
        (R, 1, 5, 0, r4, -1, LINEAR),
        (C, 5, 4, 0, c2, -1, LINEAR),
        (C, 5, 7, 0, c3, -1, LINEAR),
        (VAR, 4, 6, 0, r2, 0, LINEAR),   # bass: l·r2
        (POT, 6, 0, 7, r3, 1, LINEAR),   # mid: (1-m)·r3 from 6 to the wiper 7, m·r3 to ground
    ])


NETWORKS = [
    # A first-order RC low-pass, corner 1/(2π·10k·10n) = 1591.5 Hz.
    ("rc_lowpass", (3, 1, 2, [(R, 1, 2, 0, 10e3, -1, LINEAR), (C, 2, 0, 0, 10e-9, -1, LINEAR)]),
     [(0.5, 0.5, 0.5, 0.5)]),
    ("tone_stack_tweed", tone_stack_netlist(PRESETS["tweed"], True),
     [(0.5, 0.5, 0.5, 0.5), (0.3, 0.6, 0.8, 0.5), (0.0, 1.0, 0.2, 0.5), (1.0, 0.0, 1.0, 0.5)]),
    ("tone_stack_boutique", tone_stack_netlist(PRESETS["boutique"], True),
     [(0.75, 0.25, 0.1, 0.5)]),
    # A James-style bass and treble network with every taper: audio bass pot bridged by its
    # capacitors, reverse-audio treble pot, a toggled variable resistor across the treble
    # capacitor, a volume pot on a fourth control and a pot with no control slot.
    ("pot_network", (9, 1, 8, [
        (R, 1, 2, 0, 47e3, -1, LINEAR),
        (POT, 2, 4, 3, 1e6, 0, AUDIO),
        (C, 2, 3, 0, 22e-9, -1, LINEAR),
        (C, 3, 4, 0, 220e-9, -1, LINEAR),
        (R, 4, 0, 0, 4.7e3, -1, LINEAR),
        (R, 3, 5, 0, 100e3, -1, LINEAR),
        (C, 1, 6, 0, 1e-9, -1, LINEAR),
        (VAR, 1, 6, 0, 220e3, 1, TOGGLE),
        (POT, 6, 0, 5, 1e6, 2, REVERSE_AUDIO),
        (POT, 5, 0, 7, 250e3, 3, LINEAR),
        (R, 7, 8, 0, 10e3, -1, LINEAR),
        (C, 8, 0, 0, 470e-12, -1, LINEAR),
        (POT, 8, 0, 8, 500e3, 9, AUDIO),  # control slot 9: none, sits at (81^0.5 - 1)/80
    ]), [(0.5, 0.5, 0.5, 0.5), (0.0, 0.0, 1.0, 1.0), (1.0, 1.0, 0.0, 0.25), (0.2, 0.7, 0.35, 0.9)]),
]


def setting(taper, control, controls, single):
    """Pot or variable-resistor setting as the network computes it: positions are floats and the
    audio laws are evaluated in single precision. single=False keeps a linear position exact."""
    position = min(max(controls[control], 0.0), 1.0) if 0 <= control <= 3 else 0.5
    if taper == LINEAR and not single:
        return position
    x = np.float32(position)
    one, base, scale = np.float32(1), np.float32(81), np.float32(80)
    if taper == AUDIO:
        return float((base ** x - one) / scale)
    if taper == REVERSE_AUDIO:
        return float(one - (base ** (one - x) - one) / scale)
    if taper == TOGGLE:
        return 0.0 if x < 0.5 else 1.0
    return float(x)


def branches(netlist, controls, min_ohms, single=True):
    """Two-terminal branches (p, q, kind, value) with pots split and resistances floored.
    single=False splits the pots in exact rational arithmetic."""
    _, _, _, elements = netlist
    num = (lambda v: v) if single else Fraction
    out = []
    for kind, a, b, w, value, control, taper in elements:
        value = num(value)
        if kind == R:
            out.append((a, b, "R", max(value, min_ohms)))
        elif kind == C:
            out.append((a, b, "C", value))
        elif kind == POT:
            t = num(setting(taper, control, controls, single))
            out.append((a, w, "R", max((1 - t) * value, min_ohms)))
            out.append((w, b, "R", max(t * value, min_ohms)))
        elif kind == VAR:
            t = num(setting(taper, control, controls, single))
            out.append((a, b, "R", max(t * value, min_ohms)))
    return out


def merge_shorts(items, fixed):
    """Merges the nodes of zero-ohm resistors; returns the remaining branches and node map."""
    parent = {}

    def find(n):
        parent.setdefault(n, n)
        while parent[n] != n:
            n = parent[n]
        return n

    for p, q, kind, value in items:
        if kind == "R" and value == 0:
            a, b = find(p), find(q)
            if a != b:
                # keep ground, then the input, as the representative
                if b in fixed and a not in fixed:
                    a, b = b, a
                if a in fixed and b in fixed:
                    sys.exit("a short between ground and the input")
                parent[b] = a
    kept = [(find(p), find(q), k, v) for p, q, k, v in items if not (k == "R" and v == 0)]
    return [x for x in kept if x[0] != x[1]], find


def run_ngspice(deck_dir, name, netlist, controls, min_ohms, single):
    nodes, inp, out, _ = netlist
    items, find = merge_shorts(branches(netlist, controls, min_ohms, single), {0, inp})
    lines = [f"* {name}", f"V1 n{inp} 0 AC 1"]
    for i, (p, q, kind, value) in enumerate(items):
        node = lambda n: "0" if n == 0 else f"n{n}"
        lines.append(f"{kind}{i} {node(p)} {node(q)} {float(value)!r}")
    data = os.path.join(deck_dir, name + ".txt")
    lines += [".ac dec 5 10 40000", ".control", "set wr_singlescale", "option numdgt=15", "run",
              f"let mag = db(v(n{find(out)}))", f"wrdata {data} mag", "quit", ".endc", ".end"]
    deck = os.path.join(deck_dir, name + ".cir")
    with open(deck, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["ngspice", "-b", deck], check=True, capture_output=True)
    rows = np.loadtxt(data)
    return [(float(hz), float(db)) for hz, db in rows]


# --- exact analog coefficients --------------------------------------------------------------

def determinant(m):
    m = [row[:] for row in m]
    n, det = len(m), Fraction(1)
    for c in range(n):
        pivot = next((r for r in range(c, n) if m[r][c] != 0), None)
        if pivot is None:
            return Fraction(0)
        if pivot != c:
            m[c], m[pivot] = m[pivot], m[c]
            det = -det
        det *= m[c][c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            if f:
                for k in range(c, n):
                    m[r][k] -= f * m[c][k]
    return det


def interpolate(xs, ys):
    """Exact polynomial coefficients (lowest first) through the points, by Newton's form."""
    n = len(xs)
    coef = list(ys)
    for j in range(1, n):
        for i in range(n - 1, j - 1, -1):
            coef[i] = (coef[i] - coef[i - 1]) / (xs[i] - xs[i - j])
    poly = [Fraction(0)] * n
    for i in range(n - 1, -1, -1):
        # poly = poly·(x - xs[i]) + coef[i]
        shifted = [Fraction(0)] + poly[:-1]
        poly = [shifted[k] - xs[i] * poly[k] for k in range(n)]
        poly[0] += coef[i]
    return poly


def exact_transfer(parts, l, m, t):
    netlist = tone_stack_netlist(parts, True)
    _, inp, out, _ = netlist
    items, find = merge_shorts(branches(netlist, (l, m, t, 0.5), 0.0, single=False), {0, inp})
    inp, out = find(inp), find(out)
    solved = sorted({n for p, q, _, _ in items for n in (p, q)} - {0, inp})
    index = {n: i for i, n in enumerate(solved)}
    xs = [Fraction(k) for k in range(8)]
    num, den = [], []
    for s in xs:
        y = [[Fraction(0)] * len(solved) for _ in solved]
        rhs = [Fraction(0)] * len(solved)
        for p, q, kind, value in items:
            g = s * Fraction(value) if kind == "C" else 1 / Fraction(value)
            for a, b in ((p, q), (q, p)):
                if a in index:
                    y[index[a]][index[a]] += g
                    if b == inp:
                        rhs[index[a]] += g
                    elif b in index:
                        y[index[a]][index[b]] -= g
        y_out = [row[:] for row in y]
        for r in range(len(solved)):
            y_out[r][index[out]] = rhs[r]
        num.append(determinant(y_out))
        den.append(determinant(y))
    bn, an = interpolate(xs, num), interpolate(xs, den)
    if any(bn[4:]) or any(an[4:]) or bn[0] != 0 or an[0] == 0:
        sys.exit("unexpected polynomial degree")
    return [x / an[0] for x in bn[1:4]], [x / an[0] for x in an[1:4]]


def yeh_smith(parts, l, m, t):
    R1, R2, R3, R4, C1, C2, C3 = (Fraction(v) for v in parts)
    l, m, t = Fraction(l), Fraction(m), Fraction(t)
    b1 = t*C1*R1 + m*C3*R3 + l*(C1*R2 + C2*R2) + (C1*R3 + C2*R3)
    b2 = (t*(C1*C2*R1*R4 + C1*C3*R1*R4) - m**2*(C1*C3*R3**2 + C2*C3*R3**2)
          + m*(C1*C3*R1*R3 + C1*C3*R3**2 + C2*C3*R3**2) + l*(C1*C2*R1*R2 + C1*C2*R2*R4 + C1*C3*R2*R4)
          + l*m*(C1*C3*R2*R3 + C2*C3*R2*R3) + (C1*C2*R1*R3 + C1*C2*R3*R4 + C1*C3*R3*R4))
    b3 = (l*m*(C1*C2*C3*R1*R2*R3 + C1*C2*C3*R2*R3*R4) - m**2*(C1*C2*C3*R1*R3**2 + C1*C2*C3*R3**2*R4)
          + m*(C1*C2*C3*R1*R3**2 + C1*C2*C3*R3**2*R4) + t*C1*C2*C3*R1*R3*R4 - t*m*C1*C2*C3*R1*R3*R4
          + t*l*C1*C2*C3*R1*R2*R4)
    a1 = (C1*R1 + C1*R3 + C2*R3 + C2*R4 + C3*R4) + m*C3*R3 + l*(C1*R2 + C2*R2)
    a2 = (m*(C1*C3*R1*R3 - C2*C3*R3*R4 + C1*C3*R3**2 + C2*C3*R3**2) + l*m*(C1*C3*R2*R3 + C2*C3*R2*R3)
          - m**2*(C1*C3*R3**2 + C2*C3*R3**2) + l*(C1*C2*R2*R4 + C1*C2*R1*R2 + C1*C3*R2*R4 + C2*C3*R2*R4)
          + (C1*C2*R1*R4 + C1*C3*R1*R4 + C1*C2*R3*R4 + C1*C2*R1*R3 + C1*C3*R3*R4 + C2*C3*R3*R4))
    a3 = (l*m*(C1*C2*C3*R1*R2*R3 + C1*C2*C3*R2*R3*R4) - m**2*(C1*C2*C3*R1*R3**2 + C1*C2*C3*R3**2*R4)
          + m*(C1*C2*C3*R3**2*R4 + C1*C2*C3*R1*R3**2 - C1*C2*C3*R1*R3*R4) + l*C1*C2*C3*R1*R2*R4
          + C1*C2*C3*R1*R3*R4)
    return [b1, b2, b3], [a1, a2, a3]


AMP_KNOBS = [(0, 0, 0), (10, 10, 10), (2, 7, 4), (5, 5, 5), (9, 1, 8)]
RECORDS = os.path.join(ROOT, "content", "records")


def record_stack(obj):
    stack = obj.get("toneStack") if isinstance(obj, dict) else None
    tweed = PRESETS["tweed"]
    if not isinstance(stack, dict):
        return tweed
    return tuple(float(stack.get(k, d)) for k, d in zip(("r1", "r2", "r3", "r4", "c1", "c2", "c3"), tweed))


def record_network(obj):
    network = obj.get("toneNetwork") if isinstance(obj, dict) else None
    if not isinstance(network, dict) or not network.get("elements"):
        return None
    kinds = {"C": C, "pot": POT, "var": VAR}
    controls = {"bass": 0, "mid": 1, "treble": 2}
    elements = [(kinds.get(e.get("kind", "R"), R), int(e.get("from", 0)), int(e.get("to", 0)),
                 int(e.get("wiper", 0)), float(e.get("value", 0.0)), controls.get(e.get("control"), -1),
                 AUDIO if e.get("taper") == "audio" else LINEAR) for e in network["elements"]]
    return (int(network.get("nodes", 2)), int(network.get("input", 1)), int(network.get("output", 1)), elements)


def amp_tone_circuits():
    """(design id, channel index, has mid, stack parts, network or None) per channel with a stack."""
    with open(os.path.join(RECORDS, "amps_index.json")) as f:
        ids = json.load(f)
    for design_id in ids:
        with open(os.path.join(RECORDS, "amps_" + design_id.replace("-", "_") + ".json")) as f:
            design = json.load(f)
        has_mid = bool(design.get("controls", {}).get("mid", True))
        channels = design.get("channels") or []
        if not channels:
            channels = [design]
            shared_network = None
        else:
            shared_network = record_network(design)
        for index, channel in enumerate(channels):
            if not channel.get("hasToneStack", True):
                continue
            own_stack = "toneStack" in channel
            stack = record_stack(channel if own_stack else design)
            network = record_network(channel)
            if network is None and not own_stack and "toneNetwork" not in channel:
                network = shared_network
            yield design_id, index, has_mid, stack, network


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decks", help="keep the SPICE decks in this folder")
    args = parser.parse_args()
    deck_dir = args.decks or tempfile.mkdtemp(prefix="tone_decks_")
    os.makedirs(deck_dir, exist_ok=True)
    os.makedirs(OUT_DIR, exist_ok=True)

    lines = ["# Generated by tools/reference/tone_filters_reference.py; do not edit."]
    for preset, parts in PRESETS.items():
        for l, m, t in COEFFICIENT_SETTINGS:
            b, a = exact_transfer(parts, l, m, t)
            if (b, a) != yeh_smith(parts, l, m, t):
                sys.exit(f"netlist and closed form differ for {preset} {l} {m} {t}")
            values = " ".join(f"{float(v):.17g}" for v in b + a)
            lines.append(f"coefficients {preset} {l} {m} {t} {values}")
    for preset, parts in PRESETS.items():
        for l, m, t in AC_SETTINGS:
            name = f"stack_{preset}_{l}_{m}_{t}"
            points = run_ngspice(deck_dir, name, tone_stack_netlist(parts, True), (l, m, t, 0.5), 0.0, False)
            lines.append(f"stack {preset} {l} {m} {t}")
            lines += [f"point {hz:.15g} {db:.15g}" for hz, db in points]
    with open(os.path.join(OUT_DIR, "tone_stack_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

    lines = ["# Generated by tools/reference/tone_filters_reference.py; do not edit."]
    for name, netlist, settings in NETWORKS:
        nodes, inp, out, elements = netlist
        lines.append(f"network {name} {nodes} {inp} {out}")
        lines += [f"element {k} {a} {b} {w} {v!r} {c} {tp}" for k, a, b, w, v, c, tp in elements]
        for i, controls in enumerate(settings):
            points = run_ngspice(deck_dir, f"{name}_{i}", netlist, controls, 1.0, True)
            lines.append("controls " + " ".join(str(c) for c in controls))
            lines += [f"point {hz:.15g} {db:.15g}" for hz, db in points]
    with open(os.path.join(OUT_DIR, "passive_network_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

    lines = ["# Generated by tools/reference/tone_filters_reference.py; do not edit."]
    for design_id, index, has_mid, stack, network in amp_tone_circuits():
        lines.append(f"design {design_id} {index}")
        for knobs in AMP_KNOBS:
            bass, mid, treble = (float(np.float32(k) * np.float32(0.1)) for k in knobs)
            mid = mid if has_mid else 1.0
            name = f"amp_{design_id}_{index}_{knobs[0]}_{knobs[1]}_{knobs[2]}"
            if network is not None:
                points = run_ngspice(deck_dir, name, network, (bass, mid, treble, 0.5), 1.0, True)
            else:
                stack_bass = setting(AUDIO, 0, (bass, mid, treble, 0.5), True)
                points = run_ngspice(deck_dir, name, tone_stack_netlist(stack, True), (stack_bass, mid, treble, 0.5),
                                     0.0, False)
            lines.append("knobs " + " ".join(str(k) for k in knobs))
            lines += [f"point {hz:.15g} {db:.15g}" for hz, db in points]
    with open(os.path.join(OUT_DIR, "amp_tone_stacks_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
