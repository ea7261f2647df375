#!/bin/sh
# Renders every factory preset through pellaro-render on two phrases at three input levels and
# prints a table of integrated loudness, peak, the output limiter's largest reduction and the
# real-time factor, for listening and for matching the presets' levels.
#
#   tools/preset-listening/render-presets.sh [--check] [BUILD_DIR] [OUT_DIR]
#
# The guitar presets play two phrases: "chords", render-amps.sh's low E power chord, open G and
# high E run; and "line", single notes from A2 to A4 picked soft and dark, hard and bright, cut
# short and left ringing. The Bass presets play a bass phrase of E1, A1, D2 and a bass line with
# the same mix of attacks in their place. Each phrase peaks at -10 dBFS (the reference, where the
# presets' levels were matched), at -16 and at -4 dBFS: a guitarist who picks softer or harder, a
# pickup weaker or hotter. Blocks of 128 samples at 48 kHz.
#
# With --check the script fails when a render is not finite or quieter than -45 LUFS, peaks at or
# above -1 dBFS, lets the limiter reduce by 1 dB or more, or lies further from the median of all
# presets on the same phrase at the same level than 3 LU at the reference or 5 LU 6 dB either
# side. Exit 77: no renderer built.
set -eu

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-"$root/build"}
out=${2:-"$PWD/preset-renders"}
renderer="$build/tools/pellaro-render/pellaro-render"
records="$root/content/records"

[ -x "$renderer" ] || { echo "no renderer at $renderer (build the pellaro-render target)" >&2; exit 77; }
command -v sox >/dev/null || { echo "sox is needed to make the test phrases" >&2; exit 1; }
mkdir -p "$out"

# note SECONDS NOTE GAIN_DB [SUSTAIN TONE1 TONE2]: one plucked note faded out over its last 40 %;
# the sustain and the two tone figures set how long it rings and how bright its attack is.
note() {
    sox -n -r 48000 -b 24 -c 1 "$out/note-$n.wav" synth "$1" pluck "$2" 0 0 "${4:-40}" "${5:-20}" "${6:-90}" \
        gain "$3" fade 0 "$1" "$(awk "BEGIN { print $1 * 0.4 }")"
    n=$((n + 1))
}
# phrase NAME: joins the notes made since the last phrase, peak at -20 dBFS (renormalised per level).
phrase() {
    sox $(seq -f "$out/note-%g.wav" 0 $((n - 1))) "$out/$1.wav" norm -20
    rm -f "$out"/note-*.wav
    n=0
}
n=0
sox -n -r 48000 -b 24 -c 1 "$out/note-0.wav" synth 2.0 pluck E2 pluck B2 pluck E3 gain -12 fade 0 2.0 0.3
sox -n -r 48000 -b 24 -c 1 "$out/note-1.wav" synth 1.5 pluck G3 gain -6 fade 0 1.5 0.3
sox -n -r 48000 -b 24 -c 1 "$out/note-2.wav" synth 0.25 pluck E4 gain -6 : synth 0.25 pluck G4 gain -6 \
    : synth 0.25 pluck A4 gain -6 : synth 0.75 pluck B4 gain -6 fade 0 0.75 0.3
n=3
phrase chords
note 0.6 A2 -2 60 60 95
note 0.4 C3 -14 40 10 40
note 0.15 D3 -6 20 60 95
note 0.15 E3 -6 20 60 95
note 0.5 G3 -16 60 10 40
note 0.3 A3 -4 40 40 90
note 0.2 C4 -12 20 20 90
note 0.6 D4 -8 80 10 60
note 0.15 E4 -2 20 60 95
note 1.6 A4 -5 90 30 90
phrase line
sox -n -r 48000 -b 24 -c 1 "$out/note-0.wav" synth 1.5 pluck E1 gain -6 fade 0 1.5 0.3
sox -n -r 48000 -b 24 -c 1 "$out/note-1.wav" synth 1.5 pluck A1 gain -6 fade 0 1.5 0.3
sox -n -r 48000 -b 24 -c 1 "$out/note-2.wav" synth 1.5 pluck D2 gain -6 fade 0 1.5 0.3
n=3
phrase bass-notes
note 0.4 E1 -2 60 60 95
note 0.2 E1 -12 20 10 40
note 0.2 G1 -6 20 60 95
note 0.6 A1 -16 60 10 40
note 0.3 B1 -4 40 40 90
note 0.15 D2 -2 20 60 95
note 1.6 E2 -6 90 30 90
phrase bass-line

