#!/usr/bin/env python3
"""Instructions of every block of one rig_bench case, per module class and per solver event, from callgrind.

  rig_block_profile.py RIG_BENCH CASE [--blocks FIRST-LAST] [--passes N] [--dumps DIR] [--top K] [--cache]

Runs RIG_BENCH once under callgrind (one run, PELLARO_RIG_RUNS=1) collecting the blocks FIRST-LAST of CASE (numbered
as in the bench, from the change on), one profile per block (PELLARO_RIG_DUMP_EACH=1), and prints a row per block:
its instructions, those of each module class the plan runs (instances of one class add up) and those of the solver
events that make a block cost more than its neighbours (a fold followed across, samples taken in halves, the
fallback chain, start-table points solved, companion matrices rebuilt by a knob, operating-point searches, models
reset on the audio thread). Then the K blocks with the most instructions. Instruction counts do not move with the
load on a shared machine, so they tell a spike from noise where the bench's times cannot.

With --dumps DIR, reads the profiles a run left in DIR instead of running the bench.

With --cache, callgrind simulates the caches as well, and each row adds the block's first-level data misses and its
misses in the core's second level (data and instructions): a block that costs more time per instruction than its
neighbours, as the first one after a change does, shows there whether it waits on memory its neighbours find in the
caches. The simulated caches are one core's, shared by every thread of the bench, as when it runs pinned to one core,
with the core's own second level as the last: left to itself, callgrind takes the third level, shared by every core
(480 MB on the 8-core machine), where a change's build evicts nothing, and counted 91 misses in the four-pedal rig's
first block after an amp-model change against about 7,700 in the core's 2 MB second level (250 in the block after).
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

# Inclusive instructions of functions whose name contains the key.
EVENTS = {
    "folds": "NonlinearCircuit::solveAcrossFolds(",
    "halves": "NonlinearCircuit::solveInHalves(",
    "fallbacks": "NonlinearCircuit::solveByFallbacks(",
    "points": "StartTable::solvePoint<",
    "companions": "NonlinearCircuit::updateCompanions(",
    "search": "NonlinearCircuit::reset(",
    "modelReset": "CircuitPedalEngine::resetModel(",
    "lfo": "CircuitPedalEngine::steerGates(",
}
RUNNER = "PlanRunner::runSteps("
MODULE = re.compile(r"talvik::ampsim::(\w+)::(?:process|processBypassed|mix|pan)\(")


def parse(path):
    """Total instructions, and inclusive instructions per callee over the calls from other functions, and per
    module class over the calls from the plan runner."""
    names = {}
    caller = callee = None
    pending = False
    inclusive = {}
    modules = {}
    total = 0
    misses = {}
    events_named = []
    block = None

    def name(token):
        match = re.match(r"\((\d+)\)(?: (.*))?", token)
        if not match:
            return token
        if match.group(2):
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), "?")

    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("fn="):
                caller = name(line[3:].strip())
            elif line.startswith("cfn="):
                callee = name(line[4:].strip())
            elif line.startswith("calls="):
                pending = True
            elif pending:
                pending = False
                cost = int(line.split()[1])
                if callee != caller:
                    inclusive[callee] = inclusive.get(callee, 0) + cost
                if RUNNER in caller:
                    match = MODULE.search(callee)
                    if match:
                        modules[match.group(1)] = modules.get(match.group(1), 0) + cost
            elif line.startswith("events:"):
                events_named = line.split()[1:]
            elif line.startswith(("summary:", "totals:")):
                # Trailing zero counts are left out of the line.
                values = [int(v) for v in line.split()[1:]]
                counts = {e: values[k] if k < len(values) else 0 for k, e in enumerate(events_named)}
                total = counts.get("Ir", values[0])
                if "D1mr" in counts:
                    misses = {"D1miss": counts["D1mr"] + counts["D1mw"],
                              "L2miss": counts["ILmr"] + counts["DLmr"] + counts["DLmw"]}
            elif line.startswith("desc: Trigger:"):
                found = re.search(r"block (\d+)", line)
                block = int(found.group(1)) if found else None
    events = {key: sum(v for n, v in inclusive.items() if pattern in n) for key, pattern in EVENTS.items()}
    events.update(misses)
    return block, total, modules, events


def core_caches():
    """callgrind's options for this machine's first-level caches and its second level as the last one, from
    sysfs; none where it does not tell (callgrind then takes its own guess)."""
    options = []
    for level, kind, option in ((1, "Data", "--D1"), (1, "Instruction", "--I1"), (2, "Unified", "--LL")):
        for index in sorted(glob.glob("/sys/devices/system/cpu/cpu0/cache/index*")):
            try:
                def read(name):
                    with open(os.path.join(index, name)) as f:
                        return f.read().strip()

                if int(read("level")) != level or read("type") != kind:
                    continue
                size = read("size")
                size_bytes = int(size[:-1]) * 1024 if size.endswith("K") else int(size)
                options.append(f"{option}={size_bytes},{read('ways_of_associativity')},{read('coherency_line_size')}")
            except (OSError, ValueError):
                pass
    return options


def run_bench(bench, case, blocks, passes, folder, cache):
    env = dict(os.environ, PELLARO_RIG_RUNS="1", PELLARO_RIG_DUMP_EACH="1", PELLARO_RIG_COLLECT=blocks)
    if passes:
        env["PELLARO_RIG_PASSES"] = str(passes)
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--dump-instr=no", "--dump-line=no",
               f"--callgrind-out-file={folder}/callgrind.out", bench, f"--benchmark_filter=^{case}/iter"]
    if cache:
        command[2:2] = ["--cache-sim=yes"] + core_caches()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", nargs="?")
    parser.add_argument("case", nargs="?")
    parser.add_argument("--blocks", default="0-63")
    parser.add_argument("--passes", type=int, default=0)
    parser.add_argument("--dumps")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--cache", action="store_true")
    args = parser.parse_args()

    folder = args.dumps
    if folder is None:
        if not (args.bench and args.case):
            parser.error("RIG_BENCH and CASE, or --dumps")
        folder = tempfile.mkdtemp(prefix="rig-blocks-")
        run_bench(args.bench, args.case, args.blocks, args.passes, folder, args.cache)

    files = [f for f in glob.glob(os.path.join(folder, "callgrind.out*")) if re.search(r"\.\d+$", f)]
    rows = sorted((parse(f) for f in files), key=lambda row: row[0] if row[0] is not None else -1)
    rows = [row for row in rows if row[0] is not None]
    if not rows:
        sys.exit("no block profiles in " + folder)
    classes = sorted({c for _, _, modules, _ in rows for c in modules},
                     key=lambda c: -max(modules.get(c, 0) for _, _, modules, _ in rows))
    columns = list(rows[0][3])
    header = ["block", "total"] + classes + columns
    print(" ".join(f"{h:>12}" for h in header))
    for block, total, modules, events in rows:
        values = [block, total] + [modules.get(c, 0) for c in classes] + [events.get(k, 0) for k in columns]
        print(" ".join(f"{v:>12}" for v in values))
    print(f"\nthe {args.top} blocks with the most instructions")
    for block, total, modules, events in sorted(rows, key=lambda row: -row[1])[: args.top]:
        busy = ", ".join(f"{k} {v}" for k, v in events.items() if v > 0 and k in EVENTS)
        print(f"block {block}: {total} ({busy})")


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:  # the reader (head, less) had enough
        sys.stderr.close()
