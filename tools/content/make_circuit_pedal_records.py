#!/usr/bin/python3
"""Writes the embedded circuit pedal records content/records/circuits_<id>.json.

    /usr/bin/python3 tools/content/make_circuit_pedal_records.py [--check]

Each record is a real circuit of its class, written below with the netlist helpers: nodes are numbered by
hand (the comment above each circuit lists them), every element carries a unique part label, and the
device models are shared where the circuits use the same kind of part. The main netlists end in a coupling
capacitor into 1 MOhm (RL, the amplifier's input); the oscillators start by themselves from the operating
point. The English texts (descriptions, knob labels) need entries in content/translations/pellaro/de.txt;
the script lists those that are missing.

With --check it writes nothing and fails when a committed file differs from what it would write.
"""

import json
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "content", "records") + os.sep
outputs = {}

class N:
    """A netlist under construction: elements with their part labels, and the model lists they index."""
    def __init__(s, **kw):
        s.rec = dict(kw); s.el = []; s.models = {}
    def add(s, part, kind, a, b=0, c=None, value=None, **kw):
        e = {"part": part, "kind": kind, "a": a, "b": b}
        if c is not None: e["c"] = c
        if value is not None: e["value"] = value
        e.update(kw); s.el.append(e); return len(s.el) - 1
    def R(s, p, a, b, v): return s.add(p, "R", a, b, value=v)
    def C(s, p, a, b, v, **kw): return s.add(p, "C", a, b, value=v, **kw)
    def supply(s, p, a, b, v): return s.add(p, "supply", a, b, value=v)
    def pot(s, p, a, b, c, v, control, taper="linear"):
        e = dict(control=control)
        if taper != "linear": e["taper"] = taper
        return s.add(p, "pot", a, b, c, value=v, **e)
    def var(s, p, a, b, v, control, taper="linear"):
        e = dict(control=control)
        if taper != "linear": e["taper"] = taper
        return s.add(p, "var", a, b, value=v, **e)
    def model(s, key, m):
        lst = s.models.setdefault(key, [])
        if m in lst: return lst.index(m)
        lst.append(m); return len(lst) - 1
    def bjt(s, p, c, b, e, m): return s.add(p, "bjt", c, b, e, model=s.model("transistors", m))
    def diode(s, p, a, k, m): return s.add(p, "diode", a, k, model=s.model("diodes", m))
    def opamp(s, p, plus, minus, out, m): return s.add(p, "opamp", plus, minus, out, model=s.model("opAmps", m))
    def jfet(s, p, d, g, src, m): return s.add(p, "jfet", d, g, src, model=s.model("jfets", m))
    def ota(s, p, plus, minus, out, bias, m): return s.add(p, "ota", plus, minus, out, d=bias, model=s.model("otas", m))
    def netlist(s, nodes, output, **extra):
        d = {"nodes": nodes, "output": output}
        d.update(s.models); d.update(extra); d["elements"] = s.el
        return d

def write(path, rec):
    outputs[path] = json.dumps(rec, indent=2, ensure_ascii=False) + "\n"

GE_PNP = lambda beta, leak=5e-7: {"pnp": True, "is": 2e-6, "betaF": beta, "betaR": 5, "emission": 1.2, "leakage": leak}
SI_DIODE = {"is": 2.52e-9, "emission": 1.752}

def record(id, name, family, face, knobs, description, document, notes, net, nodes, output, **extra):
    r = {"id": id, "name": name, "description": description, "family": family, "face": face,
         "origin": "schematic", "source": {"document": document}, "input": 1,
         "knobs": [{"control": c, "label": l} for c, l in knobs]}
    r.update(net.netlist(nodes, output))
    r["notes"] = notes
    r.update(extra)
    write(OUT + 'circuits_' + id.replace('-', '_') + '.json', r)

# --- treble-booster: one germanium PNP stage, positive ground
n = N()
n.supply("B1", 0, 7, 9)
n.C("C1", 1, 2, 5e-9)
n.R("R1", 7, 2, 470000)
n.R("R2", 2, 0, 68000)
n.bjt("Q1", 4, 2, 3, GE_PNP(80))
n.R("R3", 3, 0, 3900)
n.C("C2", 3, 0, 4.7e-5)
n.pot("BOOST", 4, 7, 5, 10000, 0, "audio")
n.C("C3", 5, 6, 1e-8)
n.R("RL", 6, 0, 1000000)
record("treble-booster", "Treble Booster", "fuzz", "pedal-face/treble-booster", [(0, "Boost")],
       "Single germanium transistor treble booster: a small input capacitor lets only the upper range through, which then drives the amp hard",
       "Single-transistor germanium treble booster, positive ground",
       "Common-emitter PNP stage with a fully bypassed emitter; the boost pot is the collector load. RL stands for the amplifier input.",
       n, 8, 6)

# --- round-fuzz: two germanium PNP, shunt-series feedback
n = N()
n.supply("B1", 0, 10, 9)
n.C("C1", 1, 2, 2.2e-6)
n.bjt("Q1", 3, 2, 0, GE_PNP(75, 2e-7))
n.R("R1", 3, 10, 33000)
n.bjt("Q2", 6, 3, 4, GE_PNP(115, 3e-7))
n.R("R2", 6, 7, 470)
n.R("R3", 7, 10, 8200)
n.R("R4", 4, 2, 100000)
n.pot("FUZZ", 4, 0, 5, 1000, 0)
n.C("C2", 5, 0, 2e-5)
n.C("C3", 6, 8, 1e-8)
n.pot("VOLUME", 8, 0, 9, 500000, 1, "audio")
n.R("RL", 9, 0, 1000000)
record("round-fuzz", "Round Fuzz", "fuzz", "pedal-face/round-fuzz", [(0, "Fuzz"), (1, "Volume")],
       "Two germanium transistors with feedback from the second emitter to the first base: a soft, woolly fuzz that cleans up with the guitar's volume knob",
       "Two-transistor germanium fuzz, positive ground",
       "The 100k resistor feeds the second emitter back to the first base (shunt-series feedback); the fuzz pot sets how much of the second emitter resistance the 20 uF capacitor bypasses, which removes that feedback for audio. RL stands for the amplifier input.",
       n, 11, 9, schematic={'width': 600,
        'height': 320,
        'input': [30, 235],
        'output': [490, 135],
        'parts': [{'element': 1, 'from': [40, 235], 'to': [100, 235], 'labelSide': 'above'},
                  {'element': 2,
                   'from': [150, 235],
                   'to': [150, 235],
                   'labelSide': 'right',
                   'labelAt': [70, 258]},
                  {'element': 3, 'from': [170, 60], 'to': [170, 180], 'labelSide': 'left'},
                  {'element': 4, 'from': [270, 170], 'to': [270, 170], 'labelSide': 'right'},
                  {'element': 5, 'from': [290, 140], 'to': [290, 110], 'labelSide': 'left'},
                  {'element': 6, 'from': [290, 100], 'to': [290, 40], 'labelSide': 'right'},
                  {'element': 7, 'from': [290, 195], 'to': [120, 195], 'labelSide': 'below'},
                  {'element': 8,
                   'from': [290, 275],
                   'to': [290, 200],
                   'labelSide': 'left',
                   'labelAt': [206, 252]},
                  {'element': 9, 'from': [330, 240], 'to': [330, 290], 'labelSide': 'right'},
                  {'element': 10, 'from': [320, 135], 'to': [380, 135], 'labelSide': 'above'},
                  {'element': 11,
                   'from': [420, 135],
                   'to': [420, 215],
                   'labelSide': 'left',
                   'labelAt': [340, 190]},
                  {'element': 12, 'from': [490, 150], 'to': [490, 230], 'labelSide': 'right'}],
        'wires': [[[30, 235], [40, 235]],
                  [[100, 235], [130, 235]],
                  [[120, 195], [120, 235]],
                  [[150, 215], [150, 180]],
                  [[150, 180], [250, 180]],
                  [[150, 255], [150, 290]],
                  [[170, 60], [170, 40]],
                  [[290, 150], [290, 140]],
                  [[290, 190], [290, 200]],
                  [[305, 240], [330, 240]],
                  [[290, 135], [320, 135]],
                  [[380, 135], [420, 135]],
                  [[430, 175], [490, 175]],
                  [[490, 135], [490, 150]],
                  [[290, 40], [290, 30]],
                  [[420, 215], [420, 290]]],
        'dots': [[120, 235], [150, 180], [290, 195], [290, 135], [490, 175]],
        'grounds': [[150, 290], [290, 290], [330, 290], [420, 290], [490, 230], [60, 290]],
        'rails': [{'at': [170, 40], 'text': '-9 V'}, {'at': [290, 30], 'text': '-9 V'}]})

# --- green-drive: buffered non-inverting op-amp clipper with diodes in the feedback, active tone, buffered output
# A dual bipolar op-amp of the 4558 class at 9 V: 3 MHz gain-bandwidth, 1 V/us slew, output to about 1.2 V of
# either rail. Every op-amp of the records is of this class, except the slow single op-amp of opamp-distortion
# and those of the triangle oscillators (RAIL_OPAMP below).
DUAL_BIPOLAR_OPAMP = {"gain": 200000, "limitToRails": True, "railHigh": 7.8, "railLow": 1.2, "bandwidthHz": 3000000,
                      "slewRate": 1000000}
