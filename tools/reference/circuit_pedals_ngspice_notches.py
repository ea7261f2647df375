#!/usr/bin/python3
"""Finds the notch frequencies of the JFET phasers in ngspice with their oscillator held at DC.

For phase-block and phase-script the oscillator (the Schmitt trigger, its amplifier and the integrator, by part
label) is taken out of the main netlist and the integrator's output, the triangle node, is held by a supply at
three voltages across the triangle's swing. The triangle reaches the four JFET gates through a resistor, so each
voltage gives one gate voltage and one set of notches. circuit-run writes the netlist (behind the guitar stage,
the output moved to the mixer op-amp's output ahead of the output coupling capacitor) as an ngspice deck
(tools/circuit-run/SpiceDeck.cpp); ngspice finds its operating point (started from the solver's node voltages,
.nodeset) and its small-signal response from 20 Hz to 20 kHz, 4000 points per decade. The notches are the
response's local minima at least 20 dB below its largest value, each refined by a parabola through the three
points around it in log frequency. The resonance is the response's largest value over its median on the same
grid, in dB: the feedback resistor of phase-block lifts its peaks above the rest of the sweep. The solver's notches
and resonance are checked against these in tests/ampsim/circuit_pedal (PhaserNotches).

Run: /usr/bin/python3 tools/reference/circuit_pedals_ngspice_notches.py [BUILD_DIR]
     (needs ngspice and circuit-run built in BUILD_DIR, default ./build; writes
     tests/data/circuit/pedal_phaser_notches_ngspice.json)
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io.wavfile as wavfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECORDS = ["phase-block", "phase-script"]
OSCILLATOR = ["U5", "U6", "U7"]  # Schmitt trigger, its amplifier, the integrator
TRIANGLE, GATE, OUTPUT = 26, 28, 31
VOLTS = [3.0, 4.5, 6.0]
RATE = 176400
CONTROLS = "0.5,0.62,0.5,0.5,0.5,1"  # Speed (held anyway), Bias at its default 6.2, guitar volume full
DEPTH_DB = 20.0


def held(record, volts):
    elements = [e for e in record["elements"] if e.get("part") not in OSCILLATOR]
    elements.append({"part": "VT", "kind": "supply", "a": TRIANGLE, "b": 0, "value": volts})
    return dict(record, elements=elements, output=OUTPUT)


def notches(f, magnitude):
    db = 20 * np.log10(magnitude)
    found = []
    for i in range(1, len(db) - 1):
        if db[i] < db[i - 1] and db[i] <= db[i + 1] and db[i] < db.max() - DEPTH_DB:
            x = np.log(f[i - 1:i + 2])
            a, b, _ = np.polyfit(x, db[i - 1:i + 2], 2)
            found.append(float(np.exp(-b / (2 * a))))
    return found


def main():
    args = sys.argv[1:]
    build = os.path.abspath(args.pop(0)) if args and os.path.isdir(args[0]) else os.path.join(ROOT, "build")
    tool = os.path.join(build, "tools", "circuit-run", "circuit-run")
    cases = []
    with tempfile.TemporaryDirectory() as folder:
        silence = os.path.join(folder, "silence.wav")
        wavfile.write(silence, RATE, np.zeros(2, dtype=np.float32))
        for record_id in RECORDS:
            with open(os.path.join(ROOT, "content", "records", "circuits_" + record_id.replace("-", "_") + ".json")) as f:
                record = json.load(f)
            for volts in VOLTS:
                path, deck = os.path.join(folder, "held.json"), os.path.join(folder, "held.cir")
                with open(path, "w") as f:
                    json.dump(held(record, volts), f)
                run = subprocess.run([tool, path, "--rate", str(RATE), "--controls", CONTROLS, "--op", "--in", silence,
                                      "--spice", deck], capture_output=True, text=True, cwd=folder)
                if run.returncode != 0:
                    sys.exit(f"circuit-run failed: {run.stderr}")
                with open(deck) as f:
                    text = f.read()
                nodes = int(record["nodes"]) + 3
                nodeset = "".join(f".nodeset v({n})={v}\n" for n, v in re.findall(r"node (\d+): (\S+) V", run.stdout)
                                  if int(n) < nodes and int(n) != TRIANGLE)
                text = re.sub(r"(VIN0 \S+ \S+ DC \S+)[^\n]*", r"\1 AC 1", text)
                text = text[:text.index(".control")] + nodeset + (
                    ".control\nset numdgt=12\nop\nprint v(%d)\nac dec 4000 20 20000\nwrdata ac.txt vm(%d)\n.endc\n.end\n"
                    % (GATE, OUTPUT))
                with open(deck, "w") as f:
                    f.write(text)
                spice = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True, cwd=folder)
                gate = re.search(r"v\(%d\) = (\S+)" % GATE, spice.stdout)
                if gate is None:
                    sys.exit(f"{record_id} at {volts} V: ngspice found no operating point\n{spice.stderr[-2000:]}")
                data = np.loadtxt(os.path.join(folder, "ac.txt"))
                found = notches(data[:, 0], data[:, 1])
                db = 20 * np.log10(data[:, 1])
                resonance = float(db.max() - np.median(db))
                print(f"{record_id} triangle {volts} V, gate {float(gate.group(1)):.4f} V: notches "
                      + ", ".join(f"{hz:.1f}" for hz in found) + f" Hz, resonance {resonance:.3f} dB")
                cases.append({"id": record_id, "triangleVolts": volts, "gateVolts": round(float(gate.group(1)), 6),
                              "notchesHz": [round(hz, 3) for hz in found], "resonanceDb": round(resonance, 4)})
    out = os.path.join(ROOT, "tests", "data", "circuit", "pedal_phaser_notches_ngspice.json")
    with open(out, "w") as f:
        f.write(json.dumps({"generator": "tools/reference/circuit_pedals_ngspice_notches.py", "rate": RATE,
                            "controls": [float(c) for c in CONTROLS.split(",")], "oscillator": OSCILLATOR,
                            "triangle": TRIANGLE, "gate": GATE, "output": OUTPUT, "cases": cases}, indent=1) + "\n")


if __name__ == "__main__":
    main()
