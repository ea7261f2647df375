#!/usr/bin/python3
"""Part values of the built-in amp schematics, read from the amp records as plain JSON.

An independent second reading of the 24 amp records (content/records/amps_*.json in the order
of amps_index.json): the defaults are those of the record format, the sections and part ids
follow the schematic's rules, and capacitors that a record stores as a corner frequency are
given as C = 1 / (2 pi f R). For each design, channel and power back end it writes

    design <id> channel <n> backend <legacy|coupled>
    sections <id> <id> ...
    part <id> <value>            (one line per part, in the schematic's order)

Run: /usr/bin/python3 tools/reference/schematic_values.py > tests/data/schematic/amp_values.txt
"""
import json
import math
import os

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "content", "records")
TWO_PI = 2.0 * math.pi

TRIODES = ["12AX7", "12AT7", "12AY7", "12AU7", "EF86"]
TUBE_ALIASES = {"12AX7": 0, "12AT7": 1, "ECC81": 1, "12AY7": 2, "6072": 2, "12AU7": 3, "ECC82": 3,
                "EF86": 4, "6267": 4}
# name, usual idle amps per tube, usual plate-to-plate load with one tube per side
POWER_TUBES = [("6L6GC", 0.035, 3800.0), ("EL34", 0.04, 3400.0), ("EL84", 0.04, 8000.0),
               ("6V6", 0.03, 8000.0), ("KT88", 0.05, 2500.0), ("KT66", 0.04, 3600.0)]
# rectifier resistance and reservoir capacitor of the coupled back end's default supplies
SUPPLIES = {"silicon": (30.0, 100e-6), "GZ34": (80.0, 40e-6), "5U4GB": (100.0, 40e-6), "5Y3GT": (100.0, 16e-6)}
RECTIFIER_NAMES = ["", "silicon", "GZ34", "5U4GB", "5Y3GT"]
TWEED = {"r1": 250e3, "r2": 1e6, "r3": 25e3, "r4": 56e3, "c1": 250e-12, "c2": 20e-9, "c3": 20e-9}


def num(obj, key, default):
    value = (obj or {}).get(key, default)
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else default


def flag(obj, key, default):
    value = (obj or {}).get(key, default)
    return value if isinstance(value, bool) else default


def tube_index(name):
    return TUBE_ALIASES.get((name or "12AX7").upper(), 0)


def power_row(name):
    for i, row in enumerate(POWER_TUBES):
        if row[0].lower() == (name or "").lower():
            return i
    return 0 if (name or "").lower() == "5881" else 0


def stage(obj):
    net = obj.get("network", {}) or {}
    return {
        "tube": tube_index(obj.get("tube", "12AX7")),
        "vb": num(obj, "supplyVolts", 300.0), "ra": num(obj, "plateResistorOhms", 1e5),
        "rk": num(obj, "cathodeResistorOhms", 1500.0), "bypassed": flag(obj, "cathodeBypassed", True),
        "ckHz": num(obj, "cathodeBypassHz", 0.0), "ckF": num(obj, "cathodeBypassFarads", 22e-6),
        "ccHz": num(obj, "couplingHz", 20.0), "rgs": num(obj, "gridStopperOhms", 0.0),
        "ca": num(obj, "plateBypassFarads", 0.0), "rs2": num(obj, "screenResistorOhms", 0.0),
        "cf": num(obj, "followerHeadroomVolts", 0.0), "rg": 1e6,
        "series": num(net, "seriesOhms", 0.0), "cs": num(net, "seriesBypassFarads", 0.0),
        "shunt": num(net, "shuntOhms", 1e6), "cp": num(net, "shuntBypassFarads", 0.0),
        "pot": flag(net, "intoGainPot", False),
    }


def divider(s):
    return s["series"] > 0 and s["shunt"] > 0 and not s["pot"]


