#!/usr/bin/python3
"""Compares the operating point of every netlist of the built-in circuit pedal records with ngspice.

For each record id of content/records/circuits_index.json and each netlist it has (main behind the guitar
stage, control, send, post, mixer, detector, voice), circuit-run prints the solver's operating point and
writes the same netlist as an ngspice deck (tools/circuit-run/SpiceDeck.cpp: junction models with
Vt = 0.025852 V, level 1 JFETs, op-amp macro models, behavioural OTA, rail clamp and leakage sources). ngspice
runs its .op on the deck, and every node voltage must agree within 1e-4 relative (1 uV absolute near 0 V).
ngspice starts its Newton iteration from the solver's node voltages (.nodeset): it then confirms that they
solve the same equations instead of wandering off where its behavioural exponentials lack junction limiting
(the OTA bias pins did so from a cold start). Only the netlist's own nodes are compared; the solver's extra
op-amp nodes have other names in the deck.

Externally biased transconductance amplifiers carry no bias in both (the deck writes them without a bias
current and circuit-run's --bias defaults to 0). Netlists that start from power-on (a capacitor with an
initial value, or none found) have no operating point of the solver's to compare and are listed as
skipped; no record starts so today, its oscillators included.

Run: /usr/bin/python3 tools/reference/circuit_pedals_ngspice_op.py [BUILD_DIR] [ID ...]
     (needs ngspice and the circuit-run tool built in BUILD_DIR, default ./build; exit status 1 on a mismatch)
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NETLISTS = ["main", "control", "send", "post", "mixer", "detector", "voice"]
RATE = 48000
CONTROLS = "0.3,0.7,0.5,0.2,0.8,1"
RELATIVE = 1e-4
ABSOLUTE = 1e-6


def netlists_of(record):
    names = ["main"]
    if isinstance(record.get("control"), dict):
        names.append("control")
    delay = record.get("delay")
    if isinstance(delay, dict):
        names += ["send"] + (["post"] if isinstance(delay.get("post"), dict) else []) + ["mixer"]
    if isinstance(record.get("divider"), dict):
        names += ["detector", "voice"]
    return names


def write_silence(path):
    # Two samples are enough: the transient the deck carries is not used here.
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<hh", 0, 0))


def node_count(record, netlist):
    if netlist == "main":
        return int(record.get("nodes", 2)) + 3  # the guitar stage's three nodes
    section = {"control": record.get("control"), "detector": (record.get("divider") or {}).get("detector"),
               "voice": (record.get("divider") or {}).get("voice")}.get(netlist)
    if section is None:
        section = record["delay"][netlist]
    return int(section.get("nodes", 2))


def compare(tool, record, netlist, folder, silence):
    record_id = record["id"]
    deck = os.path.join(folder, f"{record_id}_{netlist}.cir")
    run = subprocess.run([tool, record_id, "--netlist", netlist, "--rate", str(RATE), "--controls", CONTROLS,
                          "--op", "--in", silence, "--spice", deck], capture_output=True, text=True, cwd=folder)
    if run.returncode != 0:
        return f"circuit-run failed: {run.stderr.strip()}", 0
    if "starts from power-on" in run.stdout:
        return None, -1
    nodes = node_count(record, netlist)
    solver = {int(m.group(1)): float(m.group(2)) for m in re.finditer(r"node (\d+): (\S+) V", run.stdout)}
    solver = {node: volts for node, volts in solver.items() if node < nodes}
    with open(deck) as f:
        text = f.read()
    # Node numbers as they stand in the element lines (values that look like small integers only add a
    # harmless nodeset of an unused node).
    used = set(int(n) for n in re.findall(r"(?<![\w#])(\d+)(?![\w.#])", text.split(".model")[0].split("\n", 2)[2]))
    nodeset = "".join(f".nodeset v({n})={v:.12g}\n" for n, v in solver.items() if n in used)
    with open(deck, "w") as f:
        f.write(text.replace(".control", nodeset + ".control", 1))

    spice = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True, cwd=folder)
    reference = {int(m.group(1)): float(m.group(2))
                 for m in re.finditer(r"\bv\((\d+)\) = ([-+0-9.eE]+)", spice.stdout)}
    worst = 0.0
    for node, volts in solver.items():
        if node not in reference:
            # A node no element touches: the deck has no such node, the solver holds it at 0 V.
            if abs(volts) > ABSOLUTE:
                return f"node {node} missing from ngspice's output", 0
            continue
        allowed = RELATIVE * abs(reference[node]) + ABSOLUTE
        error = abs(volts - reference[node])
        if error > allowed:
            return f"node {node}: solver {volts:.9g} V, ngspice {reference[node]:.9g} V", 0
        worst = max(worst, error / allowed)
    return None, worst


def main():
    args = sys.argv[1:]
    build = args.pop(0) if args and os.path.isdir(args[0]) else os.path.join(ROOT, "build")
    tool = os.path.join(build, "tools", "circuit-run", "circuit-run")
    with open(os.path.join(ROOT, "content", "records", "circuits_index.json")) as f:
        ids = args or json.load(f)

    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        silence = os.path.join(folder, "silence.wav")
        write_silence(silence)
        for record_id in ids:
            path = os.path.join(ROOT, "content", "records", "circuits_" + record_id.replace("-", "_") + ".json")
            if not os.path.exists(path):
                print(f"{record_id}: no record")
                failures += 1
                continue
            with open(path) as f:
                record = json.load(f)
            for netlist in netlists_of(record):
                message, worst = compare(tool, record, netlist, folder, silence)
                if message:
                    failures += 1
                    print(f"{record_id} {netlist}: FAIL {message}")
                elif worst < 0:
                    print(f"{record_id} {netlist}: skipped, starts from power-on")
                else:
                    print(f"{record_id} {netlist}: ok, largest difference {worst:.2f} of the tolerance")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
