#!/usr/bin/env bash
# Runs pellaro-gallery over all its views under Xvfb, in English and in German side by side, and
# fails on any text that does not fit where it is drawn (the gallery lists each in text-fit.txt).
set -u
gallery="$1"
if [ -z "${PELLARO_IN_XVFB:-}" ]; then
    export PELLARO_IN_XVFB=1
    exec xvfb-run -a "$0" "$@"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A home each: the runs share no settings file.
mkdir -p "$out/home-en" "$out/home-de"

HOME="$out/home-en" "$gallery" "$out/en" > /dev/null 2> "$out/en.log" &
english=$!
HOME="$out/home-de" "$gallery" "$out/de" --lang de > /dev/null 2> "$out/de.log" &
german=$!
failed=0
for run in "en $english" "de $german"; do
    set -- $run
    if ! wait "$2"; then
        echo "gallery failed ($1):"
        cat "$out/$1.log"
        failed=1
    elif [ ! -f "$out/$1/text-fit.txt" ]; then
        echo "gallery wrote no text-fit.txt ($1)"
        failed=1
    elif [ -s "$out/$1/text-fit.txt" ]; then
        echo "texts that do not fit ($1):"
        cat "$out/$1/text-fit.txt"
        failed=1
    fi
done
exit $failed
