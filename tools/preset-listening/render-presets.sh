#!/bin/sh
# Renders every factory preset through pellaro-render and prints a table of integrated loudness,
# peak, the output limiter's largest reduction and the real-time factor, for listening and for
# matching the presets' levels.
#
#   tools/preset-listening/render-presets.sh [--check] [BUILD_DIR] [OUT_DIR]
#
# The guitar phrase is render-amps.sh's (low E power chord, open G, a high E run, peaks at
# -10 dBFS); the Bass presets play a bass phrase (E1, A1, D2) at the same peak. Blocks of 128
# samples at 48 kHz. With --check the script fails when a render is not finite, quieter than
# -45 LUFS, peaks at or above 0 dBFS, lets the limiter reduce by 1 dB or more, or lies more than
# 3 LU from the median of all presets. Exit 77: no renderer built.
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

guitar="$out/phrase-guitar.wav"
sox -n -r 48000 -b 24 -c 1 "$out/chord.wav" synth 2.0 pluck E2 pluck B2 pluck E3 gain -12 fade 0 2.0 0.3
sox -n -r 48000 -b 24 -c 1 "$out/open.wav" synth 1.5 pluck G3 gain -6 fade 0 1.5 0.3
sox -n -r 48000 -b 24 -c 1 "$out/run.wav" synth 0.25 pluck E4 gain -6 : synth 0.25 pluck G4 gain -6 \
    : synth 0.25 pluck A4 gain -6 : synth 0.75 pluck B4 gain -6 fade 0 0.75 0.3
sox "$out/chord.wav" "$out/open.wav" "$out/run.wav" "$guitar" norm -10
bass="$out/phrase-bass.wav"
sox -n -r 48000 -b 24 -c 1 "$out/e1.wav" synth 1.5 pluck E1 gain -6 fade 0 1.5 0.3
sox -n -r 48000 -b 24 -c 1 "$out/a1.wav" synth 1.5 pluck A1 gain -6 fade 0 1.5 0.3
sox -n -r 48000 -b 24 -c 1 "$out/d2.wav" synth 1.5 pluck D2 gain -6 fade 0 1.5 0.3
sox "$out/e1.wav" "$out/a1.wav" "$out/d2.wav" "$bass" norm -10
rm -f "$out/chord.wav" "$out/open.wav" "$out/run.wav" "$out/e1.wav" "$out/a1.wav" "$out/d2.wav"

table="$out/results.tsv"
printf 'preset\tcategory\tloudness_lufs\tpeak_dbfs\treduction_db\trealtime_factor\tnon_finite\n' >"$table"
for id in $(/usr/bin/python3 -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1]))))' \
    "$records/presets_index.json"); do
    record="$records/presets_$(echo "$id" | tr - _).json"
    fields=$(/usr/bin/python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["name"] + "\t" + r["category"])' \
        "$record")
    name=$(printf '%s' "$fields" | cut -f1)
    category=$(printf '%s' "$fields" | cut -f2)
    phrase=$guitar
    [ "$category" = "Bass" ] && phrase=$bass
    report=$("$renderer" "$phrase" "$out/$id.wav" --preset "$name" --block 128)
    value() { printf '%s\n' "$report" | sed -n "s/^$1 \([^ ]*\).*/\1/p"; }
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$category" "$(value 'integrated loudness')" "$(value peak)" \
        "$(value 'largest limiter reduction')" "$(value 'real-time factor')" "$(value 'non-finite samples')" >>"$table"
done

/usr/bin/python3 - "$table" "$check" <<'PY'
import csv, math, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
median = statistics.median(float(r["loudness_lufs"]) for r in rows)
faults = []
print(f"{'preset':<22}{'category':<11}{'LUFS':>8}{'dev LU':>8}{'peak dBFS':>11}{'limiter dB':>11}{'RT factor':>11}")
for r in rows:
    loud, peak, red = float(r["loudness_lufs"]), float(r["peak_dbfs"]), float(r["reduction_db"])
    print(f"{r['preset']:<22}{r['category']:<11}{loud:8.2f}{loud - median:8.2f}{peak:11.2f}{red:11.2f}"
          f"{float(r['realtime_factor']):11.4f}")
    if int(r["non_finite"]) != 0 or not math.isfinite(loud) or loud <= -45.0:
        faults.append(f"{r['preset']}: not finite or quieter than -45 LUFS")
    if peak >= 0.0:
        faults.append(f"{r['preset']}: peak {peak} dBFS")
    if red >= 1.0:
        faults.append(f"{r['preset']}: the limiter reduced by {red} dB")
    if abs(loud - median) > 3.0:
        faults.append(f"{r['preset']}: {loud - median:+.2f} LU from the median")
print(f"median {median:.2f} LUFS")
for f in faults:
    print("FAULT " + f)
sys.exit(1 if faults and sys.argv[2] == "1" else 0)
PY