SI_NPN = {"is": 1e-14, "betaF": 400, "betaR": 4, "emission": 1.0}  # small-signal, high-gain silicon NPN
n = N()
# 1 in, 2 Q1 base, 3 +9 V, 4 VB 4.5 V, 5 Q1 emitter, 6 U1a +, 7 U1a -, 8 U1a out, 9 drive mid, 10 gain leg mid,
# 11 tone lowpass node, 12 U1b -, 13 tone wiper, 14 tone shunt mid, 15 U1b out, 16 level top, 17 level wiper (Q2 base),
# 18 Q2 emitter, 19 output
n.supply("B1", 3, 0, 9)
n.supply("VB", 4, 0, 4.5)
n.C("C1", 1, 2, 2e-8)
n.R("R2", 2, 4, 510000)
n.bjt("Q1", 3, 2, 5, SI_NPN)
n.R("R4", 5, 0, 10000)
n.C("C3", 5, 6, 1e-6)
n.R("R5", 6, 4, 10000)
n.opamp("U1A", 6, 7, 8, DUAL_BIPOLAR_OPAMP)
n.R("R6", 7, 9, 51000)
n.var("DRIVE", 9, 8, 500000, 0, "audio")
n.C("C4", 7, 8, 5.1e-11)
n.diode("D1", 8, 7, SI_DIODE)
n.diode("D2", 7, 8, SI_DIODE)
n.R("R7", 7, 10, 4700)
n.C("C5", 10, 4, 4.7e-8)
n.R("R8", 8, 11, 1000)
n.C("C6", 11, 4, 2.2e-7)
n.R("R9", 11, 20, 1000)
n.pot("TONE", 12, 20, 13, 20000, 1)
n.R("R10", 13, 14, 220)
n.C("C7", 14, 4, 2.2e-7)
n.opamp("U1B", 11, 12, 15, DUAL_BIPOLAR_OPAMP)
n.R("R11", 12, 15, 1000)
n.C("C8", 15, 16, 1e-6)
n.pot("LEVEL", 16, 4, 17, 100000, 2, "audio")
n.bjt("Q2", 3, 17, 18, SI_NPN)
n.R("R12", 18, 0, 10000)
n.C("C9", 18, 19, 1e-5)
n.R("R13", 19, 0, 10000)
n.R("RL", 19, 0, 1000000)

# Drawn on a grid by hand: the automatic placement let labels of neighbouring parts overlap.
greenLayout = {'width': 1400,
               'height': 380,
               'input': [30, 230],
               'output': [1360, 265],
               'parts': [{'element': 2, 'from': [50, 230], 'to': [110, 230], 'labelSide': 'above'},
                         {'element': 3, 'from': [130, 230], 'to': [130, 310], 'labelSide': 'right'},
                         {'element': 4,
                          'from': [180, 230],
                          'to': [180, 230],
                          'labelSide': 'right',
                          'labelAt': [188, 160]},
                         {'element': 5, 'from': [240, 230], 'to': [240, 310], 'labelSide': 'right'},
                         {'element': 6, 'from': [240, 230], 'to': [300, 230], 'labelSide': 'above'},
                         {'element': 7, 'from': [330, 230], 'to': [330, 310], 'labelSide': 'right'},
                         {'element': 8, 'from': [440, 230], 'to': [440, 230], 'labelSide': 'below'},
                         {'element': 9, 'from': [405, 180], 'to': [455, 180], 'labelSide': 'top'},
                         {'element': 10, 'from': [510, 180], 'to': [560, 180], 'labelSide': 'top'},
                         {'element': 11, 'from': [460, 140], 'to': [520, 140], 'labelSide': 'top'},
                         {'element': 12, 'from': [520, 100], 'to': [460, 100], 'labelSide': 'top'},
                         {'element': 13, 'from': [460, 60], 'to': [520, 60], 'labelSide': 'top'},
                         {'element': 14, 'from': [380, 60], 'to': [320, 60], 'labelSide': 'above'},
                         {'element': 15, 'from': [310, 70], 'to': [310, 130], 'labelSide': 'left'},
                         {'element': 16, 'from': [610, 230], 'to': [660, 230], 'labelSide': 'below'},
                         {'element': 17, 'from': [680, 230], 'to': [680, 310], 'labelSide': 'right'},
                         {'element': 18, 'from': [720, 230], 'to': [720, 170], 'labelSide': 'left'},
                         {'element': 19, 'from': [795, 150], 'to': [735, 150], 'labelSide': 'below'},
                         {'element': 20, 'from': [765, 133], 'to': [765, 93], 'labelSide': 'right'},
                         {'element': 21, 'from': [765, 83], 'to': [765, 43], 'labelSide': 'right'},
                         {'element': 22, 'from': [800, 230], 'to': [800, 230], 'labelSide': 'below'},
                         {'element': 23, 'from': [830, 150], 'to': [880, 150], 'labelSide': 'below'},
                         {'element': 24, 'from': [920, 230], 'to': [970, 230], 'labelSide': 'above'},
                         {'element': 25, 'from': [990, 300], 'to': [990, 230], 'labelSide': 'left'},
                         {'element': 26,
                          'from': [1040, 265],
                          'to': [1040, 265],
                          'labelSide': 'right',
                          'labelAt': [1048, 196]},
                         {'element': 27, 'from': [1100, 265], 'to': [1100, 335], 'labelSide': 'left'},
                         {'element': 28, 'from': [1120, 265], 'to': [1170, 265], 'labelSide': 'above'},
                         {'element': 29, 'from': [1190, 265], 'to': [1190, 335], 'labelSide': 'left'},
                         {'element': 30, 'from': [1250, 265], 'to': [1250, 335], 'labelSide': 'right'}],
               'wires': [[[30, 230], [50, 230]],
                         [[110, 230], [180, 230]],
                         [[180, 230], [180, 160]],
                         [[180, 230], [240, 230]],
                         [[300, 230], [440, 230]],
                         [[440, 230], [440, 200], [380, 200], [380, 60]],
                         [[380, 180], [405, 180]],
                         [[455, 180], [510, 180]],
                         [[560, 180], [600, 180]],
                         [[380, 140], [460, 140]],
                         [[520, 140], [600, 140]],
                         [[380, 100], [460, 100]],
                         [[520, 100], [600, 100]],
                         [[520, 60], [600, 60], [600, 230]],
                         [[320, 60], [310, 60], [310, 70]],
                         [[440, 230], [610, 230]],
                         [[660, 230], [800, 230]],
                         [[720, 170], [720, 150], [735, 150]],
                         [[795, 150], [800, 150]],
                         [[765, 93], [765, 83]],
                         [[800, 150], [800, 230]],
                         [[800, 150], [830, 150]],
                         [[880, 150], [900, 150], [900, 230]],
                         [[800, 230], [920, 230]],
                         [[970, 230], [990, 230]],
                         [[990, 265], [1007, 265]],
                         [[1007, 265], [1040, 265]],
                         [[1040, 265], [1040, 180]],
                         [[1040, 265], [1120, 265]],
                         [[1170, 265], [1360, 265]]],
               'dots': [[130, 230],
                        [240, 230],
                        [330, 230],
                        [380, 200],
                        [380, 180],
                        [380, 140],
                        [380, 100],
                        [380, 60],
                        [600, 180],
                        [600, 140],
                        [600, 100],
                        [600, 230],
                        [680, 230],
                        [720, 230],
                        [800, 150],
                        [900, 230],
                        [1100, 265],
                        [1190, 265],
                        [1250, 265]],
               'grounds': [[240, 310], [1100, 335], [1190, 335], [1250, 335]],
               'rails': [{'at': [130, 310], 'text': 'VB', 'below': True},
                         {'at': [180, 160], 'text': '+9 V', 'below': False},
                         {'at': [330, 310], 'text': 'VB', 'below': True},
                         {'at': [310, 130], 'text': 'VB', 'below': True},
                         {'at': [680, 310], 'text': 'VB', 'below': True},
                         {'at': [765, 43], 'text': 'VB', 'below': False},
                         {'at': [990, 300], 'text': 'VB', 'below': True},
                         {'at': [1040, 180], 'text': '+9 V', 'below': False}]}
record("green-drive", "Green Drive", "drive", "pedal-face/green-drive", [(0, "Drive"), (1, "Tone"), (2, "Level")],
       "Mid-focused overdrive: an op-amp with silicon diodes in its feedback loop clips softly, while the capacitor in its ground leg keeps the low end clean",
       "Op-amp overdrive with feedback clipping diodes, buffered input and output",
       "Gain 1 + (51k + drive) / 4.7k above 720 Hz; the 51 pF capacitor rolls off the top. The tone stage is a shelving active filter around the second op-amp half. RL stands for the amplifier input.",
       n, 21, 19, schematic=greenLayout)