def stage_parts(prefix, stages, i, out):
    s = stages[i]
    if s["series"] > 0:
        out.append((prefix + ".net.rs", s["series"]))
        if not s["pot"]:
            out.append((prefix + ".net.rp", s["shunt"]))
        if s["cs"] > 0:
            out.append((prefix + ".net.cs", s["cs"]))
        if s["cp"] > 0:
            out.append((prefix + ".net.cp", s["cp"]))
    if s["rgs"] > 0:
        out.append((prefix + ".rgs", s["rgs"]))
    if not divider(s):
        out.append((prefix + ".rg", s["rg"]))
    out.append((prefix + ".tube", float(s["tube"])))
    out.append((prefix + ".ra", s["ra"]))
    out.append((prefix + ".rk", s["rk"]))
    out.append((prefix + ".ckOn", 1.0 if s["bypassed"] else 0.0))
    if s["bypassed"]:
        out.append((prefix + ".ck", 1.0 / (TWO_PI * s["rk"] * s["ckHz"]) if s["ckHz"] > 0 else s["ckF"]))
    if s["ca"] > 0:
        out.append((prefix + ".ca", s["ca"]))
    if s["tube"] == 4:
        out.append((prefix + ".rs", s["rs2"]))
    if s["cf"] > 0:
        out.append((prefix + ".cf", s["cf"]))
    out.append((prefix + ".vb", s["vb"]))
    if i + 1 < len(stages):
        nxt = stages[i + 1]
        load = nxt["series"] + nxt["shunt"] if divider(nxt) else nxt["rg"]
    else:
        load = 1e6
    out.append((prefix + ".cc", 1.0 / (TWO_PI * s["ccHz"] * load)))


def channels_of(record):
    top_stack = dict(TWEED, **{k: float(v) for k, v in (record.get("toneStack") or {}).items()})
    top_network = record.get("toneNetwork")
    found = record.get("channels") or [record]
    result = []
    for ch in found:
        stages = [stage(s) for s in ch.get("stages", [])]
        last = len(stages) - 1
        own_stack = "toneStack" in ch and ch is not record
        stack = dict(TWEED, **{k: float(v) for k, v in ch["toneStack"].items()}) if own_stack else top_stack
        network = ch.get("toneNetwork") if ch is not record or "toneNetwork" in ch else None
        if ch is not record and not own_stack and "toneNetwork" not in ch:
            network = top_network
        if network is not None and not network.get("elements"):
            network = None
        result.append({
            "stages": stages,
            "gain": min(max(int(num(ch, "gainAfterStage", 0)), 0), last),
            "tone": min(max(int(num(ch, "toneStackAfterStage", -1)), -1), last),
            "hasTone": flag(ch, "hasToneStack", True),
            "brightF": num(ch, "brightFarads", 0.0), "brightR": num(ch, "brightShuntOhms", 0.0),
            "shelf": num(ch, "brightShelfDb", 0.0), "nfb": num(ch, "feedbackDb", -1.0),
            "stack": stack, "network": network,
        })
    return result


