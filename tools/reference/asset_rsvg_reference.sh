#!/bin/sh
# rsvg's renders of a few stored picture texts, the reference for what JUCE must draw after the
# tree is adapted for it (radial radii, cusped springs, dashed circles).
# Usage: tools/reference/asset_rsvg_reference.sh   (needs librsvg2-bin)
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
golden="$root/tests/data/golden/art"
out="$root/tests/data/art/rsvg"
mkdir -p "$out"
for name in knob_pointer-cream footswitch_chrome-up node-icon_fx_reverb-spring \
    node-icon_fx_allpass; do
    rsvg-convert -o "$out/$name.png" "$golden/$name.svg"
done