# --- mk-fuzz: three RC-coupled germanium PNP stages, collector-to-base bias, attack pot between the first two
n = N()
V = 12
n.supply("B1", 0, V, 9)
n.C("C1", 1, 2, 4.7e-7)
n.bjt("Q1", 3, 2, 0, GE_PNP(70, 3e-7))
n.R("R1", 3, 2, 100000)
n.R("R2", 3, V, 10000)
n.C("C2", 3, 4, 1e-5)
n.pot("ATTACK", 4, 0, 5, 10000, 0, "audio")
n.C("C3", 5, 6, 1e-6)
n.bjt("Q2", 7, 6, 0, GE_PNP(90, 3e-7))
n.R("R3", 7, 6, 100000)
n.R("R4", 7, V, 10000)
n.C("C4", 7, 8, 1e-5)
n.bjt("Q3", 9, 8, 0, GE_PNP(110, 3e-7))
n.R("R5", 9, 8, 100000)
n.R("R6", 9, V, 10000)
n.C("C5", 9, 10, 1e-7)
n.pot("LEVEL", 10, 0, 11, 50000, 1, "audio")
n.R("RL", 11, 0, 1000000)
record("mk-fuzz", "MK Fuzz", "fuzz", "pedal-face/mk-fuzz", [(0, "Attack"), (1, "Level")],
       "Three germanium transistor stages in a row: a raspy, saturated fuzz with long sustain",
       "Three-transistor germanium fuzz, positive ground",
       "Each stage is biased by a 100k resistor from collector to base. The attack pot sets how hard the first stage drives the other two. RL stands for the amplifier input.",
       n, 13, 11)

# --- pi-fuzz: booster, two clipping stages with diodes collector to base, passive tone blend, recovery stage
SI_NPN_LOWGAIN = {"is": 2e-14, "betaF": 250, "betaR": 3, "emission": 1.0}
n = N()
V = 2
n.supply("B1", V, 0, 9)
def stage(tag, base, coll, emit, re, cf=None, diodes=None):
    n.bjt("Q" + tag, coll, base, emit, SI_NPN_LOWGAIN)
    n.R("RC" + tag, coll, V, 15000)
    n.R("RE" + tag, emit, 0, re)
    n.R("RF" + tag, coll, base, 470000)
    n.R("RB" + tag, base, 0, 100000)
    if cf: n.C("CF" + tag, coll, base, cf)
    if diodes:
        n.C("CD" + tag, coll, diodes, 1e-6)
        n.diode("D" + tag + "A", diodes, base, SI_DIODE)
        n.diode("D" + tag + "B", base, diodes, SI_DIODE)
# 1 in, 2 +9 V, 3/4/5 Q1 base/coll/emit, 6 sustain top, 7 wiper, 8/9/10 Q2, 11/12/13 Q3, 14 low-pass, 15 high-pass,
# 16 tone wiper, 17/18/19 Q4, 20 volume top, 21 out, 22 and 23 coupling, 24 and 25 diode caps
n.C("C1", 1, 3, 1e-7)
stage("1", 3, 4, 5, 390)
n.C("C2", 4, 6, 1e-6)
n.pot("SUSTAIN", 6, 0, 7, 100000, 0, "audio")
n.R("R1", 7, 22, 10000)
n.C("C3", 22, 8, 1e-6)
stage("2", 8, 9, 10, 100, 4.7e-10, 24)
n.C("C4", 9, 23, 1e-6)
n.R("R2", 23, 11, 10000)
stage("3", 11, 12, 13, 100, 4.7e-10, 25)
n.R("R3", 12, 14, 39000)
n.C("C5", 14, 0, 1e-8)
n.C("C6", 12, 15, 4e-9)
n.R("R4", 15, 0, 22000)
n.pot("TONE", 15, 14, 16, 100000, 1)
n.C("C7", 16, 17, 1e-7)
stage("4", 17, 18, 19, 100)
n.C("C8", 18, 20, 1e-6)
n.pot("VOLUME", 20, 0, 21, 100000, 2, "audio")
n.R("RL", 21, 0, 1000000)
record("pi-fuzz", "Pi Fuzz", "muff", "pedal-face/muff", [(0, "Sustain"), (1, "Tone"), (2, "Volume")],
       "Four silicon transistor stages, two of them clipping through diode pairs: a thick, sustaining fuzz with a scooped tone control",
       "Four-transistor sustain fuzz with two diode clipping stages",
       "Both clipping stages carry antiparallel silicon diodes from collector to base, through a 1 uF capacitor so that they clip the signal and leave the bias alone. The tone pot blends a 39k/10n low-pass with a 4n/22k high-pass. RL stands for the amplifier input.",
       n, 26, 21)

# The same op-amp without its gain-bandwidth pole and slew, for the triangle oscillators (lfo below): the solver
# integrates an op-amp's pole by backward Euler, which at audio rates turns the Schmitt trigger's fast unstable
# mode (microseconds in the circuit) into a stable one, and the oscillator would rest at its operating point in
# the middle of the hysteresis instead of starting. Without the pole the trigger switches within a sample.
RAIL_OPAMP = {"gain": 200000, "limitToRails": True, "railHigh": 7.8, "railLow": 1.2}
GE_DIODE = {"is": 2e-7, "emission": 1.3}
TWO_SI_DIODES = {"is": 2.52e-9, "emission": 3.504}  # two silicon diodes in series as one

# --- yellow-drive: op-amp buffer and one gain stage with an asymmetric diode pair in the feedback
n = N()
# 1 in, 2 +9 V, 3 VB, 4 U1A +, 5 buffer out, 6 U1B -, 7 U1B out, 8 drive mid, 9 gain leg mid, 10 treble cut, 11 level top, 12 out
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 4.7e-8)
n.R("R1", 4, 3, 1000000)
n.opamp("U1A", 4, 5, 5, DUAL_BIPOLAR_OPAMP)
n.opamp("U1B", 5, 6, 7, DUAL_BIPOLAR_OPAMP)
n.R("R2", 6, 8, 10000)
n.var("OVERDRIVE", 8, 7, 1000000, 0, "audio")
n.C("C2", 6, 7, 1e-10)
n.diode("D1", 7, 6, SI_DIODE)
n.diode("D2", 6, 7, TWO_SI_DIODES)
n.R("R3", 6, 9, 4700)
n.C("C3", 9, 3, 4.7e-8)
n.R("R4", 7, 10, 10000)
n.C("C4", 10, 3, 1e-8)
n.C("C5", 10, 11, 1e-6)
n.pot("LEVEL", 11, 0, 12, 10000, 2, "audio")
n.R("RL", 12, 0, 1000000)
record("yellow-drive", "Yellow Drive", "drive", "pedal-face/yellow-drive", [(0, "Overdrive"), (2, "Level")],
       "Overdrive with an asymmetric diode pair in the op-amp's feedback: one diode on one half-wave, two on the other, for a warm, even-harmonic clip",
       "Single op-amp overdrive with asymmetric feedback clipping",
       "D2 stands for two silicon diodes in series (twice the emission coefficient). A 10k/10n low-pass follows the gain stage. RL stands for the amplifier input.",
       n, 13, 12)

# --- blues-drive: two op-amp gain stages that clip at their rails, soft diode limiter between them, passive tone
n = N()
# 1 in, 2 +9 V, 3 VB, 4 U1A +, 5 U1A -, 6 U1A out, 7 gain leg, 8 limiter node, 9 U1B -, 10 U1B out, 11 leg,
# 12 tone node, 13 tone wiper, 14 volume top, 15 out, 16 tone cap
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.opamp("U1A", 4, 5, 6, DUAL_BIPOLAR_OPAMP)
n.var("GAIN", 6, 5, 250000, 0, "audio")
n.R("R2", 6, 5, 470000)
n.C("C2", 5, 6, 2.2e-10)
n.R("R3", 5, 7, 4700)
n.C("C3", 7, 3, 1e-7)
n.R("R4", 6, 8, 10000)
n.diode("D1", 8, 3, SI_DIODE)
n.diode("D2", 3, 8, SI_DIODE)
n.opamp("U1B", 8, 9, 10, DUAL_BIPOLAR_OPAMP)
n.R("R5", 10, 9, 100000)
n.C("C4", 9, 10, 1e-10)
n.R("R6", 9, 11, 10000)
n.C("C5", 11, 3, 2.2e-7)
n.R("R7", 10, 12, 4700)
n.pot("TONE", 16, 12, 13, 20000, 1)
n.C("C6", 13, 3, 2.2e-8)
n.R("R8", 16, 3, 1000000)
n.C("C7", 12, 14, 1e-6)
n.pot("VOLUME", 14, 0, 15, 100000, 2, "audio")
n.R("RL", 15, 0, 1000000)
record("blues-drive", "Blues Drive", "drive", "pedal-face/blues-drive", [(0, "Gain"), (1, "Tone"), (2, "Volume")],
       "Two gain stages that clip at their supply rails, with a soft diode limiter between them: an open, amp-like overdrive that follows picking dynamics",
       "Two-stage op-amp overdrive with rail clipping",
       "Both op-amp halves clip against their output rails; the diodes to the 4.5 V reference only round the first stage's peaks. The tone pot moves a 22 nF treble cut along the signal. RL stands for the amplifier input.",
       n, 17, 15)

