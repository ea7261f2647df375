#!/bin/sh
# Renders every built-in circuit pedal at three knob settings through pellaro-render, for listening.
#
#   tools/pedal-listening/render-pedals.sh [BUILD_DIR] [OUT_DIR] [DI.wav]
#
# Each render plays a saved state whose routing is input -> pedal -> output, so no amp or cabinet
# colours the pedal. Every knob of the pedal's family stands at 2, 5 and 8 in turn, the guitar volume
# at 10. Without a DI recording a short plucked phrase is made with sox. Files are named after the
# record and the knob setting: round-fuzz_knobs5.wav ...
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-"$root/build"}
out=${2:-"$PWD/pedal-renders"}
renderer="$build/tools/pellaro-render/pellaro-render"

[ -x "$renderer" ] || { echo "no renderer at $renderer (build the pellaro-render target)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

di=${3:-}
if [ -z "$di" ]; then
    command -v sox >/dev/null || { echo "sox is needed to make the test phrase" >&2; exit 1; }
    di="$out/phrase-di.wav"
    sox -n -r 48000 -b 24 -c 1 "$out/chord.wav" synth 2.0 pluck E2 pluck B2 pluck E3 gain -12 fade 0 2.0 0.3
    sox -n -r 48000 -b 24 -c 1 "$out/open.wav" synth 1.5 pluck G3 gain -6 fade 0 1.5 0.3
    sox -n -r 48000 -b 24 -c 1 "$out/run.wav" synth 0.25 pluck E4 gain -6 : synth 0.25 pluck G4 gain -6 \
        : synth 0.25 pluck A4 gain -6 : synth 0.75 pluck B4 gain -6 fade 0 0.75 0.3
    # Peaks at -10 dBFS, about 0.3 V at the rig's 1 V full scale: a humbucker played firmly.
    sox "$out/chord.wav" "$out/open.wav" "$out/run.wav" "$di" norm -10
    rm -f "$out/chord.wav" "$out/open.wav" "$out/run.wav"
fi

# Record id, module kind, model index within the family (the family lists its records in index
# order), and the family's knob parameters.
/usr/bin/python3 - "$root" > "$out/pedals.txt" <<'PY'
import json, os, sys
root = sys.argv[1]
kinds = {"drive": ("overdrive", "drive tone level bass"), "distortion": ("distortion", "distortion filter level"),
         "fuzz": ("fuzz", "fuzz volume"), "muff": ("muff", "sustain tone volume"),
         "phaser": ("vintage-phaser", "speed bias color level"), "tremolo": ("tremolo", "rate depth level"),
         "comp": ("vintage-comp", "sustain level"), "chorus": ("vintage-chorus", "rate depth mix"),
         "flanger": ("vintage-flanger", "speed manual depth resonance"),
         "delay": ("vintage-delay", "time feedback level"), "octave": ("vintage-octave", "direct oct1 oct2"),
         "vibe": ("vintage-vibe", "rate intensity voice throb level")}
records = os.path.join(root, "content", "records")
seen = {}
for rid in json.load(open(os.path.join(records, "circuits_index.json"))):
    family = json.load(open(os.path.join(records, "circuits_" + rid.replace("-", "_") + ".json")))["family"]
    kind, knobs = kinds[family]
    print(rid, kind, seen.get(kind, 0), knobs.replace(" ", ","))
    seen[kind] = seen.get(kind, 0) + 1
PY

while read -r id kind model knobs; do
    state="$out/$id.state.xml"
    cat > "$state" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Parameters routing='{"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, {"id": "n2", "type": "fx:$kind", "parameters": {"instance": 0}}, {"id": "n3", "type": "output"}], "edges": [{"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"}, {"from": "n2", "fromPort": "out", "to": "n3", "toPort": "in"}]}'/>
XML
    for knob in 2 5 8; do
        sets="--set $kind.model=$model --set $kind.guitar=10"
        for name in $(echo "$knobs" | tr ',' ' '); do
            sets="$sets --set $kind.$name=$knob"
        done
        # shellcheck disable=SC2086
        "$renderer" "$di" "$out/${id}_knobs${knob}.wav" --state "$state" $sets | sed "s|^|${id} knobs ${knob}: |"
    done
done < "$out/pedals.txt"
rm -f "$out/pedals.txt"
