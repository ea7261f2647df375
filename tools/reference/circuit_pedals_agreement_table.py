#!/usr/bin/python3
"""Prints the agreement of the circuit pedal records with ngspice as one table, for two builds side by side.

For every record of content/records/circuits_index.json and every netlist that takes the guitar (main, and
send, post and mixer of the delay records; the main netlists with an oscillator of their own as well, whose
oscillator starts from the same operating point in both), three inputs at 4 x 44.1 kHz:
  - a 1 kHz sine of 0.1 V and one of 1 V peak, 10 ms;
  - a band-limited plucked phrase: three plucked strings (82, 110 and 147 Hz, 10 ms apart, 0.5 V peak
    together), made at 44.1 kHz and upsampled 4x by a Kaiser-windowed polyphase filter, 30 ms.
Each build's circuit-run solves the netlist and writes it as an ngspice deck (its own, so that each core is
judged on the netlists and deck writer it was built with); ngspice runs the deck from the solver's operating
point (.nodeset, as in circuit_pedals_ngspice_transient.py) with the sample step as its largest step.
Columns per build: the rms error and the worst isolated sample, both in % of ngspice's swing. A sample
within one sample of a switching edge (a step of ngspice's output between two samples larger than a quarter of
its swing) is not isolated: an edge that falls inside a sample moves that sample by up to the whole swing.
Limits: rms 1 %, worst isolated sample 5 %; a figure past its limit is marked with "!". Where ngspice stops
with a time step too small, the samples before that instant are compared and the row names it.

Externally biased transconductance amplifiers (phase-stone's swept cells, pink-delay's gain cells) get
--bias 20 uA in the solver and, where the build's deck writer carries it, as a current source in the deck.

Run: /usr/bin/python3 tools/reference/circuit_pedals_agreement_table.py [--old BUILD_DIR] [--new BUILD_DIR]
         [--jobs N] [ID ...]
     (needs ngspice and circuit-run built in each BUILD_DIR; defaults: --new ./build, no old column)
"""

import json
import os
import re
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np
import scipy.io.wavfile as wavfile
from scipy import signal

from ngspice_nodeset import seed_deck

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BASE = 44100
RATE = 4 * BASE
CONTROLS = "0.3,0.7,0.5,0.2,0.8,1"
BIAS = "2e-5"
RMS_LIMIT = 0.01
SAMPLE_LIMIT = 0.05
# A netlist whose output rests on a rail for this input (a post filter's follower, fed about 0 V instead of the
# chip's 4.5 V) has no swing to measure against.
MIN_SWING = 1e-3


def netlists_of(record):
    names = ["main"]
    delay = record.get("delay")
    if isinstance(delay, dict):
        names += ["send"] + (["post"] if isinstance(delay.get("post"), dict) else []) + ["mixer"]
    return names


def sine(amplitude):
    count = int(round(0.01 * RATE))
    return amplitude * np.sin(2 * np.pi * 1000.0 * np.arange(count) / RATE)


def phrase():
    count = int(round(0.03 * BASE))
    x = np.zeros(count)
    for start, f0 in ((0.0, 82.41), (0.01, 110.0), (0.02, 146.83)):
        t = np.arange(count) / BASE - start
        note = np.zeros(count)
        for k in range(1, 200):
            if k * f0 > 0.45 * BASE:
                break
            note += np.sin(k * np.pi * 0.2) / k ** 2 * np.sin(2 * np.pi * k * f0 * t) * np.exp(-t * (3.0 + 0.002 * k * f0))
        note[t < 0.0] = 0.0
        x += note
    x *= 0.5 / np.max(np.abs(x))
    return signal.resample_poly(x, 4, 1, window=("kaiser", 8.0))


INPUTS = {"0.1 V": lambda: sine(0.1), "1 V": lambda: sine(1.0), "phrase": phrase}