# --- clear-drive: low-gain op-amp stage with an active bass control in its ground leg, diodes to the reference,
# active treble stage, volume
n = N()
# 1 in, 2 +9 V, 3 VB, 4 U1A +, 5 U1A -, 6 U1A out, 7 fixed leg, 8 bass leg, 9 clip node, 10 U1B -, 11 U1B out,
# 12 treble leg, 13 volume top, 14 out
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.opamp("U1A", 4, 5, 6, DUAL_BIPOLAR_OPAMP)
n.var("GAIN", 6, 5, 1000000, 0, "audio")
n.R("R2", 6, 5, 2200000)
n.C("C2", 5, 6, 1e-10)
n.R("R3", 5, 7, 2200)
n.C("C3", 7, 3, 4.7e-8)
n.var("BASS", 5, 8, 100000, 3, "reverseAudio")
n.R("R4", 8, 15, 2200)
n.C("C4", 15, 3, 1e-6)
n.R("R5", 6, 9, 4700)
n.diode("D1", 9, 3, SI_DIODE)
n.diode("D2", 3, 9, SI_DIODE)
n.opamp("U1B", 9, 10, 11, DUAL_BIPOLAR_OPAMP)
n.R("R6", 11, 10, 10000)
n.C("C5", 10, 11, 1e-10)
n.var("TREBLE", 10, 12, 50000, 1, "reverseAudio")
n.R("R7", 12, 16, 1000)
n.C("C6", 16, 3, 1e-8)
n.C("C7", 11, 13, 1e-6)
n.pot("VOLUME", 13, 0, 14, 100000, 2, "audio")
n.R("RL", 14, 0, 1000000)
record("clear-drive", "Clear Drive", "drive", "pedal-face/clear-drive", [(0, "Gain"), (3, "Bass"), (1, "Treble"), (2, "Volume")],
       "Transparent low-gain overdrive: the bass control sits in the gain stage so that the low end can be tightened before clipping, the treble control lifts the top after it",
       "Low-gain op-amp overdrive with active bass and treble",
       "Turning Bass up lowers the variable resistance in the second ground leg, so the stage gains down to lower frequencies. Turning Treble up lowers the resistance ahead of the 10 nF leg of the second stage. RL stands for the amplifier input.",
       n, 17, 14)

# --- gold-drive: buffer, germanium-clipped gain path and clean path mixed by a two-gang gain pot, treble, output
n = N()
# 1 in, 2 +9 V, 3 VB, 4 U1A +, 5 buffer out, 6 U1B -, 7 U1B out, 8 gain leg, 9 clip node, 10 clean wiper,
# 11 sum node, 12 U2A out, 13 treble wiper, 14 output top, 15 out, 16 drive series, 17 coupling
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.opamp("U1A", 4, 5, 5, DUAL_BIPOLAR_OPAMP)
n.opamp("U1B", 5, 6, 7, DUAL_BIPOLAR_OPAMP)
n.R("R2", 6, 16, 15000)
n.pot("GAIN1", 16, 7, 16, 100000, 0)
n.C("C2", 6, 7, 3.9e-10)
n.R("R3", 6, 8, 2000)
n.C("C3", 8, 3, 1e-7)
n.C("C4", 7, 17, 1e-6)
n.R("R4", 17, 9, 1000)
n.diode("D1", 9, 3, GE_DIODE)
n.diode("D2", 3, 9, GE_DIODE)
n.pot("GAIN2", 3, 5, 10, 100000, 0)
n.R("R5", 9, 11, 22000)
n.R("R6", 10, 11, 27000)
n.opamp("U2A", 3, 11, 12, DUAL_BIPOLAR_OPAMP)
n.R("R7", 11, 12, 22000)
n.C("C5", 11, 12, 1e-9)
n.pot("TREBLE", 12, 3, 13, 10000, 1)
n.C("C6", 13, 3, 2.2e-8)
n.C("C7", 12, 14, 1e-6)
n.pot("OUTPUT", 14, 0, 15, 10000, 2, "audio")
n.R("RL", 15, 0, 1000000)
record("gold-drive", "Gold Drive", "drive", "pedal-face/gold-drive", [(0, "Gain"), (1, "Treble"), (2, "Output")],
       "Transparent overdrive: a germanium-clipped gain path is mixed with the clean signal, and one two-gang gain control moves the blend from clean to driven",
       "Clean and clipped path overdrive with a two-gang gain control",
       "GAIN1 and GAIN2 are the two gangs of one control: the first sets the gain of the driven path (wired as a variable resistor, wiper tied to one end), the second takes the clean signal away toward the reference. The germanium diodes clamp the node that the mixer reads, behind 1 uF and 1k, so the driven path reaches the mixer clipped however hard it is driven. RL stands for the amplifier input.",
       n, 18, 15)

# --- opamp-distortion: slow op-amp with a 100k gain control and two ground legs, diodes to ground,
# variable low-pass, JFET follower
SLOW_OPAMP = {"gain": 160000, "limitToRails": True, "railHigh": 8.0, "railLow": 1.0, "bandwidthHz": 1000000, "slewRate": 300000}
N_JFET = {"pinchOff": -2.5, "idss": 0.006, "lambda": 0.005, "gateSaturation": 1e-14}
n = N()
# 1 in, 2 +9 V, 3 VB, 4 input series, 5 U1 +, 6 U1 -, 7 U1 out, 8 leg 1, 9 leg 2, 10 coupling, 11 clip node,
# 12 filter series, 13 filter node, 14 JFET gate, 15 JFET source, 16 volume top, 17 out
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.R("R1", 1, 4, 1000)
n.C("C1", 4, 5, 2.2e-8)
n.R("R2", 5, 3, 1000000)
n.C("C2", 5, 0, 1e-9)
n.opamp("U1", 5, 6, 7, SLOW_OPAMP)
n.var("DISTORTION", 7, 6, 100000, 0, "audio")
n.C("C3", 6, 7, 1e-10)
n.R("R3", 6, 8, 47)
n.C("C4", 8, 0, 2.2e-6)
n.R("R4", 6, 9, 560)
n.C("C5", 9, 0, 4.7e-6)
n.C("C6", 7, 10, 4.7e-6)
n.R("R5", 10, 11, 1000)
n.diode("D1", 11, 0, SI_DIODE)
n.diode("D2", 0, 11, SI_DIODE)
n.R("R6", 11, 12, 1500)
n.var("FILTER", 12, 13, 100000, 1)
n.C("C7", 13, 0, 3.3e-9)
n.C("C8", 13, 14, 2.2e-8)
n.R("R7", 14, 3, 1000000)
n.jfet("Q1", 2, 14, 15, N_JFET)
n.R("R8", 15, 0, 10000)
n.C("C9", 15, 16, 1e-6)
n.pot("VOLUME", 16, 0, 17, 100000, 2, "audio")
n.R("RL", 17, 0, 1000000)
record("opamp-distortion", "Op-Amp Distortion", "distortion", "pedal-face/opamp-distortion",
       [(0, "Distortion"), (1, "Filter"), (2, "Volume")],
       "Distortion from a slow, single op-amp with up to a thousandfold gain, hard-clipped by diodes to ground and darkened by a variable low-pass filter",
       "Single op-amp distortion with diode clipping and JFET output buffer",
       "The op-amp's limited bandwidth and slew rate shape the tone at high gain. Turning Filter up adds series resistance ahead of the 3.3 nF capacitor. RL stands for the amplifier input.",
       n, 18, 17)

# --- orange-distortion: transistor booster, op-amp gain stage, diodes to ground, low/high-pass blend tone
n = N()
# 1 in, 2 +9 V, 3 VB, 4 Q1 base, 5 Q1 coll, 6 Q1 emit, 7 U1 +, 8 U1 -, 9 U1 out, 10 leg, 11 drive series,
# 12 coupling, 13 clip node, 14 low-pass, 15 high-pass, 16 tone wiper, 17 level top, 18 out
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 4.7e-8)
n.R("R1", 5, 4, 470000)
n.R("R2", 4, 0, 100000)
n.bjt("Q1", 5, 4, 6, SI_NPN)
n.R("R3", 5, 2, 10000)
n.R("R4", 6, 0, 100)
n.C("C2", 5, 7, 4.7e-7)
n.R("R5", 7, 3, 100000)
n.opamp("U1", 7, 8, 9, DUAL_BIPOLAR_OPAMP)
n.R("R6", 8, 11, 4700)
n.var("DIST", 11, 9, 100000, 0, "audio")
n.C("C3", 8, 9, 1e-10)
n.R("R7", 8, 10, 4700)
n.C("C4", 10, 3, 4.7e-7)
n.C("C5", 9, 12, 1e-6)
n.R("R8", 12, 13, 2200)
n.diode("D1", 13, 0, SI_DIODE)
n.diode("D2", 0, 13, SI_DIODE)
n.R("R9", 13, 14, 6800)
n.C("C6", 14, 0, 2.2e-8)
n.C("C7", 13, 15, 1e-8)
n.R("R10", 15, 0, 22000)
n.pot("TONE", 15, 14, 16, 20000, 1)
n.C("C8", 16, 17, 1e-6)
n.pot("LEVEL", 17, 0, 18, 100000, 2, "audio")
n.R("RL", 18, 0, 1000000)
record("orange-distortion", "Orange Distortion", "distortion", "pedal-face/orange-distortion",
       [(0, "Dist"), (1, "Tone"), (2, "Level")],
       "Bright, hard distortion: a transistor booster drives an op-amp gain stage into silicon diodes to ground, followed by a tone control that blends a low-pass and a high-pass",
       "Transistor booster and op-amp distortion with diode clipping",
       "The tone pot blends a 6.8k/22n low-pass with a 10n/22k high-pass. RL stands for the amplifier input.",
       n, 19, 18)

