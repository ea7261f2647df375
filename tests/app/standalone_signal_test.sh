#!/usr/bin/env bash
# Ends Pellaro with SIGTERM (a desktop logging out), then with SIGINT (Ctrl+C in its terminal),
# each after an edit made in its window, and checks that the state the host saved holds the edit
# and that the next start brings it back. Under Xvfb with a fresh HOME.
#
# The edit: a drag upwards on the amp panel's Gain knob, so the first amp's "amp.gain" rises
# above its stored value (5 at first). The host keeps its settings in memory and writes them at
# quit; the state it writes ("filterState") is only the running program's when the signal took the
# normal quit path, which saves the plug-in state first. Round two starts from what round one
# saved and drags further: its value is above round one's only if the edit came back.
set -u
program="$1"
if [ -z "${PELLARO_IN_XVFB:-}" ]; then
    export PELLARO_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
command -v xdotool > /dev/null || { echo "xdotool is missing (scripts/dev.sh installs it)"; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_CONFIG_HOME
export LC_ALL=C.UTF-8
settings="$home/.config/Pellaro.settings"

# Prints the first amp's gain in the state the host saved, or "none" without one.
saved_gain() {
    python3 - "$settings" << 'PYTHON'
import re, sys, xml.etree.ElementTree as tree
try:
    root = tree.parse(sys.argv[1]).getroot()
except (OSError, tree.ParseError):
    print("none"); sys.exit()
text = next((v.get("val") for v in root.iter("VALUE") if v.get("name") == "filterState"), None)
if not text:
    print("none"); sys.exit()
# The framework's own base-64 form: "<byte count>.<characters>", 6 bits a character, least
# significant bits first.
count, chars = text.split(".", 1)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
value = sum(table.index(c) << (6 * i) for i, c in enumerate(chars))
data = (value & ((1 << (8 * int(count))) - 1)).to_bytes(int(count), "little")
state = tree.fromstring(data[8:].rstrip(b"\0").decode("utf-8"))
print(next(p.get("value") for p in state.iter("PARAM") if p.get("id") == "amp.gain"))
PYTHON
}

# $1: the signal. Starts Pellaro, drags the Gain knob up, sends the signal, waits for the exit.
run_once() {
    "$program" > "$home/out.log" 2>&1 &
    local pid=$! window=""
    for _ in $(seq 1 100); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "Pellaro ended before its window appeared"; cat "$home/out.log"; return 1
        fi
        window=$(xdotool search --name '^Pellaro$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.3
    done
    [ -n "$window" ] || { echo "no window titled Pellaro"; kill -9 "$pid"; return 1; }
    # The amp panel's Gain knob: 590, 680 inside the window (header 28, banner 26, rig editor).
    sleep 3
    xdotool mousemove --window "$window" 590 680 mousedown 1
    for _ in $(seq 1 8); do xdotool mousemove_relative -- 0 -5; sleep 0.05; done
    xdotool mouseup 1
    sleep 0.5

    kill "-$1" "$pid"
    for _ in $(seq 1 150); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "Pellaro did not quit on SIG$1"; kill -9 "$pid"; return 1
    fi
    wait "$pid"
    local status=$?
    [ "$status" -eq 0 ] || { echo "SIG$1: exit status $status"; cat "$home/out.log"; return 1; }
}

above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "none" && (b == "none" || a + 0 > b + 0)) }'; }

before=5
for signal in TERM INT; do
    run_once "$signal" || exit 1
    after=$(saved_gain)
    echo "SIG$signal: gain $before before, $after saved"
    if ! above "$after" "$before"; then
        echo "the edit made before SIG$signal was not saved (or the drag missed the Gain knob: see the window's layout)"
        exit 1
    fi
    before="$after"
done
echo "both signals saved the edit"
