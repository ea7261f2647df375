#!/bin/sh
# Every built-in picture is a valid SVG text that an independent renderer (rsvg) draws like our
# own 2x render: same size, not blank, close in RMSE and in the share of strongly differing pixels.
# Radial gradients get a wider bound: JUCE spreads them with fewer steps near the rim.
# Usage: assets_test.sh PELLARO_GALLERY [KIND_WITHOUT_DRAWER...]
# With PELLARO_ASSET_REVIEW=FOLDER the gallery's contact sheet assets.png is kept there, with
# assets-rsvg.png beside it: rsvg's renders in the same order, on a chequerboard, for review.
set -u

# One picture: prints a FAIL line when it fails.
if [ "$1" = "--one" ]; then
    svg="$2"
    undrawn="$3"
    name="$(basename "$svg" .svg)"
    dir="$(dirname "$svg")"
    png="$dir/$name.png"
    ref="$dir/$name.rsvg.png"
    fail() { echo "FAIL $name: $1"; exit 0; }
    xmllint --noout "$svg" || fail "xmllint"
    rsvg-convert -o "$ref" "$svg" || fail "rsvg-convert"
    if [ -n "${PELLARO_ASSET_REVIEW:-}" ]; then
        convert "$ref" -thumbnail 208x136 "$dir/$name.thumb.png"
        convert -size "$(identify -format '%wx%h' "$dir/$name.thumb.png")" pattern:checkerboard \
            "$dir/$name.thumb.png" -composite "$dir/$name.thumb.png"
    fi
    [ -f "$png" ] || fail "no JUCE render"
    size="$(identify -format '%wx%h' "$png")"
    [ "$size" = "$(identify -format '%wx%h' "$ref")" ] || fail "size $size"
    kind="${name%%_*}"
    case " $undrawn " in *" $kind "*) exit 0 ;; esac
    [ "$(identify -format '%[fx:maxima.a > 0 ? 1 : 0] %k' "$png" | awk '{ print ($1 == 1 && $2 > 1) }')" = 1 ] \
        || fail "blank"
    # Compared as seen over a neutral grey: the colour of a nearly transparent edge pixel is noise.
    convert "$png" -background '#808080' -flatten "$dir/$name.a.png"
    convert "$ref" -background '#808080' -flatten "$dir/$name.b.png"
    rmse="$(compare -metric RMSE "$dir/$name.a.png" "$dir/$name.b.png" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/')"
    pixels="$(identify -format '%[fx:w*h]' "$png")"
    apart="$(compare -metric AE -fuzz 10% "$dir/$name.a.png" "$dir/$name.b.png" null: 2>&1)"
    if grep -q radialGradient "$svg"; then
        awk -v r="$rmse" 'BEGIN { exit !(r < 0.03) }' || fail "RMSE $rmse (radial, limit 0.03)"
    else
        awk -v r="$rmse" -v a="$apart" -v n="$pixels" 'BEGIN { exit !(r < 0.015 && a < 0.002 * n) }' \
            || fail "RMSE $rmse, $apart of $pixels pixels over 10 % apart"
    fi
    echo "ok $name $rmse"
    exit 0
fi

gallery="$1"
shift
undrawn="$*"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$gallery" "$out" --view assets > /dev/null || { echo "gallery failed"; exit 1; }
ls "$out"/assets/*.svg | xargs -P 3 -I{} "$0" --one {} "$undrawn" > "$out/results.txt"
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
