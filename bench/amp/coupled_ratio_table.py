#!/usr/bin/env python3
"""The coupled power back end's cost against the classic one for every design-channel at Standard
(bench_amp play/<design>[/chN]/Standard/<backend>[/hot]), for one or two builds: the hot case by
default, the chord with --signal chord, both with --signal both (a row per design-channel and signal).

  coupled_ratio_table.py --mode callgrind BENCH_AMP [BENCH_AMP_AFTER]
      instructions per sample of AmpModule::process under callgrind (PELLARO_BENCH_BLOCKS blocks)
  coupled_ratio_table.py --mode time BENCH_AMP [BENCH_AMP_AFTER]
      x_realtime, the best of --repeats runs, the two builds alternating, each run pinned to one core

Prints one row per design-channel and signal, sorted by the (last) build's ratio coupled / legacy, worst first.
Runs --jobs processes at once, each on its own core of --cores.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

BLOCK = 128


def list_cases(binary, signals):
    # The names end in /min_time:... or /iterations:...; a case is the design-channel and, for the
    # hot signal, "/hot" after the back end's name.
    out = subprocess.run([binary, "--benchmark_list_tests", "--benchmark_filter=^play/.*/Standard/coupled/"],
                         capture_output=True, text=True, check=True).stdout
    cases = []
    for line in out.split():
        match = re.match(r"^play/(.*)/Standard/coupled/(hot/)?[^/]*$", line)
        if match and ("hot" if match.group(2) else "chord") in signals:
            cases.append((match.group(1), "/hot" if match.group(2) else ""))
    return cases


def name(case):
    return case[0] + (case[1] or "/chord")


def selector(case, backend):
    return f"^play/{case[0]}/Standard/{backend}{case[1]}/[^/]*$"


class Cores:
    def __init__(self, cores):
        self.free = list(cores)
        self.lock = threading.Lock()
        self.ready = threading.Semaphore(len(self.free))

    def __enter__(self):
        self.ready.acquire()
        with self.lock:
            self.core = self.free.pop()
        return self.core

    def __exit__(self, *args):
        with self.lock:
            self.free.append(self.core)
        self.ready.release()


def callgrind(binary, case, backend, blocks, cores):
    with tempfile.NamedTemporaryFile(suffix=".cg") as out, cores as core:
        env = dict(os.environ, PELLARO_BENCH_BLOCKS=str(blocks))
        subprocess.run(["taskset", "-c", str(core), "valgrind", "--tool=callgrind", "--dump-instr=no",
                        "--callgrind-out-file=" + out.name, "--toggle-collect=talvik::ampsim::AmpModule::process*",
                        binary, "--benchmark_filter=" + selector(case, backend)],
                       env=env, capture_output=True, check=True)
        text = open(out.name).read()
    total = int(re.search(r"^(?:summary|totals): (\d+)", text, re.M).group(1))
    return total / (blocks * BLOCK)


def timed(binary, case, cores):
    with cores as core:
        out = subprocess.run(["taskset", "-c", str(core), binary,
                              "--benchmark_filter=" + selector(case, "(legacy|coupled)"),
                              "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        figures["coupled" if "/coupled/" in b["name"] else "legacy"] = b["x_realtime"]
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["callgrind", "time"], default="callgrind")
    parser.add_argument("--blocks", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--cores", default="2-7")
    parser.add_argument("--signal", choices=["hot", "chord", "both"], default="hot")
    parser.add_argument("--only", default="", help="a regular expression over the design-channels")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()

    first, last = (int(x) for x in args.cores.split("-"))
    cores = Cores(range(first, last + 1)[: args.jobs])
    signals = ("hot", "chord") if args.signal == "both" else (args.signal,)
    cases = [c for c in list_cases(args.builds[0], signals) if re.search(args.only, c[0])]
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    rows = {}

    if args.mode == "callgrind":
        jobs = {(case, b, backend): pool.submit(callgrind, binary, case, backend, args.blocks, cores)
                for case in cases for b, binary in enumerate(args.builds) for backend in ("legacy", "coupled")}
        for case in cases:
            rows[case] = [(jobs[(case, b, "legacy")].result(), jobs[(case, b, "coupled")].result())
                          for b in range(len(args.builds))]
        unit = "instr/sample"
    else:
        # The builds alternate within each repeat; a case's best run is its least time (most x_realtime).
        best = {(case, b): {} for case in cases for b in range(len(args.builds))}
        for _ in range(args.repeats):
            jobs = {}
            for case in cases:
                for b, binary in enumerate(args.builds):
                    jobs[(case, b)] = pool.submit(timed, binary, case, cores)
            for key, job in jobs.items():
                for backend, x in job.result().items():
                    best[key][backend] = max(best[key].get(backend, 0.0), x)
        for case in cases:
            # As time per sample, so that the ratio reads the same way as the instruction counts'.
            rows[case] = [(1.0 / best[(case, b)]["legacy"], 1.0 / best[(case, b)]["coupled"])
                          for b in range(len(args.builds))]
        unit = "x_realtime"

    def shown(value):
        return f"{value:10.0f}" if args.mode == "callgrind" else f"{1.0 / value:10.1f}"

    header = f"{'design-channel':34}"
    for b in range(len(args.builds)):
        header += f" {'legacy':>10} {'coupled':>10} {'ratio':>6}"
    print(f"# {unit}; builds: " + ", ".join(args.builds))
    print(header)
    order = sorted(cases, key=lambda c: -rows[c][-1][1] / rows[c][-1][0])
    within = [0] * len(args.builds)
    for case in order:
        line = f"{name(case):34}"
        for b, (legacy, coupled) in enumerate(rows[case]):
            ratio = coupled / legacy
            within[b] += ratio <= 2.0
            line += f" {shown(legacy)} {shown(coupled)} {ratio:6.2f}"
        print(line)
    print("within 2x: " + ", ".join(f"{w} of {len(cases)}" for w in within))


if __name__ == "__main__":
    sys.exit(main())