table="$out/results.tsv"
printf 'preset\tcategory\tphrase\tlevel_db\tloudness_lufs\tpeak_dbfs\treduction_db\trealtime_factor\tnon_finite\n' \
    >"$table"
for id in $(/usr/bin/python3 -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1]))))' \
    "$records/presets_index.json"); do
    record="$records/presets_$(echo "$id" | tr - _).json"
    fields=$(/usr/bin/python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["name"] + "\t" + r["category"])' \
        "$record")
    name=$(printf '%s' "$fields" | cut -f1)
    category=$(printf '%s' "$fields" | cut -f2)
    for kind in chords line; do
        source=$kind
        if [ "$category" = "Bass" ]; then
            [ "$kind" = chords ] && source=bass-notes || source=bass-line
        fi
        # The three levels render side by side; each report is read once all three are done.
        for level in -6 0 6; do
            input="$out/$source$level.wav"
            [ -f "$input" ] || sox "$out/$source.wav" "$input" norm $((level - 10))
            "$renderer" "$input" "$out/$id-$kind$level.wav" --preset "$name" --block 128 >"$out/report$level.txt" &
        done
        wait
        for level in -6 0 6; do
            value() { sed -n "s/^$1 \([^ ]*\).*/\1/p" "$out/report$level.txt"; }
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$category" "$kind" "$level" \
                "$(value 'integrated loudness')" "$(value peak)" "$(value 'largest limiter reduction')" \
                "$(value 'real-time factor')" "$(value 'non-finite samples')" >>"$table"
        done
    done
done

/usr/bin/python3 - "$table" "$check" <<'PY'
import csv, math, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
takes = sorted({(r["phrase"], int(r["level_db"])) for r in rows}, key=lambda t: (t[0], t[1]))
median = {t: statistics.median(float(r["loudness_lufs"]) for r in rows if (r["phrase"], int(r["level_db"])) == t)
          for t in takes}
faults = []
head = "".join(f"{p + ' ' + format(l, '+d'):>13}" for p, l in takes)
print(f"{'deviation from the median, LU':<33}{head}")
worst = {}
for name in dict.fromkeys(r["preset"] for r in rows):
    line = ""
    for r in (r for r in rows if r["preset"] == name):
        take = (r["phrase"], int(r["level_db"]))
        loud, peak, red = float(r["loudness_lufs"]), float(r["peak_dbfs"]), float(r["reduction_db"])
        where = f"{name} on {take[0]} at {take[1]:+d} dB"
        if int(r["non_finite"]) != 0 or not math.isfinite(loud) or loud <= -45.0:
            faults.append(f"{where}: not finite or quieter than -45 LUFS")
            continue
        deviation = loud - median[take]
        line += f"{deviation:13.2f}"
        worst[name] = max(worst.get(name, (-99.0, -99.0)), (peak, red))
        if peak >= -1.0:
            faults.append(f"{where}: peak {peak:.2f} dBFS")
        if red >= 1.0:
            faults.append(f"{where}: the limiter reduced by {red:.2f} dB")
        if abs(deviation) > (3.0 if take[1] == 0 else 5.0):
            faults.append(f"{where}: {deviation:+.2f} LU from the median")
    print(f"{name:<33}{line}   peak {worst[name][0]:6.2f} dBFS")
print(f"{'median, LUFS':<33}" + "".join(f"{median[t]:13.2f}" for t in takes))
print(f"largest limiter reduction {max(float(r['reduction_db']) for r in rows):.2f} dB, "
      f"slowest real-time factor {max(float(r['realtime_factor']) for r in rows):.4f}")
for f in faults:
    print("FAULT " + f)
sys.exit(1 if faults and sys.argv[2] == "1" else 0)
PY
