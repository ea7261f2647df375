#!/bin/sh
# Renders every built-in amp design at three gain settings through pellaro-render, for listening.
#
#   tools/amp-listening/render-amps.sh [BUILD_DIR] [OUT_DIR] [DI.wav]
#
# Without a DI recording it synthesises a short plucked phrase with sox (low E power chord,
# open G, a high E run). Files are named after the design and the gain: tweed-59_gain2.wav ...
# The amp must be in the processor's chain (first amp, id "amp").
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-"$root/build"}
out=${2:-"$PWD/amp-renders"}
renderer="$build/tools/pellaro-render/pellaro-render"
index="$root/content/records/amps_index.json"

[ -x "$renderer" ] || { echo "no renderer at $renderer (build the pellaro-render target)" >&2; exit 1; }
mkdir -p "$out"

di=${3:-}
if [ -z "$di" ]; then
    command -v sox >/dev/null || { echo "sox is needed to make the test phrase" >&2; exit 1; }
    di="$out/phrase-di.wav"
    sox -n -r 48000 -b 24 -c 1 "$out/chord.wav" synth 2.0 pluck E2 pluck B2 pluck E3 gain -12 fade 0 2.0 0.3
    sox -n -r 48000 -b 24 -c 1 "$out/open.wav" synth 1.5 pluck G3 gain -6 fade 0 1.5 0.3
    sox -n -r 48000 -b 24 -c 1 "$out/run.wav" synth 0.25 pluck E4 gain -6 : synth 0.25 pluck G4 gain -6 \
        : synth 0.25 pluck A4 gain -6 : synth 0.75 pluck B4 gain -6 fade 0 0.75 0.3
    # Peaks at -10 dBFS, about 0.3 V at the amp's 1 V full scale: a humbucker played firmly.
    sox "$out/chord.wav" "$out/open.wav" "$out/run.wav" "$di" norm -10
    rm -f "$out/chord.wav" "$out/open.wav" "$out/run.wav"
fi

# The model choice lists the designs in index order.
model=0
for id in $(/usr/bin/python3 -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1]))))' "$index"); do
    for gain in 2 5 8; do
        "$renderer" "$di" "$out/${id}_gain${gain}.wav" --set amp.model=$model --set amp.gain=$gain \
            --set amp.master=5 | sed "s|^|${id} gain ${gain}: |"
    done
    model=$((model + 1))
done
