#!/usr/bin/python3
"""ngspice transients of the built-in circuit pedal netlists, for a sample-by-sample check of the solver.

Every main netlist without an oscillator in it (behind the guitar stage) and every delay-path netlist (send,
post, mixer) gets a 1 kHz sine of 0.1 V and of 1 V peak on its first input at 4 x 44.1 kHz, starting at its
operating point. circuit-run writes the netlist as an ngspice deck (tools/circuit-run/SpiceDeck.cpp) with the
sine as a piecewise-linear source; ngspice's output, linearised onto the same sample instants, is stored in
tests/data/circuit/pedal_transients_ngspice.json together with the solver's own peak error, for
BundledCircuitsContent.TransientsAgreeWithNgspice to compare against without ngspice. The controls are those
of the operating-point check (0.3, 0.7, 0.5, 0.2, 0.8 and the guitar's volume at 1); externally biased
transconductance amplifiers (phase-stone's swept cells, pink-delay's gain cells) carry 20 uA in both: the
solver's through circuit-run's --bias, the deck's as a current source.

Run: /usr/bin/python3 tools/reference/circuit_pedals_ngspice_transient.py [BUILD_DIR] [--factors 2,4] [ID ...]
     (needs ngspice and circuit-run built in BUILD_DIR, default ./build)

--factors also runs the solver at those multiples of the rate and prints its peak error on the same instants:
an error that falls with the step is the solver's discretisation (first order: halves per doubling; the
trapezoidal rule: quarters), one that stays is a difference between the models.
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io.wavfile as wavfile

from ngspice_nodeset import seed_deck

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RATE = 4 * 44100
HZ = 1000.0
SECONDS = 0.01
AMPLITUDES = [0.1, 1.0]
CONTROLS = "0.3,0.7,0.5,0.2,0.8,1"
BIAS = 2e-5
# Main netlists with their own oscillator: their output never settles into a periodic answer to the sine.
WITH_LFO = {"phase-block", "phase-script", "opto-tremolo", "deep-vibe"}


def netlists_of(record):
    names = [] if record["id"] in WITH_LFO else ["main"]
    delay = record.get("delay")
    if isinstance(delay, dict):
        names += ["send"] + (["post"] if isinstance(delay.get("post"), dict) else []) + ["mixer"]
    return names


def main():
    args = sys.argv[1:]
    build = args.pop(0) if args and os.path.isdir(args[0]) else os.path.join(ROOT, "build")
    factors = []
    if args and args[0] == "--factors":
        args.pop(0)
        factors = [int(k) for k in args.pop(0).split(",")]
    tool = os.path.join(build, "tools", "circuit-run", "circuit-run")
    with open(os.path.join(ROOT, "content", "records", "circuits_index.json")) as f:
        ids = args or json.load(f)
    cases = []
    failed = []
    worst = 0.0
    with tempfile.TemporaryDirectory() as folder:
        count = int(round(SECONDS * RATE))
        for record_id in ids:
            with open(os.path.join(ROOT, "content", "records", "circuits_" + record_id.replace("-", "_") + ".json")) as f:
                record = json.load(f)
            for netlist in netlists_of(record):
                for amplitude in AMPLITUDES:
                    sine = amplitude * np.sin(2 * np.pi * HZ * np.arange(count) / RATE)
                    wav = os.path.join(folder, "in.wav")
                    wavfile.write(wav, RATE, sine.astype(np.float32))
                    deck = os.path.join(folder, "deck.cir")
                    out = os.path.join(folder, "out.wav")
                    run = subprocess.run([tool, record_id, "--netlist", netlist, "--rate", str(RATE), "--controls",
                                          CONTROLS, "--bias", str(BIAS), "--in", wav, "--out", out, "--spice", deck, "--stats"],
                                         capture_output=True, text=True, cwd=folder)
                    if run.returncode != 0:
                        sys.exit(f"{record_id} {netlist}: circuit-run failed: {run.stderr}")
                    # ngspice starts from the solver's operating point, as in circuit_pedals_ngspice_op.py.
                    op = subprocess.run([tool, record_id, "--netlist", netlist, "--rate", str(RATE), "--controls",
                                         CONTROLS, "--bias", str(BIAS), "--op", "--in", wav], capture_output=True,
                                        text=True, cwd=folder)
                    seed_deck(deck, op.stdout)
                    spice = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True, cwd=folder)
                    try:
                        data = np.loadtxt(os.path.join(folder, "out.txt"))
                    except OSError:
                        print(f"{record_id} {netlist} {amplitude} V: ngspice failed")
                        failed.append(f"{record_id} {netlist} {amplitude}")
                        continue
                    os.remove(os.path.join(folder, "out.txt"))
                    reference = data[:count, 1]
                    solver = wavfile.read(out)[1].astype(float)[:count]
                    swing = float(reference.max() - reference.min())
                    error = float(np.max(np.abs(solver - reference)) / swing) if swing > 0 else float("inf")
                    worst = max(worst, error)
                    finer = []
                    for k in factors:
                        fine = amplitude * np.sin(2 * np.pi * HZ * np.arange(k * count) / (k * RATE))
                        wavfile.write(wav, k * RATE, fine.astype(np.float32))
                        subprocess.run([tool, record_id, "--netlist", netlist, "--rate", str(k * RATE), "--controls",
                                        CONTROLS, "--bias", str(BIAS), "--in", wav, "--out", out], capture_output=True,
                                        cwd=folder,
                                       check=True)
                        at = wavfile.read(out)[1].astype(float)[::k][:count]
                        finer.append(f"x{k} {100 * np.max(np.abs(at - reference)) / swing:.3f} %")
                    unconverged = [l for l in run.stdout.splitlines() if "unconverged" in l]
                    print(f"{record_id} {netlist} {amplitude} V: swing {swing:.4g} V, peak error {100 * error:.3f} % "
                          f"of it; {unconverged[0] if unconverged else ''}{'; ' + ', '.join(finer) if finer else ''}")
                    cases.append({"id": record_id, "netlist": netlist, "amplitude": amplitude,
                                  "spicePeakError": round(error, 6),
                                  "output": [float(f"{v:.7g}") for v in reference]})
    path = os.path.join(ROOT, "tests", "data", "circuit", "pedal_transients_ngspice.json")
    if not args and not factors:
        with open(path, "w") as f:
            f.write(json.dumps({"generator": "tools/reference/circuit_pedals_ngspice_transient.py", "rate": RATE,
                                "hz": HZ, "controls": [float(c) for c in CONTROLS.split(",")], "bias": BIAS,
                                "cases": cases})
                    + "\n")
    print(f"largest peak error {100 * worst:.3f} % of the swing; ngspice failed on: {failed}")


if __name__ == "__main__":
    main()