# --- phasers: transistor input buffer, four op-amp all-pass stages whose shunt resistors are JFET channels,
# triangle LFO (Schmitt trigger and integrator) on the gates, dry and wet mixed by an inverting op-amp
RED_LED = {"is": 1e-19, "emission": 1.9}
N_JFET_BUFFER = {"pinchOff": -1.5, "idss": 0.003, "lambda": 0.01, "gateSaturation": 1e-14}
def lfo(n, schmittPlus, square, integratorMinus, triangle, series, first, potOhms, seriesOhms, farads, control,
        label="SPEED", model=RAIL_OPAMP):
    """Triangle oscillator: an inverting Schmitt trigger (100k/91k hysteresis around the reference), an
    inverting amplifier of gain 100 that squares its output again, and an integrator whose resistance the rate
    pot sets (wired as a variable resistor). The operating point sits in the middle of the Schmitt trigger's
    hysteresis; there the amplifier makes the loop grow a hundred times faster than the bare Schmitt trigger
    and integrator would (at 4 times the frequency), so the oscillator starts within a second by itself even
    at its slowest setting. Uses the nodes first and first + 1."""
    gainMinus, drive = first, first + 1
    def opamp(plus, minus, out, model):
        n.opamp("U" + str(len([e for e in n.el if e["kind"] == "opamp"]) + 1), plus, minus, out, model)
    opamp(schmittPlus, triangle, square, model)
    n.R("RL1", square, schmittPlus, 100000)
    n.R("RL2", schmittPlus, 3, 91000)
    opamp(3, gainMinus, drive, model)
    n.R("RL4", square, gainMinus, 10000)
    n.R("RL5", gainMinus, drive, 1000000)
    n.R("RL3", drive, series, seriesOhms)
    n.pot(label, series, integratorMinus, integratorMinus, potOhms, control, "reverseAudio")
    n.C("CL1", integratorMinus, triangle, farads)
    opamp(3, integratorMinus, triangle, model)
PHASER_JFETS = [
    {"pinchOff": -2.2, "idss": 0.004, "lambda": 0.0, "gateSaturation": 1e-14},
    {"pinchOff": -2.5, "idss": 0.005, "lambda": 0.0, "gateSaturation": 1e-14},
    {"pinchOff": -2.8, "idss": 0.006, "lambda": 0.0, "gateSaturation": 1e-14},
    {"pinchOff": -2.35, "idss": 0.0045, "lambda": 0.0, "gateSaturation": 1e-14},
]
def phaser(id, name, feedback):
    n = N()
    n.supply("B1", 2, 0, 9)
    n.supply("VB", 3, 0, 4.5)
    # 35 input coupling; the base of Q1 sums the input through R13 with the last stage through R12
    n.C("C1", 1, 35, 2.2e-7)
    n.R("R13", 35, 4, 22000)
    n.R("R1", 4, 3, 1000000)
    n.bjt("Q1", 2, 4, 5, SI_NPN)
    n.R("R2", 5, 0, 10000)
    n.C("C2", 5, 6, 1e-6)
    n.R("R3", 6, 3, 100000)
    prev = 6
    for k in range(4):
        plus, minus, out, gate = 7 + 4 * k, 8 + 4 * k, 9 + 4 * k, 10 + 4 * k
        tag = str(k + 1)
        n.R("RI" + tag, prev, minus, 10000)
        n.R("RF" + tag, minus, out, 10000)
        n.C("CA" + tag, prev, plus, 4.7e-8)
        n.jfet("QA" + tag, plus, gate, 3, PHASER_JFETS[k])
        n.R("RG" + tag, gate, 28, 470000)
        n.opamp("U" + tag, plus, minus, out, DUAL_BIPOLAR_OPAMP)
        prev = out
    # LFO: 23 Schmitt +, 24 square, 25 integrator -, 26 triangle, 27 speed series, 33 and 34 amplifier
    lfo(n, 23, 24, 25, 26, 27, 33, 2200000, 22000, 2.2e-6, 0)
    # gate drive: triangle through 470k, bias trim (a pot from the reference to ground) through 150k
    n.R("R7", 26, 28, 470000)
    n.pot("BIAS", 3, 0, 29, 250000, 1)
    n.R("R8", 29, 28, 150000)
    # mixer: 30 summing node, 31 output op-amp, 32 out
    n.R("R9", 6, 30, 24000)
    n.R("R10", prev, 30, 24000)
    n.R("R11", 30, 31, 24000)
    n.opamp("U8", 3, 30, 31, DUAL_BIPOLAR_OPAMP)
    if feedback:
        n.R("R12", prev, 4, 22000)
    n.C("C4", 31, 32, 1e-6)
    n.R("RL", 32, 0, 1000000)
    return n

n = phaser("phase-block", "Block Phaser", True)
record("phase-block", "Block Phaser", "phaser", "pedal-face/vintage-phaser", [(0, "Speed"), (1, "Bias")],
       "Four-stage phaser with a feedback resistor from the last stage back to the first: a throaty, resonant sweep",
       "Four-stage JFET phaser with regeneration",
       "Each all-pass stage is an inverting op-amp with a 47 nF capacitor and a JFET channel to the 4.5 V reference on its + input; the four JFETs are unmatched. R12 feeds the last stage back to the base of the input follower, where R13 brings the guitar: about half the wet signal returns, lifting the peaks between the notches. A Schmitt trigger, an amplifier and an integrator make the triangle LFO. RL stands for the amplifier input.",
       n, 36, 32)
n = phaser("phase-script", "Script Phaser", False)
record("phase-script", "Script Phaser", "phaser", "pedal-face/vintage-phaser", [(0, "Speed"), (1, "Bias")],
       "Four-stage phaser without feedback: a smooth, vocal sweep",
       "Four-stage JFET phaser",
       "Each all-pass stage is an inverting op-amp with a 47 nF capacitor and a JFET channel to the 4.5 V reference on its + input; the four JFETs are unmatched. A Schmitt trigger, an amplifier and an integrator make the triangle LFO. RL stands for the amplifier input.",
       n, 36, 32)

# --- comps: input attenuated into a transconductance amplifier whose bias current flows into its pin d from a
# control node; an amplifying detector discharges the control node through a diode on loud peaks
OTA_3080 = {"biasIs": 5.9e-16, "biasEmission": 1.0, "limitToRails": True, "railHigh": 7.5, "railLow": 0.6}
def comp(load, controlFarads, releaseOhms, detectorFarads, sustainOhms, detectorEmitterOhms):
    n = N()
    # 1 in, 2 +9 V, 3 VB, 4 input series, 5 OTA +, 6 OTA out, 7 follower out, 8 OTA -, 9 bias pin, 10 control node,
    # 11 sustain series, 12 Q3 base, 13 Q3 coll, 14 Q3 emit, 15 Q4 base, 16 Q4 coll, 17 level top, 18 out
    n.supply("B1", 2, 0, 9)
    n.supply("VB", 3, 0, 4.5)
    n.C("C1", 1, 4, 1e-8)
    n.R("R1", 4, 5, 100000)
    n.R("R2", 5, 3, 1000)
    n.R("R3", 8, 3, 1000)
    n.ota("U1", 5, 8, 6, 9, OTA_3080)
    n.R("R4", 6, 3, load)
    n.bjt("Q1", 2, 6, 7, SI_NPN)
    n.R("R5", 7, 0, 10000)
    # bias: release resistor charges the control node, the sustain control sets the bias current from it
    n.R("R6", 2, 10, releaseOhms)
    n.C("C2", 10, 0, controlFarads)
    n.pot("SUSTAIN", 10, 11, 11, sustainOhms, 0, "reverseAudio")
    n.R("R7", 11, 9, 10000)
    # detector: common-emitter amplifier, then a transistor that pulls the control node down through a diode
    n.C("C3", 7, 12, detectorFarads)
    n.R("R8", 2, 12, 470000)
    n.R("R9", 12, 0, 100000)
    n.bjt("Q2", 13, 12, 14, SI_NPN)
    n.R("R10", 13, 2, 10000)
    n.R("R11", 14, 0, detectorEmitterOhms)
    n.C("C4", 13, 15, 1e-7)
    n.R("R12", 15, 0, 100000)
    n.bjt("Q3", 16, 15, 0, SI_NPN)
    n.diode("D1", 10, 16, SI_DIODE)
    n.C("C5", 7, 17, 1e-6)
    n.pot("LEVEL", 17, 0, 18, 100000, 1, "audio")
    n.R("RL", 18, 0, 1000000)
    return n