def describe(record, c, coupled):
    channels = channels_of(record)
    ch = channels[c]
    pa = record.get("powerAmp", {}) or {}
    controls = record.get("controls", {}) or {}
    drivers = [stage(s) for s in pa.get("driverStages", [])]
    sections, parts = ["in"], []
    n, d = len(ch["stages"]), len(drivers)
    tone_at = -1 if not ch["hasTone"] else (n - 1 if ch["tone"] < 0 else ch["tone"])
    for i in range(n):
        prefix = "ch%d.s%d" % (c, i)
        sections.append(prefix)
        stage_parts(prefix, ch["stages"], i, parts)
        if ch["gain"] == i:
            sections.append("ch%d.gain" % c)
            parts.append(("gain.pot", num(record, "gainPotOhms", 1e6)))
            if ch["brightF"] > 0:
                parts.append(("ch%d.bright.c" % c, ch["brightF"]))
                if ch["brightR"] > 0:
                    parts.append(("ch%d.bright.r" % c, ch["brightR"]))
            elif ch["shelf"] > 0:
                parts.append(("ch%d.bright.shelf" % c, ch["shelf"]))
        if tone_at == i:
            sections.append("ch%d.tone" % c)
            if ch["network"] is not None:
                for e, element in enumerate(ch["network"]["elements"]):
                    parts.append(("ch%d.tone.e%d" % (c, e), num(element, "value", 0.0)))
            else:
                for key in ["c1", "r4", "c2", "c3", "r1", "r2", "r3"]:
                    parts.append(("ch%d.tone.%s" % (c, key), ch["stack"][key]))
    if flag(controls, "master", True):
        sections.append("master")
    for j in range(d):
        sections.append("drv.s%d" % j)
        stage_parts("drv.s%d" % j, drivers, j, parts)

    tube_name = pa.get("tube", "")
    tubes = bool(tube_name)
    supply_volts = num(pa, "supplyVolts", 450.0)
    plate = num(pa, "plateVolts", supply_volts)
    sections.append("pi")
    inverter = pa.get("phaseInverter")
    net = (inverter or {}).get("inputNetwork", {}) or {}
    if num(net, "seriesOhms", 0.0) > 0:
        parts.append(("pi.net.rs", num(net, "seriesOhms", 0.0)))
        parts.append(("pi.net.rp", num(net, "shuntOhms", 1e6)))
    if isinstance(inverter, dict):
        pair = [tube_index(inverter.get("tube", "12AX7")), num(inverter, "plateResistorOhms", 1e5),
                num(inverter, "cathodeResistorOhms", 1000.0), num(inverter, "tailResistorOhms", 47000.0),
                num(inverter, "loadOhms", 220000.0), num(inverter, "supplyVolts", 300.0)]
    elif tubes:  # the pair the reader fits to a record without one
        pair = [0, 82000.0, 470.0, 10000.0, 220000.0, 0.8 * plate]
    else:
        pair = None
    if pair is None:
        parts.append(("pi.gain", num(pa, "driverGain", 20.0)))
    else:
        for key, value in zip(["pi.tube", "pi.ra", "pi.rk", "pi.rt", "pi.rl", "pi.vb"], pair):
            parts.append((key, float(value)))

    sections.append("pa")
    if tubes:
        row = power_row(tube_name)
        per_side = min(max(int(num(pa, "tubesPerSide", 1)), 1), 16)
        bias = num(pa, "biasVolts", 0.0)
        parts.append(("pa.tube", float(row)))
        if bias > 0:
            parts.append(("pa.bias", bias))
        else:
            parts.append(("pa.idle", 0.001 * num(pa, "idleMilliamps", 1000.0 * POWER_TUBES[row][1])))
        parts.append(("pa.vb", plate))
        parts.append(("pa.vg2", num(pa, "screenVolts", plate)))
    else:
        parts.append(("pa.swing", num(pa, "fullSwingVolts", 40.0)))

    sections.append("psu")
    rect_name = ((pa.get("supply") or {}).get("rectifier", "")) or ""
    rect = next((i for i, nm in enumerate(RECTIFIER_NAMES) if i > 0 and nm.lower() == rect_name.lower()), 0)
    parts.append(("psu.rect", float(rect)))
    sag = num(pa, "sagAmount", 0.25)
    if coupled:
        aliases = {"gz34": "GZ34", "5ar4": "GZ34", "5u4gb": "5U4GB", "5u4": "5U4GB", "5y3gt": "5Y3GT",
                   "5y3": "5Y3GT", "silicon": "silicon"}
        if flag(controls, "rectifier", False):
            kind = "5U4GB"
        else:
            kind = aliases.get(rect_name.lower(), "GZ34" if sag >= 0.25 else "silicon")
        parts.append(("psu.rw", SUPPLIES[kind][0]))
        parts.append(("psu.c1", SUPPLIES[kind][1]))
    parts.append(("psu.sag", sag))

    sections.append("ot")
    if tubes:
        per_side = min(max(int(num(pa, "tubesPerSide", 1)), 1), 16)
        parts.append(("ot.raa", num(pa, "plateLoadOhms", POWER_TUBES[power_row(tube_name)][2] / per_side)))
    parts.append(("ot.low", num(pa, "transformerLowHz", 40.0)))
    parts.append(("ot.high", num(pa, "transformerHighHz", 9000.0)))
    if ch["nfb"] >= 0:
        parts.append(("ch%d.nfb" % c, ch["nfb"]))
    else:
        parts.append(("ot.nfb", num(pa, "feedbackDb", 0.0)))
    sections.append("load")
    return sections, parts


def main():
    with open(os.path.join(ROOT, "amps_index.json")) as f:
        ids = json.load(f)
    records = {}
    for name in os.listdir(ROOT):
        if name.startswith("amps_") and name != "amps_index.json":
            with open(os.path.join(ROOT, name)) as f:
                record = json.load(f)
            records[record["id"]] = record
    for design in ids:
        record = records[design]
        for c in range(len(channels_of(record))):
            for backend in ["legacy", "coupled"]:
                sections, parts = describe(record, c, backend == "coupled")
                print("design %s channel %d backend %s" % (design, c, backend))
                print("sections " + " ".join(sections))
                for part_id, value in parts:
                    print("part %s %r" % (part_id, value))


main()
