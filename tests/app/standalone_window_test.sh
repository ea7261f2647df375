#!/usr/bin/env bash
# Starts Pellaro under Xvfb with an empty HOME, waits for its window titled "Pellaro", reads the
# captions it shows (a screenshot through OCR) and asks it to quit with SIGINT (the framework's
# clean quit), then checks that it exited with status 0. The first round runs in an English
# locale; the second has German stored in the family's settings file, and the window must show
# German captions and none of their English originals.
set -u
program="$1"
gallery="${2:-}"
if [ -z "${PELLARO_IN_XVFB:-}" ]; then
    export PELLARO_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

for tool in xdotool xwd xwdtopnm ppmtopgm pamscale tesseract import convert compare; do
    command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/dev.sh installs it)"; exit 1; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_CONFIG_HOME
export LC_ALL=C.UTF-8
# One OCR thread: CI machines may have two cores.
export OMP_THREAD_LIMIT=1

# Prints the text that OCR reads in window $1. Scaling the screenshot up twice makes the
# 15-pixel captions far more reliable for the OCR engine.
window_text() {
    xwd -silent -id "$1" | xwdtopnm 2>/dev/null | ppmtopgm | pamscale 2 > "$home/shot.pgm" &&
        tesseract "$home/shot.pgm" - -l eng+deu 2>/dev/null
}

# Succeeds when every word of $2 (space-separated) stands in text $1 as a whole word.
has_all() {
    local word
    for word in $2; do grep -qw -- "$word" <<< "$1" || return 1; done
}

has_any() {
    local word
    for word in $2; do grep -qw -- "$word" <<< "$1" && return 0; done
    return 1
}

# Succeeds when window $1 shows what the gallery's "editor" view renders: the editor sits in the
# window's bottom-right corner inside a 1-pixel frame (title and notification bars above it); the
# root-mean-square difference must stay under 2 %.
looks_like_gallery() {
    [ -n "$gallery" ] || return 0
    "$gallery" "$home/gallery" --view editor > /dev/null || { echo "gallery failed"; return 1; }
    local size
    size=$(identify -format '%wx%h' "$home/gallery/editor.png")
    import -window "$1" "$home/window.png" &&
        convert "$home/window.png" -gravity SouthEast -crop "$size+1+1" +repage "$home/editor.png" || return 1
    local rmse
    rmse=$(compare -metric RMSE "$home/editor.png" "$home/gallery/editor.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
    if ! awk -v e="$rmse" 'BEGIN { exit !(e != "" && e < 0.02) }'; then
        echo "the window differs from the gallery's editor view: RMSE ${rmse:-unknown}"
        return 1
    fi
    echo "window matches the gallery's editor view (RMSE $rmse)"
    face_is_drawn "$home/editor.png"
}

# Prints pixel x,y of image $1 as "r g b".
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]" info:
}

# The rig level shows the first amp ("tweed-59") with its face at x 16, y 148 (header 40, signal
# path 100, gap 8), 868 wide: 868/1200 pixels per face unit. A missing picture is drawn as a
# placeholder, a dark hatching tinted 12 % with the kind's colour; the real art has a bright
# tan tweed covering at the top (face unit 600, 10) and a lit red pilot lamp at (1170, 170).
face_is_drawn() {
    local r g b ok=0
    read -r r g b <<< "$(pixel "$1" 450,155)"
    if ! [ "$r" -gt 150 ] || ! [ "$((r - b))" -gt 60 ]; then
        echo "the tweed covering reads rgb($r,$g,$b): not drawn"; ok=1
    fi
    read -r r g b <<< "$(pixel "$1" 862,271)"
    if ! [ "$r" -gt 200 ] || ! [ "$((r - b))" -gt 50 ]; then
        echo "the pilot lamp reads rgb($r,$g,$b): not lit"; ok=1
    fi
    return $ok
}

# $1: captions that must be on screen; $2: captions that must not be; $3: non-empty to compare
# the window with the gallery's editor view. The window may still be
# painting at first, so the screenshot is retried until the expected captions are read.
run_once() {
    "$program" > "$home/out.log" 2>&1 &
    pid=$!

    found=""
    for _ in $(seq 1 100); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "Pellaro ended before its window appeared"; cat "$home/out.log"; return 1
        fi
        found=$(xdotool search --name '^Pellaro$' 2>/dev/null | head -n 1)
        [ -n "$found" ] && break
        sleep 0.3
    done
    if [ -z "$found" ]; then
        echo "no window titled Pellaro"; kill -9 "$pid"; cat "$home/out.log"; return 1
    fi
    echo "window $found is up"

    text=""
    for _ in $(seq 1 20); do
        sleep 0.5
        text=$(window_text "$found")
        has_all "$text" "$1" && break
    done
    shown=yes
    if ! has_all "$text" "$1" || has_any "$text" "$2"; then
        echo "expected the captions '$1' and none of '$2'; the window reads:"
        echo "$text"
        shown=""
    fi
    if [ -n "$3" ] && ! looks_like_gallery "$found"; then
        shown=""
    fi

    kill -INT "$pid"
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "Pellaro did not quit"; kill -9 "$pid"; return 1
    fi
    wait "$pid"
    status=$?
    cat "$home/out.log"
    echo "exit status $status"
    [ "$status" -eq 0 ] && [ -n "$shown" ]
}

# Section titles of the amp's panel ("Power amp") and two tiles of the signal path, in both languages.
english="Preamp Power Reverb Output"
german="Vorstufe Endstufe Hall Ausgang"

run_once "$english" "$german" compare || exit 1

mkdir -p "$home/.config/Halvora"
printf '{\r\n  "language": "de"\r\n}' > "$home/.config/Halvora/common.json"
run_once "$german" "$english" "" || exit 1
# Quitting must leave the stored choice alone.
grep -q '"language": "de"' "$home/.config/Halvora/common.json"