n = comp(47000, 4.7e-5, 22000, 1e-7, 500000, 1500)
record("red-comp", "Red Comp", "comp", "pedal-face/red-comp", [(0, "Sustain"), (1, "Level")],
       "Transconductance amplifier compressor: a detector steals bias current from the amplifier on loud notes, for a squashed, percussive attack and long sustain",
       "Transconductance amplifier compressor with transistor detector",
       "The sustain control is the series resistance from the 10 uF control node into the amplifier's bias pin; the detector discharges that node through D1, the 22k resistor recharges the 47 uF capacitor. RL stands for the amplifier input.",
       n, 19, 18)
n = comp(100000, 2.2e-5, 33000, 4.7e-8, 250000, 3300)
record("grey-comp", "Grey Comp", "comp", "pedal-face/grey-comp", [(0, "Sustain"), (1, "Level")],
       "Transconductance amplifier compressor with a lighter detector and a quicker release: smoother and more transparent than the red one",
       "Transconductance amplifier compressor with transistor detector, later revision",
       "Same structure as the red compressor with a 100k amplifier load, a 22 uF control node recharged through 33k, a 250k sustain control and a 47 nF detector coupling. RL stands for the amplifier input.",
       n, 19, 18)

# --- opto-tremolo: JFET input buffer, a photocell shunting the signal to the reference, makeup op-amp;
# a triangle LFO lights the LED of the photocell through the depth control
n = N()
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.jfet("Q1", 2, 4, 5, N_JFET_BUFFER)
n.R("R2", 5, 0, 10000)
n.C("C2", 5, 6, 1e-6)
n.R("R3", 6, 3, 100000)
n.R("R4", 6, 7, 10000)
n.add("LDR1", "photoresistor", 7, 3, model=n.model("photocells", {"source": 1, "onTime": 0.0025, "offTime": 0.03, "darkOhms": 2000000,
      "curve": [[1e-5, 300000], [1e-4, 50000], [5e-4, 8000], [2e-3, 2000], [1e-2, 500]]}))
n.opamp("U1", 7, 8, 9, DUAL_BIPOLAR_OPAMP)
n.R("R5", 9, 8, 10000)
n.R("R6", 8, 20, 10000)
n.C("C3", 20, 3, 1e-5)
n.C("C4", 9, 10, 1e-6)
n.pot("VOLUME", 10, 0, 11, 100000, 2, "audio")
n.R("RL", 11, 0, 1000000)
lfo(n, 12, 13, 14, 15, 16, 21, 470000, 22000, 2.2e-6, 0, "RATE")
n.pot("DEPTH", 15, 0, 17, 10000, 1)
n.R("R7", 17, 18, 470)
n.diode("D1", 18, 19, SI_DIODE)
n.diode("LED1", 19, 0, RED_LED)
record("opto-tremolo", "Opto Tremolo", "tremolo", "pedal-face/tremolo", [(0, "Rate"), (1, "Depth"), (2, "Volume")],
       "Optical tremolo: a triangle oscillator flashes an LED onto a photocell that shunts the guitar signal, for a soft, pulsing volume swell",
       "Optical tremolo with LED and photocell",
       "The photocell follows the LED current with 2.5 ms rise and 30 ms fall. The depth control sets how much of the triangle reaches the LED; below about 2.4 V the LED stays dark. RL stands for the amplifier input.",
       n, 23, 11)

# --- deep-vibe: four transistor phase-splitter all-pass stages with unequal capacitors, each closed by a photocell
# around one LED; a triangle LFO lights the LED; a voice control blends dry and shifted signal
n = N()
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.bjt("Q1", 2, 4, 5, SI_NPN)
n.R("R2", 5, 0, 10000)
cell = n.model("photocells", {"source": 0, "onTime": 0.004, "offTime": 0.04, "darkOhms": 1000000,
                              "curve": [[2e-5, 400000], [1e-4, 100000], [5e-4, 25000], [2e-3, 8000], [8e-3, 3000]]})
prev = 5
for k, farads in enumerate([1.5e-8, 2.2e-7, 4.7e-10, 4.7e-9]):
    base, coll, emit, x = 6 + 4 * k, 7 + 4 * k, 8 + 4 * k, 9 + 4 * k
    tag = str(k + 2)
    n.C("CC" + tag, prev, base, 1e-6)
    n.R("RA" + tag, 2, base, 100000)
    n.R("RB" + tag, base, 0, 100000)
    n.bjt("Q" + tag, coll, base, emit, SI_NPN)
    n.R("RC" + tag, coll, 2, 4700)
    n.R("RE" + tag, emit, 0, 4700)
    n.C("CP" + tag, coll, x, farads)
    n.add("LDR" + str(k + 1), "photoresistor", emit, x, model=cell)
    prev = x
n.pot("VOICE", prev, 5, 22, 100000, 2)
n.bjt("Q6", 2, 22, 23, SI_NPN)
n.R("R3", 23, 0, 10000)
n.C("C2", 23, 24, 1e-6)
n.pot("LEVEL", 24, 0, 25, 100000, 4, "audio")
n.R("RL", 25, 0, 1000000)
# triangle LFO: 26 Schmitt +, 28 square, 29 integrator -, 27 triangle, 30 rate series, 34 and 35 amplifier
lfo(n, 26, 28, 29, 27, 30, 34, 470000, 33000, 2.2e-6, 0, "RATE")
# lamp: throb sets the steady glow; intensity takes part of the oscillator's swing about the reference and
# adds it through a coupling capacitor, so the oscillator's DC never lights the LED (36 coupled swing)
n.pot("INTENSITY", 27, 3, 31, 10000, 1)
n.C("C3", 31, 36, 2.2e-4)
n.R("R8", 36, 32, 2200)
n.pot("THROB", 2, 0, 33, 10000, 3)
n.R("R9", 33, 32, 4700)
n.diode("LED1", 32, 0, RED_LED)
record("deep-vibe", "Deep Vibe", "vibe", "pedal-face/deep-vibe",
       [(0, "Rate"), (1, "Intensity"), (2, "Voice"), (3, "Throb"), (4, "Level")],
       "Optical vibe: four phase-shift stages with unequal capacitors are swept by photocells around one pulsing LED, for a deep, liquid throb between chorus and vibrato",
       "Four-stage photocell phase shifter with triangle oscillator",
       "The all-pass capacitors are 15 nF, 220 nF, 470 pF and 4.7 nF, so the stages move at different frequencies. A Schmitt trigger, an amplifier and an integrator make the triangle that lights the LED, about 0.5 to 7 Hz. Throb sets the LED's steady glow; Intensity taps the triangle's swing about the reference and adds it through 220 uF and 2.2k, so it sets the depth of the sweep and the oscillator's DC never reaches the LED. RL stands for the amplifier input.",
       n, 37, 25)

# --- phase-stone: four transistor phase splitters whose all-pass resistors are transconductance amplifiers,
# biased from outside by a triangle LFO (the control circuit) through an exponential converter
OTA_EXTERNAL = {"biasIs": 5.9e-16, "biasEmission": 1.0, "externalBias": True}
n = N()
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.bjt("Q1", 2, 4, 5, SI_NPN)
n.R("R2", 5, 0, 10000)
prev = 5
for k in range(4):
    base, coll, emit, x, plus, minus = 6 + 6 * k, 7 + 6 * k, 8 + 6 * k, 9 + 6 * k, 10 + 6 * k, 11 + 6 * k
    tag = str(k + 2)
    n.C("CC" + tag, prev, base, 1e-6)
    n.R("RA" + tag, 2, base, 470000)
    n.R("RB" + tag, base, 0, 470000)
    n.bjt("Q" + tag, coll, base, emit, SI_NPN)
    n.R("RC" + tag, coll, 2, 1000)
    n.R("RE" + tag, emit, 0, 1000)
    n.C("CP" + tag, coll, x, 1e-8)
    # the amplifier sees both ends through 100:1 dividers and drives x: a resistor of 101 / gm from emitter to x
    n.R("RP" + tag, emit, plus, 1000000)
    n.R("RQ" + tag, plus, 3, 10000)
    n.R("RM" + tag, x, minus, 1000000)
    n.R("RN" + tag, minus, 3, 10000)
    n.ota("U" + str(k + 1), plus, minus, x, 0, OTA_EXTERNAL)
    prev = x