def compare(job):
    """One netlist, one input, one build: (rms, worst isolated sample) in parts of the swing, or None."""
    build, record_id, netlist, name = job
    tool = os.path.join(build, "tools", "circuit-run", "circuit-run")
    x = INPUTS[name]()
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "in.wav")
        wavfile.write(wav, RATE, x.astype(np.float32))
        deck = os.path.join(folder, "deck.cir")
        out = os.path.join(folder, "out.wav")
        common = [tool, record_id, "--netlist", netlist, "--rate", str(RATE), "--controls", CONTROLS, "--bias", BIAS]
        run = subprocess.run(common + ["--in", wav, "--out", out, "--spice", deck], capture_output=True, text=True,
                             cwd=folder)
        if run.returncode != 0:
            return None
        op = subprocess.run(common + ["--op", "--in", wav], capture_output=True, text=True, cwd=folder)
        seed_deck(deck, op.stdout)
        spice = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True, cwd=folder)
        try:
            data = np.loadtxt(os.path.join(folder, "out.txt"))
        except OSError:
            return None
        # Where ngspice gives up ("timestep too small": a junction without capacitance switching the pickup's
        # inductance off), its output is compared up to that instant, and the row says so.
        stopped = re.search(r"Timestep too small; time = (\S+),", spice.stdout + spice.stderr)
        length = len(x)
        if stopped:
            length = min(length, int(float(stopped.group(1)) * RATE))
        if length < 2:
            return None
        reference = data[:length, 1]
        solver = wavfile.read(out)[1].astype(float)[: len(reference)]
    swing = float(reference.max() - reference.min())
    if not swing > MIN_SWING:
        return "no swing"
    error = np.abs(solver - reference)
    near = np.zeros(len(reference), dtype=bool)
    for n in np.nonzero(np.abs(np.diff(reference)) > 0.25 * swing)[0] + 1:
        near[max(n - 2, 0) : n + 2] = True
    isolated = error[~near]
    return (float(np.sqrt(np.mean(error ** 2)) / swing), float(isolated.max() / swing) if isolated.size else 0.0,
            1000.0 * length / RATE if stopped else None)


def cell(result):
    if result is None or isinstance(result, str):
        return (result or "failed",) * 2
    rms, worst, stopped = result
    note = f" (ngspice stopped at {stopped:.1f} ms)" if stopped is not None else ""
    return (f"{100 * rms:.3f}{' !' if rms > RMS_LIMIT else ''}",
            f"{100 * worst:.3f}{' !' if worst > SAMPLE_LIMIT else ''}{note}")


def main():
    args = sys.argv[1:]
    builds = {"new": os.path.join(ROOT, "build")}
    jobs = 4
    ids = []
    while args:
        arg = args.pop(0)
        if arg in ("--old", "--new"):
            builds[arg[2:]] = os.path.abspath(args.pop(0))
        elif arg == "--jobs":
            jobs = int(args.pop(0))
        else:
            ids.append(arg)
    order = [b for b in ("old", "new") if b in builds]
    with open(os.path.join(ROOT, "content", "records", "circuits_index.json")) as f:
        ids = ids or json.load(f)
    rows = []
    for record_id in ids:
        with open(os.path.join(ROOT, "content", "records", "circuits_" + record_id.replace("-", "_") + ".json")) as f:
            record = json.load(f)
        rows += [(record_id, netlist, name) for netlist in netlists_of(record) for name in INPUTS]
    work = [(builds[b],) + row for row in rows for b in order]
    with Pool(jobs) as pool:
        results = pool.map(compare, work)
    found = dict(zip(work, results))
    header = "| record | netlist | input | " + " | ".join(f"{b} rms % | {b} worst % " for b in order) + "|"
    print(header)
    print("|" + "---|" * (3 + 2 * len(order)))
    failing = {b: 0 for b in order}
    for row in rows:
        cells = []
        for b in order:
            result = found[(builds[b],) + row]
            cells += cell(result)
            if result is None or (not isinstance(result, str) and (result[0] > RMS_LIMIT or result[1] > SAMPLE_LIMIT)):
                failing[b] += 1
        print(f"| {row[0]} | {row[1]} | {row[2]} | " + " | ".join(cells) + " |")
    print()
    for b in order:
        print(f"{b} ({builds[b]}): {failing[b]} of {len(rows)} cases past a limit or failed (no swing: not counted)")


if __name__ == "__main__":
    main()
