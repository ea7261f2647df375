#!/usr/bin/python3
"""Measures the frequency of every low-frequency oscillator of the built-in circuit pedal records in ngspice.

For each oscillator (record id, netlist, triangle node) and Speed/Rate (knob 0) at 0, 0.5 and 1, circuit-run
writes the netlist as an ngspice deck (tools/circuit-run/SpiceDeck.cpp) with the triangle as its output. The
deck's guitar input is held at 0 V, and a 1 uA current pulse of 1 ms into the integrator's summing node starts
the oscillator: ngspice, like any simulator, would otherwise sit on the unstable operating point until its own
rounding grows. The frequency is counted from the crossings of the triangle's mean over the settled part of
the run, whole periods only. The solver's own frequencies are checked against these in
tests/ampsim/circuit_pedal (BundledCircuitsContent.OscillatorFrequenciesAgreeWithNgspice).

Run: /usr/bin/python3 tools/reference/circuit_pedals_ngspice_lfo.py [BUILD_DIR]
     (needs ngspice and circuit-run built in BUILD_DIR, default ./build; writes
     tests/data/circuit/pedal_lfo_ngspice.json)
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# id, netlist, triangle node, integrator summing node, the rate at which the solver runs it
OSCILLATORS = [
    ("phase-block", "main", 26, 25, 16000), ("phase-script", "main", 26, 25, 16000),
    ("phase-stone", "control", 7, 6, 12000), ("opto-tremolo", "main", 15, 14, 16000),
    ("blue-chorus", "control", 7, 6, 12000), ("violet-flanger", "control", 7, 6, 12000),
    ("deep-vibe", "main", 27, 29, 16000),
]
KNOBS = [0.0, 0.5, 1.0]
# At least three whole periods of the slowest setting (about 0.12 Hz) after a start of a few seconds.
SECONDS = 40.0
POLE_FARADS = 0.001 / (2 * np.pi * 1e6)


def frequency(t, v, settle):
    keep = t >= settle
    t, v = t[keep], v[keep]
    mean = 0.5 * (v.min() + v.max())
    rising = np.nonzero((v[:-1] < mean) & (v[1:] >= mean))[0]
    if len(rising) < 3:
        return None
    # The crossing instants, interpolated between the samples.
    times = [t[i] + (mean - v[i]) / (v[i + 1] - v[i]) * (t[i + 1] - t[i]) for i in rising]
    return (len(times) - 1) / (times[-1] - times[0])


def main():
    args = sys.argv[1:]
    only = os.environ.get("LFO_ONLY")
    build = args.pop(0) if args and os.path.isdir(args[0]) else os.path.join(ROOT, "build")
    tool = os.path.join(build, "tools", "circuit-run", "circuit-run")
    results = []
    with tempfile.TemporaryDirectory() as folder:
        silence = os.path.join(folder, "silence.wav")
        import scipy.io.wavfile as wavfile
        wavfile.write(silence, 1000, np.zeros(2, dtype=np.float32))
        for record_id, netlist, node, summing, rate in OSCILLATORS:
            if only and record_id != only:
                continue
            with open(os.path.join(ROOT, "content", "records", "circuits_" + record_id.replace("-", "_") + ".json")) as f:
                record = json.load(f)
            (record if netlist == "main" else record["control"])["output"] = node
            path = os.path.join(folder, "record.json")
            with open(path, "w") as f:
                json.dump(record, f)
            for knob in KNOBS:
                deck = os.path.join(folder, "deck.cir")
                controls = f"{knob},0.5,0.5,0.5,0.5,1"
                run = subprocess.run([tool, path, "--netlist", netlist, "--rate", str(rate), "--controls", controls,
                                      "--in", silence, "--spice", deck, "--out", os.path.join(folder, "o.wav")],
                                     capture_output=True, text=True, cwd=folder)
                if run.returncode != 0:
                    sys.exit(f"circuit-run failed: {run.stderr}")
                with open(deck) as f:
                    text = f.read()
                text = re.sub(r" PWL\([^)]*\)", "", text)
                # A 1 MHz pole on each op-amp without one: ngspice finds no path through the switching edge of
                # an algebraic regenerative loop (the Schmitt trigger); at 25 Hz and below it moves no period by
                # more than 1e-4.
                for name, n in re.findall(r"^RO(\S+) (\S+) 0 ", text, re.M):
                    if not re.search(rf"^CO{re.escape(name)} ", text, re.M):
                        text = text.replace(f"RO{name} {n} 0 ", f"CO{name} {n} 0 {POLE_FARADS:.6g}\nRO{name} {n} 0 ", 1)
                step = 1.0 / rate
                # The slowest setting needs three whole periods after its start; the faster ones need steps of
                # 10 us at most, or ngspice's edges cost it a few percent of a 12 Hz period.
                seconds, largest = (SECONDS, step) if knob == 0.0 else (8.0, 1e-5)
                text = re.sub(r"tran \S+ \S+ 0 \S+", f"tran {step:.12g} {seconds} 0 {largest:.12g}", text)
                text = text.replace(".control", f"IKICK 0 {summing} PWL(0 0 1e-4 1e-6 1e-3 1e-6 1.1e-3 0)\n.control", 1)
                with open(deck, "w") as f:
                    f.write(text)
                spice = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True, cwd=folder)
                data = np.loadtxt(os.path.join(folder, "out.txt"))
                hz = frequency(data[:, 0], data[:, 1], seconds / 4)
                if hz is None:
                    sys.exit(f"{record_id} {netlist} at {knob}: ngspice did not oscillate\n{spice.stderr[-2000:]}")
                print(f"{record_id} {netlist} speed {knob}: {hz:.5g} Hz")
                results.append({"id": record_id, "netlist": netlist, "node": node, "rate": rate, "knob": knob,
                                "hz": round(hz, 6)})
    out = os.path.join(ROOT, "tests", "data", "circuit", "pedal_lfo_ngspice.json")
    with open(out, "w") as f:
        f.write(json.dumps({"generator": "tools/reference/circuit_pedals_ngspice_lfo.py", "oscillators": results},
                           indent=1) + "\n")


if __name__ == "__main__":
    main()
