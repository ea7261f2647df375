"""Starts an ngspice deck written by circuit-run from the solver's operating point.

From a cold start ngspice's behavioural exponentials can wander off (the compressors' bias pins); seeded with the
solver's node voltages (.nodeset) it confirms or corrects them instead.
"""

import re


def seed_deck(deck, op_stdout):
    """Adds a .nodeset for every node of `deck` that `circuit-run --op` printed in `op_stdout`."""
    volts = {int(m.group(1)): float(m.group(2)) for m in re.finditer(r"node (\d+): (\S+) V", op_stdout)}
    with open(deck) as f:
        text = f.read()
    used = set(int(n) for pair in re.findall(r"^[A-Za-z]\S* (\d+) (\d+)", text, re.M) for n in pair)
    nodeset = "".join(f".nodeset v({n})={v:.12g}\n" for n, v in volts.items() if n in used and n > 0)
    with open(deck, "w") as f:
        f.write(text.replace(".control", nodeset + ".control", 1))
