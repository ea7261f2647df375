#!/usr/bin/env python3
"""Checks content/records/assets_manifest.json with python3-jsonschema (a reader other than our
own) and the rules a schema cannot say: counts per kind, unique ids, pedal styles, and that every
asset id the other records name is listed. Usage: assets_manifest_check.py SOURCE_DIR"""
import glob
import json
import math
import re
import sys

from jsonschema import Draft202012Validator

COUNTS = {"amp-face": 25, "amp-back": 25, "amp-thumb": 25, "cab-face": 12, "cab-thumb": 12,
          "pedal-face": 68, "pedal-face-wide": 14, "pedal-face-treadle": 3, "pedal-thumb": 86,
          "pedal-template": 4, "knob": 9, "knob-shadow": 9, "switch": 3, "lamp": 5, "led": 4,
          "footswitch": 2, "texture": 12, "node-icon": 80, "builder-background": 2, "brand": 1}
WORDS = {
    "material": ["metal", "brushed", "plexi", "diamond", "mesh", "plain", "wood"],
    "form": ["combo", "head", "box", "slant", "round", "standard", "compact", "vintage-box", "modern-bevel",
             "pointer", "chicken", "skirt", "dome", "ribbed", "machined", "toggle", "rocker", "slide", "jewel", "ring"],
    "pattern": ["tweed", "weave", "basketweave", "mesh", "diamond", "band", "wave", "none", "dots", "stars",
                "warning", "sliders", "stripes", "round", "window", "mirror", "gradient", "arrows", "tolex",
                "diamond-grille", "brushed", "speckle", "hammertone", "holes", "pcb"],
}
COLOUR = {"type": "string", "pattern": "^#[0-9a-f]{6}$"}
SCHEMA = {
    "type": "object",
    "required": ["version", "scale", "folder", "kinds", "assets"],
    "properties": {
        "kinds": {"type": "object", "propertyNames": {"enum": list(COUNTS)}, "minProperties": 20,
                  "additionalProperties": {
                      "type": "object", "required": ["title", "width", "height", "transparent", "rotates", "states"],
                      "properties": {"title": {"type": "string", "minLength": 1},
                                     "width": {"type": "integer", "minimum": 1},
                                     "height": {"type": "integer", "minimum": 1},
                                     "states": {"type": "array", "items": {"type": "string"}}}}},
        "assets": {"type": "array", "items": {
            "type": "object", "additionalProperties": False,
            "required": ["id", "kind", "subject", "status", "priority"],
            "properties": {
                "id": {"type": "string", "pattern": "^[a-z-]+/[a-z0-9-]+(/[a-z0-9-]+)?$"},
                "kind": {"enum": list(COUNTS)},
                "subject": {"type": "string", "minLength": 3},
                "status": {"const": "vorhanden"},
                "priority": {"enum": [1, 2, 3]},
                "style": {"type": "object", "additionalProperties": False, "properties": {
                    "colour": COLOUR, "panel": COLOUR, "accent": COLOUR, "label": COLOUR,
                    "material": {"enum": WORDS["material"]}, "form": {"enum": WORDS["form"]},
                    "pattern": {"enum": WORDS["pattern"]},
                    "speakers": {"type": "array", "minItems": 1, "items": {
                        "type": "array", "minItems": 3, "maxItems": 3, "items": {"type": "number"}}}}}}}},
    },
}


def brightness(colour):
    r, g, b = (int(colour[i:i + 2], 16) / 255.0 for i in (1, 3, 5))
    return math.sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b)


def main(root):
    manifest = json.load(open(root + "/content/records/assets_manifest.json", encoding="utf-8"))
    errors = [e.message for e in Draft202012Validator(SCHEMA).iter_errors(manifest)]
    assets = manifest["assets"]
    ids = [a["id"] for a in assets]
    if len(set(ids)) != len(ids):
        errors.append("duplicate ids")
    for kind, count in COUNTS.items():
        found = sum(1 for a in assets if a["kind"] == kind)
        if found != count:
            errors.append(f"{kind}: {found} assets, expected {count}")
    by_id = {a["id"]: a for a in assets}
    triples = set()
    for a in assets:
        if not a["kind"].startswith("pedal-"):
            continue
        style = a.get("style", {})
        if a["kind"] != "pedal-template":
            if "form" in style and a["id"] != "pedal-face/round-fuzz" and a["id"] != "pedal-thumb/round-fuzz":
                errors.append(a["id"] + ": a pedal has no form")
        expected = "#1a1a1a" if brightness(style.get("colour", "#000000")) > 0.6 else "#f0f0f0"
        if style.get("label") != expected:
            errors.append(f"{a['id']}: label {style.get('label')} on {style.get('colour')}")
        if a["kind"].startswith("pedal-face"):
            triple = (style.get("colour"), style.get("accent"), style.get("pattern"))
            if triple in triples:
                errors.append(a["id"] + ": colour, accent and pattern of another pedal")
            triples.add(triple)
            thumb = by_id.get("pedal-thumb/" + a["id"].split("/", 1)[1])
            if thumb is None or thumb.get("style") != style:
                errors.append(a["id"] + ": thumbnail missing or styled differently")
    for path in glob.glob(root + "/content/records/*.json"):
        if path.endswith("assets_manifest.json"):
            continue
        for named in re.findall(r'"((?:knob|lamp|switch|led|footswitch|pedal-face)/[a-z0-9-]+)"', open(path).read()):
            if named not in by_id:
                errors.append(f"{path}: names {named}, not in the manifest")
    for e in errors:
        print(e)
    print(f"{len(assets)} assets, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
