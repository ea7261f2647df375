#!/usr/bin/env python3
"""Checks that the rig's rooms (the folders under ampsim/) depend on each other one way only.

Reads the #include lines of every source under ampsim/ and fails, naming each offending line,
where a room reaches one it must not:
  - module/ includes no other room;
  - the device rooms (amp, cab, effects, pedals, builders, schematic) include nothing of rig/,
    views/ or art/;
  - art/ includes nothing of views/ or rig/;
  - nothing outside views/ includes views/, except the processor's one include of the editor;
  - no two rooms include each other, directly or through others.
Usage: scripts/check-layout.py [ROOT]   (ROOT defaults to the repository holding this script)
"""
import pathlib
import re
import sys

DEVICE_ROOMS = {"amp", "cab", "effects", "pedals", "builders", "schematic"}
FORBIDDEN = {
    "module": None,  # None: every other room
    "art": {"views", "rig"},
    **{room: {"rig", "views", "art"} for room in DEVICE_ROOMS},
}
# The processor creates its editor: the one include that runs from below up into the views.
SANCTIONED = {("ampsim/rig/AmpSimProcessor.cpp", "ampsim/views/AmpSimEditor.h")}
INCLUDE = re.compile(r'^\s*#\s*include\s*"ampsim/([A-Za-z0-9_]+)/[^"]*"')


def room_of(relative):
    parts = pathlib.PurePosixPath(relative).parts
    return parts[1] if len(parts) > 2 and parts[0] == "ampsim" else None


def read_edges(root):
    """(from room, to room, file, line number, included path) for every include between rooms."""
    edges = []
    for path in sorted((root / "ampsim").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(root).as_posix()
        source = room_of(relative)
        if source is None:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) == source:
                continue
            included = line.split('"')[1]
            edges.append((source, match.group(1), relative, number, included))
    return edges


def find_cycle(graph):
    """One circle of rooms as a list, or None."""
    state = {}

    def visit(room, trail):
        state[room] = "open"
        for other in sorted(graph.get(room, ())):
            if state.get(other) == "open":
                return trail[trail.index(other):] + [other]
            if other not in state:
                found = visit(other, trail + [other])
                if found:
                    return found
        state[room] = "done"
        return None

    for room in sorted(graph):
        if room not in state:
            found = visit(room, [room])
            if found:
                return found
    return None


def check(root):
    problems = []
    graph = {}
    for source, target, relative, number, included in read_edges(root):
        if (relative, included) in SANCTIONED:
            continue
        forbidden = FORBIDDEN.get(source, set())
        if forbidden is None or target in forbidden or (target == "views" and source != "views"):
            problems.append(f"{relative}:{number}: {source}/ must not include {included}")
        graph.setdefault(source, set()).add(target)
    cycle = find_cycle(graph)
    if cycle:
        problems.append("rooms include each other: " + " -> ".join(cycle))
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layout: {len(problems)} include(s) run the wrong way", file=sys.stderr)
        return 1
    print("check-layout: every room's includes run one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
