#!/bin/sh
# Every built-in picture is a valid SVG text that an independent renderer (rsvg) draws like our
# own 2x render: same size, not blank, close in RMSE and in the share of strongly differing pixels.
# Radial gradients get a wider bound: JUCE spreads them with fewer steps near the rim.
# Usage: assets_test.sh PELLARO_GALLERY [KIND_WITHOUT_DRAWER...]
# With PELLARO_ASSET_REVIEW=FOLDER the gallery's contact sheet assets.png is kept there, with
# assets-rsvg.png beside it: rsvg's renders in the same order, on a chequerboard, for review.
set -u

# rsvg's render of each SVG named, beside it as NAME.rsvg.png; prints "NAME: rsvg-convert" when
# rsvg fails. For review also a thumbnail on a chequerboard.
if [ "$1" = "--render" ]; then
    shift
    for svg in "$@"; do
        name="$(basename "$svg" .svg)"
        dir="$(dirname "$svg")"
        ref="$dir/$name.rsvg.png"
        rsvg-convert -o "$ref" "$svg" || { echo "$name: rsvg-convert"; continue; }
        if [ -n "${PELLARO_ASSET_REVIEW:-}" ]; then
            convert "$ref" -thumbnail 208x136 "$dir/$name.thumb.png"
            convert -size "$(identify -format '%wx%h' "$dir/$name.thumb.png")" pattern:checkerboard \
                "$dir/$name.thumb.png" -composite "$dir/$name.thumb.png"
        fi
    done
    exit 0
fi

gallery="$1"
shift
undrawn="$*"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$gallery" "$out" --view assets > /dev/null || { echo "gallery failed"; exit 1; }
ls "$out"/assets/*.svg > "$out/svgs.txt"
# One xmllint for all; only when that finds a fault, one per file to name the pictures.
: > "$out/failed.txt"
if ! xargs xmllint --noout < "$out/svgs.txt" 2> /dev/null; then
    while read -r svg; do
        xmllint --noout "$svg" || echo "$(basename "$svg" .svg): xmllint"
    done < "$out/svgs.txt" >> "$out/failed.txt"
fi
xargs -n 8 -P "$(nproc)" "$0" --render < "$out/svgs.txt" >> "$out/failed.txt"
# Size, blankness and the distance to rsvg of all pictures in one process, as ImageMagick's
# flatten and compare measure them.
# shellcheck disable=SC2086 # one word per kind without a drawer
/usr/bin/python3 "$(dirname "$0")/assets_compare.py" "$out/assets" "$out/failed.txt" $undrawn \
    > "$out/results.txt" || { echo "assets_compare.py failed"; exit 1; }
grep FAIL "$out/results.txt"
count="$(ls "$out"/assets/*.svg | wc -l)"
checked="$(grep -c '^ok' "$out/results.txt")"
failures="$(grep -c FAIL "$out/results.txt")"
echo "$count pictures, $checked compared with rsvg, $failures failures"
sort -k3 -g -r "$out/results.txt" | grep '^ok' | head -5
if [ -n "${PELLARO_ASSET_REVIEW:-}" ]; then
    mkdir -p "$PELLARO_ASSET_REVIEW"
    cp "$out/assets.png" "$PELLARO_ASSET_REVIEW/assets.png"
    # In manifest order, as the gallery's index lists the pictures.
    grep '^assets/' "$out/index.txt" | cut -d' ' -f1 | sed 's/\.png$//' | while read -r base; do
        [ -f "$out/$base.thumb.png" ] && printf '%s\n' "$out/$base.thumb.png"
    done > "$out/review.txt"
    # shellcheck disable=SC2046 # one word per picture: the temporary paths hold no spaces
    montage $(cat "$out/review.txt") -set label '%t' -font DejaVu-Sans -pointsize 10 -tile 16x -geometry 208x136+8+8 \
        -background '#f4f4f4' "$PELLARO_ASSET_REVIEW/assets-rsvg.png"
    echo "review: $PELLARO_ASSET_REVIEW/assets.png and assets-rsvg.png"
fi
[ "$count" -ge 415 ] || { echo "expected at least 415 pictures"; exit 1; }
[ "$failures" -eq 0 ]