# 30 feedback series, 31 mixer, 32 level top, 33 out
n.R("R3", prev, 30, 47000)
n.pot("COLOR", 30, 6, 6, 1000000, 2, "toggle")
n.R("R4", 5, 31, 100000)
n.R("R5", prev, 31, 100000)
n.C("C2", 31, 32, 1e-6)
n.pot("LEVEL", 32, 0, 33, 100000, 3, "audio")
n.R("RL", 33, 0, 1000000)
main = n
c = N()
c.supply("B1", 2, 0, 9)
c.supply("VB", 3, 0, 4.5)
lfo(c, 4, 5, 6, 7, 8, 10, 2200000, 22000, 2.2e-6, 0, "RATE")
c.R("R1", 7, 9, 91000)
c.R("R2", 2, 9, 110000)
c.R("R3", 9, 0, 12000)
control = c.netlist(12, 9)
control.update({"sampleRate": 12000, "drives": "bias", "biasIs": 3.7e-16, "biasEmission": 2})
record("phase-stone", "Phase Stone", "phaser", "pedal-face/phase-stone", [(0, "Rate"), (2, "Color"), (3, "Level")],
       "Four-stage phaser whose all-pass resistors are transconductance amplifiers swept by an exponential bias current: a lush, swirling sweep, with a color switch for feedback",
       "Four-stage transconductance amplifier phaser",
       "Each amplifier sees the emitter and the all-pass node through 100:1 dividers and acts as a resistance of 101 / gm between them. The control circuit's triangle, scaled to 1.1 to 1.45 V, becomes the bias current of all four amplifiers. Color switches a 47k feedback path from the last stage to the first. RL stands for the amplifier input.",
       main, 34, 33, control=control)

# --- brown-octave: JFET buffer and op-amp preamp (main); a high-gain op-amp squares the signal for the
# flip-flops (detector); the flip-flop outputs switch the direct signal to ground through transistors, so the
# octaves carry the note's own envelope, and three level controls mix the result (voice)
OCTAVE_OPAMP = {"gain": 200000, "limitToRails": True, "railHigh": 7.8, "railLow": 1.2, "bandwidthHz": 3000000, "slewRate": 1000000}
# The mixer works about ground: the class's rails 3.3 V either side of its reference.
MIX_OPAMP = {"gain": 200000, "limitToRails": True, "railHigh": 3.3, "railLow": -3.3, "bandwidthHz": 3000000,
             "slewRate": 1000000}
n = N()
n.supply("B1", 2, 0, 9)
n.supply("VB", 3, 0, 4.5)
n.C("C1", 1, 4, 1e-7)
n.R("R1", 4, 3, 1000000)
n.jfet("Q1", 2, 4, 5, N_JFET_BUFFER)
n.R("R2", 5, 0, 10000)
n.C("C2", 5, 6, 1e-6)
n.R("R3", 6, 3, 100000)
n.opamp("U1", 6, 7, 8, OCTAVE_OPAMP)
n.R("R4", 8, 7, 10000)
n.R("R5", 7, 9, 10000)
n.C("C3", 9, 3, 1e-5)
n.C("C4", 8, 10, 1e-6)
n.R("RL", 10, 0, 1000000)
main = n
d = N()
d.add("IN", "input", 1, 0)
d.supply("B1", 2, 0, 9)
d.supply("VB", 3, 0, 4.5)
d.C("C1", 1, 4, 1e-7)
d.R("R1", 4, 3, 1000000)
d.opamp("U1", 4, 5, 6, OCTAVE_OPAMP)
d.R("R2", 6, 5, 1000000)
d.R("R3", 5, 8, 1000)
d.C("C2", 8, 3, 1e-6)
d.R("R4", 5, 2, 10000000)
d.R("R5", 6, 7, 10000)
d.C("C3", 7, 0, 1e-8)
detector = d.netlist(9, 6, probe=7)
v = N()
v.add("IN", "input", 1, 0)
v.add("OCT1IN", "input", 2, 0)
v.add("OCT2IN", "input", 3, 0)
v.pot("DIRECT", 1, 0, 4, 100000, 0, "audio")
v.R("R1", 1, 5, 10000)
v.bjt("Q1", 5, 6, 0, SI_NPN)
v.R("R2", 2, 6, 47000)
v.C("C1", 5, 7, 1e-6)
v.pot("OCT1", 7, 0, 8, 100000, 1, "audio")
v.R("R3", 1, 9, 10000)
v.bjt("Q2", 9, 10, 0, SI_NPN)
v.R("R4", 3, 10, 47000)
v.C("C2", 9, 11, 1e-6)
v.pot("OCT2", 11, 0, 12, 100000, 2, "audio")
v.R("R5", 4, 13, 10000)
v.R("R6", 8, 13, 10000)
v.R("R7", 12, 13, 10000)
v.opamp("U1", 0, 13, 14, MIX_OPAMP)
v.R("R8", 14, 13, 10000)
v.C("C3", 14, 15, 1e-6)
v.R("RL", 15, 0, 1000000)
voice = v.netlist(16, 15)
record("brown-octave", "Brown Octave", "octave", "pedal-face/brown-octave", [(0, "Direct"), (1, "Oct 1"), (2, "Oct 2")],
       "Analog octave divider: flip-flops halve and quarter the frequency of the squared-up note and switch the guitar signal with it, so both octaves below follow the playing",
       "Two-octave analog divider with transistor switches",
       "Play single notes: the detector squares the signal, the flip-flops divide it by two and four, and transistors ground the direct signal while a flip-flop output is high. The 10M resistor keeps the detector output below the threshold at rest. RL stands for the amplifier input.",
       main, 11, 10, divider={"detector": detector, "voice": voice, "logicVolts": 9, "threshold": 4.5})

# --- bucket-brigade records. Main: transistor input buffer whose output, AC coupled into 1M, is the dry
# signal y. Send: anti-alias filter and buffer around the 4.5 V reference feeding the chip. Mixer: reconstruction
# filter, then delayed and dry signal summed by an inverting op-amp.
def bbdMain():
    n = N()
    n.supply("B1", 2, 0, 9)
    n.supply("VB", 3, 0, 4.5)
    n.C("C1", 1, 4, 1e-7)
    n.R("R1", 4, 3, 1000000)
    n.bjt("Q1", 2, 4, 5, SI_NPN)
    n.R("R2", 5, 0, 10000)
    n.C("C2", 5, 6, 1e-6)
    n.R("RL", 6, 0, 1000000)
    return n

def sendNetlist(feedbackControl):
    # 1 dry in, 2 +9 V, 3 VB, 4 coupling, 5 op-amp -, 6 op-amp out, 7 filter, 8 send out; 9-11 feedback path
    n = N()
    n.add("IN", "input", 1, 0)
    if feedbackControl is not None:
        n.add("FBIN", "input", 9, 0)
    n.supply("B1", 2, 0, 9)
    n.supply("VB", 3, 0, 4.5)
    n.C("C1", 1, 4, 1e-6)
    n.R("R1", 4, 5, 10000)
    n.opamp("U1", 3, 5, 6, DUAL_BIPOLAR_OPAMP)
    n.R("R2", 6, 5, 10000)
    n.C("C2", 6, 5, 1e-10)
    if feedbackControl is not None:
        n.C("C3", 9, 10, 1e-6)
        n.pot("RESONANCE" if feedbackControl == 3 else "FEEDBACK", 10, 3, 11, 100000, feedbackControl)
        n.R("R3", 11, 5, 15000)
    n.R("R4", 6, 7, 10000)
    n.C("C4", 7, 3, 2.2e-9)
    n.R("R5", 7, 8, 10000)
    n.C("C5", 8, 3, 1e-9)
    return n

def mixerNetlist(wetControl, dryOhms, wetLabel="MIX", wetTaper="linear"):
    # 1 delayed in, 2 dry in, 3 VB, 4 +9 V, 5 filter, 6 filter out, 7 wet coupling, 8 wet wiper, 9 dry coupling,
    # 10 op-amp -, 11 op-amp out, 12 out
    n = N()
    n.add("WETIN", "input", 1, 0)
    n.add("DRYIN", "input", 2, 0)
    n.supply("B1", 4, 0, 9)
    n.supply("VB", 3, 0, 4.5)
    n.R("R1", 1, 5, 10000)
    n.C("C1", 5, 3, 2.2e-9)
    n.R("R2", 5, 6, 10000)
    n.C("C2", 6, 3, 1e-9)
    n.C("C3", 6, 7, 1e-6)
    if wetControl is not None:
        n.pot(wetLabel, 7, 3, 8, 100000, wetControl, wetTaper)
        n.R("R3", 8, 10, 10000)
    else:
        n.R("R3", 7, 10, 10000)
    n.C("C4", 2, 9, 1e-6)
    n.R("R4", 9, 10, dryOhms)
    n.opamp("U1", 3, 10, 11, DUAL_BIPOLAR_OPAMP)
    n.R("R5", 11, 10, 10000)
    n.C("C5", 11, 12, 1e-6)
    n.R("RL", 12, 0, 1000000)
    return n.netlist(13, 12)

def bbdRecord(id, name, family, face, knobs, description, document, notes, control, delay):
    record(id, name, family, face, knobs, description, document, notes, bbdMain(), 7, 6, control=control, delay=delay)

