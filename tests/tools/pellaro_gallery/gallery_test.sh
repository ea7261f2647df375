#!/usr/bin/env bash
# Runs pellaro-gallery under Xvfb for a few views, in English and German and at scale 2, and
# checks each PNG's size with identify against the view's size; then checks that bad arguments
# give one line and status 2.
set -u
gallery="$1"
if [ -z "${PELLARO_IN_XVFB:-}" ]; then
    export PELLARO_IN_XVFB=1
    exec xvfb-run -a "$0" "$@"
fi
command -v identify > /dev/null || { echo "identify is missing (scripts/dev.sh installs imagemagick)"; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export HOME="$out/home"
mkdir -p "$HOME"
failed=0

# $1: folder; the rest: "name width height" triples the folder must hold.
expect() {
    local folder="$1" name w h size
    shift
    while [ $# -gt 0 ]; do
        name="$1" w="$2" h="$3"
        shift 3
        size=$(identify -format '%w %h' "$folder/$name.png" 2>/dev/null)
        if [ "$size" != "$w $h" ]; then
            echo "$name.png: expected $w x $h, got '${size:-no file}'"
            failed=1
        elif ! grep -q "^$name.png $w $h$" "$folder/index.txt"; then
            echo "$name.png is not listed as $w x $h in index.txt"
            failed=1
        fi
    done
}

"$gallery" "$out/en" --view controls --view face-amp-tweed-59 --view face-amp-custom --view panel-cab --view editor \
    --view front-panel-amp2 > /dev/null || { echo "gallery failed"; exit 1; }
expect "$out/en" controls 660 420 face-amp-tweed-59-1200x300 1200 300 face-amp-tweed-59-600x300 600 300 \
    face-amp-custom-1200x300 1200 300 face-amp-custom-600x300 600 300 panel-cab 1088 906 editor 900 947 \
    front-panel-amp2 900 883
[ "$(wc -l < "$out/en/index.txt")" -eq 8 ] || { echo "index.txt lists other views"; failed=1; }

"$gallery" "$out/de" --lang de --scale 2 --view face-amp-plexi-100-600 --view panel-input > /dev/null ||
    { echo "gallery failed in German"; exit 1; }
expect "$out/de" face-amp-plexi-100-600x300 1200 600 panel-input 1232 280

# A tone and a parameter set from the command line: the tuner reads the tone's note.
"$gallery" "$out/tone" --view tuner --tone 82.41 --set amp.gain=7 > /dev/null || { echo "gallery failed with --tone"; exit 1; }
expect "$out/tone" tuner 150 28

# An amp panel shows the power stage's drive during the tone, as the running program does: the
# reading that each timer tick takes and resets is never the silence after the tone.
if command -v tesseract > /dev/null; then
    "$gallery" "$out/drive" --view panel-amp-plexi-100 --set amp.gain=8 > /dev/null ||
        { echo "gallery failed for the amp panel"; exit 1; }
    drive=$(OMP_THREAD_LIMIT=1 tesseract "$out/drive/panel-amp-plexi-100.png" - 2>/dev/null | grep -o "Power stage [a-z ]*([0-9]* %)")
    case "$drive" in
        "Power stage breaking up ("*|"Power stage saturating ("*) ;;
        *) echo "the amp panel reads '${drive:-no power stage text}' on a tone at gain 8"; failed=1 ;;
    esac
else
    echo "tesseract is missing (scripts/dev.sh installs it)"
    failed=1
fi

for args in "" "$out/x --scale 0" "$out/x --lang fr" "$out/x --bogus" "$out/x $out/y" "$out/x --view" "$out/x --tone 5" \
    "$out/x --tone" "$out/x --set amp.gain" "$out/x --set no.such=1"; do
    # shellcheck disable=SC2086
    message=$("$gallery" $args 2>&1 > /dev/null)
    status=$?
    if [ "$status" -ne 2 ] || [ "$(printf '%s\n' "$message" | wc -l)" -ne 1 ]; then
        echo "arguments '$args' gave status $status and: $message"
        failed=1
    fi
done
exit $failed
