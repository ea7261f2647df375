#!/usr/bin/env bash
# Starts Pellaro under Xvfb with an empty HOME, waits for its window titled "Pellaro" and asks it
# to quit with SIGINT (the framework's clean quit), then checks that it exited with status 0.
# A second round starts it with German stored in the family's settings file.
set -u
program="$1"
if [ -z "${PELLARO_IN_XVFB:-}" ]; then
    export PELLARO_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_CONFIG_HOME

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

    sleep 1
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
    [ "$status" -eq 0 ] || return 1
}

run_once || exit 1

mkdir -p "$home/.config/Halvora"
printf '{\r\n  "language": "de"\r\n}' > "$home/.config/Halvora/common.json"
run_once || exit 1
grep -q '"language": "de"' "$home/.config/Halvora/common.json"