# blue-chorus: triangle LFO, depth control around the reference, divider to the relaxation clock's range
c = N()
c.supply("B1", 2, 0, 9)
c.supply("VB", 3, 0, 4.5)
lfo(c, 4, 5, 6, 7, 8, 11, 2200000, 22000, 2.2e-6, 0, "RATE")
c.pot("DEPTH", 7, 3, 9, 100000, 1)
c.R("R1", 9, 10, 20000)
c.R("R2", 10, 0, 68000)
control = c.netlist(13, 10)
control.update({"sampleRate": 12000, "drives": "clock"})
delay = {"send": sendNetlist(None).netlist(9, 8), "mixer": mixerNetlist(2, 10000),
         "bbd": {"stages": 1024, "swing": 1.75, "gain": 1.0},
         "clock": {"supply": 9, "chargeOhms": 510000, "farads": 4.7e-11, "threshold": 4.5, "diode": 0.6, "clamp": -0.6, "resetSeconds": 3e-7}}
bbdRecord("blue-chorus", "Blue Chorus", "chorus", "pedal-face/blue-chorus", [(0, "Rate"), (1, "Depth"), (2, "Mix")],
          "Bucket-brigade chorus: a 1024-stage delay line swept between about 3 and 12 ms by a slow triangle, mixed with the dry signal",
          "Bucket-brigade chorus with relaxation-oscillator clock",
          "The control voltage sets where the clock's timing capacitor restarts (one diode drop below it), so a higher voltage gives a faster clock and a shorter delay: 12 ms at 2.4 V, 3 ms at 4.6 V, the ends of the sweep at full depth. Mix sets the delayed signal's level against the fixed dry path.",
          control, delay)

# violet-flanger: manual control sets the centre, depth adds the AC-coupled triangle; current clock
c = N()
c.supply("B1", 2, 0, 9)
c.supply("VB", 3, 0, 4.5)
lfo(c, 4, 5, 6, 7, 8, 15, 2200000, 22000, 2.2e-6, 0)
c.R("R1", 2, 9, 5100)
c.R("R2", 9, 10, 2000)
c.R("R3", 10, 0, 2200)
c.pot("MANUAL", 10, 9, 11, 10000, 1)
c.pot("DEPTH", 7, 3, 12, 100000, 2)
c.C("C1", 12, 13, 1e-4)
c.R("R4", 13, 14, 36000)
c.R("R5", 11, 14, 10000)
control = c.netlist(17, 14)
control.update({"sampleRate": 12000, "drives": "clock"})
post = N()
post.add("IN", "input", 1, 0)
post.supply("B1", 2, 0, 9)
post.supply("VB", 3, 0, 4.5)
post.R("R1", 1, 4, 10000)
post.C("C1", 4, 3, 2.2e-9)
post.R("R2", 4, 5, 10000)
post.C("C2", 5, 3, 1e-9)
post.opamp("U1", 5, 6, 6, DUAL_BIPOLAR_OPAMP)
delay = {"send": sendNetlist(3).netlist(12, 8), "post": post.netlist(7, 6), "mixer": mixerNetlist(None, 10000),
         "bbd": {"stages": 1024, "swing": 1.75, "gain": 1.0},
         "clock": {"drive": "current", "senseVolts": 4.5, "senseOhms": 5600, "farads": 4.7e-11, "swing": 3.4, "resetSeconds": 2e-7}}
bbdRecord("violet-flanger", "Violet Flanger", "flanger", "pedal-face/violet-flanger",
          [(0, "Speed"), (1, "Manual"), (2, "Depth"), (3, "Resonance")],
          "Bucket-brigade flanger: a 1024-stage delay line swept between about 0.5 and 5 ms, mixed in equal parts with the dry signal, with regeneration from the output back into the line",
          "Bucket-brigade flanger with current-controlled clock and regeneration",
          "The control voltage sets the clock's charging current through 5.6k from 4.5 V: 1.8 V gives about 0.55 ms, 4.28 V about 4.4 ms. Manual picks the centre from a divider (2.0 to 3.8 V); depth adds up to 0.45 V of the triangle through 100 uF and 36k, so that centre and sweep together stay under the clock's 4.5 V at every setting. Resonance feeds the post filter's output back into the send stage.",
          control, delay)

# pink-delay: delay control as a resistance sensed by a divider; compander gain cells in send and post
OTA_CELL = {"biasIs": 5.9e-16, "biasEmission": 1.0, "externalBias": True}
c = N()
c.supply("VT", 2, 0, 1)
c.R("R1", 2, 4, 33000)
c.var("DELAY", 4, 3, 330000, 0)
c.R("R2", 3, 0, 100000)
c.C("C1", 3, 0, 1e-7)
control = c.netlist(5, 3)
control.update({"sampleRate": 1000, "drives": "clock"})
snd = N()
# 1 dry in, 9 feedback in, 2 +9 V, 3 VB, 4 coupling, 5 op-amp -, 6 op-amp out, 7 and 8 filter, 10-11 feedback path,
# 12 cell sense
snd.add("IN", "input", 1, 0)
snd.add("FBIN", "input", 9, 0)
snd.supply("B1", 2, 0, 9)
snd.supply("VB", 3, 0, 4.5)
snd.C("C1", 1, 4, 1e-6)
snd.R("R1", 4, 5, 10000)
snd.opamp("U1", 3, 5, 6, DUAL_BIPOLAR_OPAMP)
snd.R("R2", 6, 5, 100000)
snd.C("C2", 6, 5, 1e-10)
snd.R("R3", 6, 12, 100000)
snd.R("R4", 12, 3, 1000)
snd.ota("U2", 12, 3, 5, 0, OTA_CELL)
snd.C("C3", 9, 10, 1e-6)
snd.pot("FEEDBACK", 10, 3, 11, 100000, 1)
snd.R("R5", 11, 5, 15000)
snd.R("R6", 6, 7, 10000)
snd.C("C4", 7, 3, 2.2e-9)
snd.R("R7", 7, 8, 10000)
snd.C("C5", 8, 3, 1e-9)
send = snd.netlist(13, 8, rectifier={"probe": 6, "reference": 4.5, "ohms": 1300, "seconds": 0.0022, "floor": 1e-7})
pst = N()
# 1 chip in, 2 +9 V, 3 VB, 4 and 5 filter, 6 cell sense, 7 op-amp -, 8 op-amp out
pst.add("IN", "input", 1, 0)
pst.supply("B1", 2, 0, 9)
pst.supply("VB", 3, 0, 4.5)
pst.R("R1", 1, 4, 10000)
pst.C("C1", 4, 3, 2.2e-9)
pst.R("R2", 4, 5, 10000)
pst.C("C2", 5, 3, 1e-9)
pst.R("R3", 5, 6, 100000)
pst.R("R4", 6, 3, 1000)
pst.ota("U1", 3, 6, 7, 0, OTA_CELL)
pst.R("R5", 5, 7, 1000000)
pst.opamp("U2", 3, 7, 8, DUAL_BIPOLAR_OPAMP)
pst.R("R6", 8, 7, 10000)
pst.C("C3", 8, 7, 1e-10)
post = pst.netlist(9, 8, rectifier={"probe": 5, "reference": 4.5, "ohms": 1300, "seconds": 0.0022, "floor": 1e-7})
delay = {"send": send, "post": post, "mixer": mixerNetlist(2, 10000, "LEVEL", "audio"),
         "bbd": {"stages": 4096, "swing": 1.75, "gain": 1.0},
         "clock": {"drive": "resistance", "testVolts": 1, "senseOhms": 100000, "farads": 1e-10, "factor": 1.91, "switchingSeconds": 1.32e-6}}
bbdRecord("pink-delay", "Pink Delay", "delay", "pedal-face/pink-delay", [(0, "Delay"), (1, "Feedback"), (2, "Level")],
          "Bucket-brigade echo: a 4096-stage delay line between about 30 and 300 ms with a compander around it, so the repeats stay quiet and grow darker each time round",
          "Bucket-brigade delay with compander and resistance-controlled clock",
          "The delay control is the timing resistance of the clock (33k plus up to 330k), sensed as the lower voltage of a divider from 1 V over 100k: 31 ms at 0, 289 ms at 10. The send stage compresses with a gain cell in its feedback path, the post stage expands with a gain cell as its input resistance; both cells are biased from their rectifiers.",
          control, delay)


def main():
    check = "--check" in sys.argv[1:]
    german = open(os.path.join(ROOT, "content", "translations", "pellaro", "de.txt"), encoding="utf-8").read()
    missing = []
    for text in outputs.values():
        record = json.loads(text)
        for english in [record["description"]] + [k["label"] for k in record["knobs"]]:
            if ('\n"%s" = ' % english) not in german and english not in missing:
                missing.append(english)
    for english in missing:
        print("no German text for: " + english)

    differ = []
    for path, text in sorted(outputs.items()):
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old != text:
            differ.append(os.path.relpath(path, ROOT))
            if not check:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
    for path in differ:
        print(("differs: " if check else "wrote: ") + path)
    sys.exit(1 if (check and differ) or missing else 0)


if __name__ == "__main__":
    main()
