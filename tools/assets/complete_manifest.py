#!/usr/bin/env python3
"""Completes content/records/assets_manifest.json: subject, status, priority and style of every
asset. Kinds and ids stay as they are; run from the source root. The pedal styles are authored
here: a colour and accent for the effect's family and a pattern word, unique per pedal."""
import json
import math
import sys

PATH = "content/records/assets_manifest.json"

AMPS = {  # model: subject, colour, panel, accent, material, form
    "tweed-59": ("Tweed 59", "#c8a96a", "#bdbdb5", "#3a2a1a", "metal", "combo"),
    "british-800": ("British 800", "#1b1b1b", "#c9a54a", "#f0f0f0", "brushed", "head"),
    "plexi-100": ("Plexi 100", "#1c1c1c", "#d4af37", "#e8e0c8", "plexi", "head"),
    "class-a-30": ("Class A 30", "#1e1a16", "#b87333", "#e9dfc6", "brushed", "combo"),
    "rectified": ("Rectified", "#151515", "#b8bcc2", "#2a2a2a", "diamond", "head"),
    "american-650": ("American 650", "#111111", "#2b2b2b", "#c0282d", "mesh", "head"),
    "california-lead": ("California Lead", "#141414", "#d8dadd", "#1a1a1a", "metal", "head"),
    "german-fire": ("German Fire", "#0e0e0e", "#1a1a1a", "#e0342b", "mesh", "head"),
    "german-savage": ("German Wild", "#1a1a1a", "#9ea3a8", "#2c2c2c", "brushed", "head"),
    "british-modern": ("British Modern", "#161616", "#1c1c1c", "#c9a54a", "plain", "head"),
    "california-mark": ("California Lead II", "#121212", "#222222", "#b8b8b8", "mesh", "combo"),
    "german-four": ("German Four", "#101010", "#262626", "#8a8a8a", "plain", "head"),
    "british-rocker": ("British Rocker", "#2d6e6a", "#e7e2d4", "#1b1b1b", "plain", "head"),
    "german-heavy": ("German Heavy", "#121212", "#c9ccd0", "#0f0f0f", "metal", "head"),
    "blackface-deluxe": ("Blackface 22", "#161616", "#1b1b1b", "#c8c8c8", "plain", "combo"),
    "blackface-twin": ("Blackface 100", "#161616", "#1b1b1b", "#c8c8c8", "plain", "combo"),
    "blackface-princeton": ("Blackface 12", "#161616", "#1b1b1b", "#c8c8c8", "plain", "combo"),
    "class-a-15": ("Class A 15", "#1e1a16", "#b87333", "#e9dfc6", "brushed", "combo"),
    "british-custom-100": ("British Custom 100", "#1a1a1a", "#8e9296", "#e0e0e0", "brushed", "head"),
    "british-45": ("British 45", "#2b2b2b", "#b9a16a", "#d8d8d8", "metal", "head"),
    "custom": ("Amp Builder (eigener Amp)", "#1a1a1a", "#a9adb2", "#4f8cff", "brushed", "head"),
    "talvik-tight-modern-100": ("Talvik Tight Modern 100", "#2b2f33", "#34393e", "#4aa3ff", "plain", "head"),
    "talvik-studio-clean-40": ("Talvik Studio Clean 40", "#d8c7a6", "#efe6d2", "#b08d57", "wood", "combo"),
    "talvik-brit-hot-50": ("Talvik Brit Hot 50", "#4a1518", "#c9a54a", "#1a1a1a", "brushed", "head"),
    "talvik-doom-80": ("Talvik Doom 80", "#1e2a22", "#2f4a3a", "#8a9a6a", "plain", "head"),
}

CABS = {  # cabinet: colour, panel, pattern, form, speakers
    "2x12-closed": ("#1a1a1a", "#2a2a2a", "weave", "box", [[190, 300, 105], [410, 300, 105]]),
    "4x12-stack": ("#1a1a1a", "#3a3530", "basketweave", "slant", [[190, 190, 95], [410, 190, 95], [190, 410, 95], [410, 410, 95]]),
    "1x12-open": ("#1a1a1a", "#b8b8b8", "weave", "box", [[300, 300, 120]]),
    "1x15-bass": ("#151515", "#333333", "mesh", "box", [[300, 300, 150]]),
    "4x10-tweed": ("#c8a96a", "#5a2a22", "weave", "box", [[190, 190, 85], [410, 190, 85], [190, 410, 85], [410, 410, 85]]),
    "2x12-vintage": ("#5a3a22", "#7a5a3a", "diamond", "box", [[190, 300, 105], [410, 300, 105]]),
    "1x8-open": ("#1a1a1a", "#3a3a3a", "weave", "box", [[300, 320, 80]]),
    "1x10-open": ("#1a1a1a", "#b8b8b8", "weave", "box", [[300, 310, 100]]),
    "1x12-closed": ("#1a1a1a", "#2a2a2a", "weave", "box", [[300, 300, 120]]),
    "2x10-open": ("#1a1a1a", "#b8b8b8", "weave", "box", [[190, 310, 88], [410, 310, 88]]),
    "2x12-open": ("#1a1a1a", "#3a3530", "basketweave", "box", [[190, 310, 105], [410, 310, 105]]),
    "4x12-straight": ("#151515", "#202020", "mesh", "box", [[190, 190, 95], [410, 190, 95], [190, 410, 95], [410, 410, 95]]),
}
CAB_SUBJECTS = {
    "2x12-closed": "Geschlossene Box, 2 × 12 Zoll", "4x12-stack": "Schräge Box, 4 × 12 Zoll",
    "1x12-open": "Offene Box, 1 × 12 Zoll", "1x15-bass": "Bassbox, 1 × 15 Zoll",
    "4x10-tweed": "Box mit Tweed-Bezug, 4 × 10 Zoll", "2x12-vintage": "Alte Box mit Rautenstoff, 2 × 12 Zoll",
    "1x8-open": "Offene Box, 1 × 8 Zoll", "1x10-open": "Offene Box, 1 × 10 Zoll",
    "1x12-closed": "Geschlossene Box, 1 × 12 Zoll", "2x10-open": "Offene Box, 2 × 10 Zoll",
    "2x12-open": "Offene Box mit Korbgeflecht, 2 × 12 Zoll", "4x12-straight": "Gerade Box, 4 × 12 Zoll",
}

# pedal: German subject, colour, accent, pattern (the six rows the design gives are kept as given)
PEDALS = {
    "overdrive": ("Overdrive", "#2f9e4f", "#e8f5e0", "band"),
    "distortion": ("Verzerrer", "#1c1c1c", "#d8282d", "wave"),
    "fuzz": ("Fuzz", "#b5462a", "#f2d27a", "stars"),
    "muff": ("Fuzz mit Klangregler", "#c4c6c8", "#c0282d", "band"),
    "compressor": ("Kompressor", "#2a5db0", "#f0f0f0", "sliders"),
    "chorus": ("Chorus", "#3a8fd0", "#e0f0ff", "wave"),
    "phaser": ("Phaser", "#e06a1a", "#1a1a1a", "round"),
    "reverb": ("Hall", "#2b3a5a", "#a8c8ff", "gradient"),
    "gate": ("Noise Gate", "#2a2a2a", "#f0c020", "warning"),
    "green-drive": ("Overdrive mit Mittenbetonung, grün", "#3aa050", "#f5f5e8", "stripes"),
    "yellow-drive": ("Overdrive, gelb", "#e8c020", "#1a1a1a", "band"),
    "gold-drive": ("Transparenter Overdrive, goldfarben", "#c9a54a", "#3a2a1a", "mirror"),
    "blues-drive": ("Leichter Overdrive, blau", "#2a60c0", "#f0f0f0", "wave"),
    "clear-drive": ("Klarer Overdrive", "#d8dce0", "#2a60c0", "window"),
    "opamp-distortion": ("Operationsverstärker-Verzerrer", "#202020", "#f0a020", "band"),
    "vintage-chorus": ("Alter Chorus", "#5aa8c8", "#1a1a1a", "dots"),
    "blue-chorus": ("Chorus, hellblau", "#8cc8f0", "#1a3a6a", "wave"),
    "vintage-flanger": ("Alter Flanger", "#6a5a8a", "#e8e0f8", "stripes"),
    "violet-flanger": ("Flanger, violett", "#7a3aa0", "#f0e0ff", "wave"),
    "vintage-delay": ("Altes Echo", "#e8e4d8", "#3a3a3a", "dots"),
    "pink-delay": ("Eimerketten-Echo, rosa", "#e07aa8", "#2a1a22", "dots"),
    "vintage-octave": ("Alter Oktaver", "#8a6a3a", "#f0e0c0", "arrows"),
    "brown-octave": ("Oktaver, braun", "#6a4a2a", "#e8c890", "mirror"),
    "vintage-vibe": ("Alter Vibe", "#4a2a5a", "#e0c0f0", "round"),
    "deep-vibe": ("Vibe, dunkel", "#2a1a3a", "#c080e0", "wave"),
    "phase-stone": ("Phaser mit Gehäuse aus Stein-Optik", "#8a8a80", "#2a2a2a", "round"),
    "vintage-phaser": ("Alter Phaser", "#f08020", "#2a1a0a", "band"),
    "orange-distortion": ("Verzerrer, orange", "#f07020", "#1a1a1a", "stripes"),
    "round-fuzz": ("Runder Fuzz", "#c0282d", "#f0f0f0", "round"),
    "mk-fuzz": ("Früher Fuzz mit drei Transistoren", "#7a7a7a", "#f0d040", "stars"),
    "treble-booster": ("Höhen-Booster", "#b0b4b8", "#c0282d", "arrows"),
    "vintage-comp": ("Alter Kompressor", "#3a6ab0", "#e8e8e8", "band"),
    "red-comp": ("Kompressor, rot", "#c02a2a", "#f0f0f0", "sliders"),
    "grey-comp": ("Kompressor, grau", "#8e9296", "#1a1a1a", "sliders"),
    "opto-compressor": ("Optischer Kompressor", "#20406a", "#f0e080", "window"),
    "fet-compressor": ("FET-Kompressor", "#1a1a1a", "#6ab0f0", "sliders"),
    "vca-compressor": ("VCA-Kompressor", "#2a3a4a", "#c8d8e8", "band"),
    "sustainer": ("Sustainer", "#4a6a8a", "#f0f0f0", "gradient"),
    "expander": ("Expander", "#3a4a3a", "#c8f0c8", "arrows"),
    "ducker": ("Ducker", "#5a5a6a", "#f0c8a0", "mirror"),
    "flanger": ("Flanger", "#5a2a7a", "#e8d0ff", "stripes"),
    "tremolo": ("Tremolo", "#2a8a7a", "#f0f0e0", "wave"),
    "harmonic-tremolo": ("Harmonisches Tremolo", "#1a6a6a", "#f0e0a0", "mirror"),
    "vibrato": ("Vibrato", "#3a5aa0", "#f0e8ff", "wave"),
    "ring-modulator": ("Ringmodulator", "#1a1a2a", "#40e0c0", "round"),
    "bbd-delay": ("Eimerketten-Echo", "#6a2a3a", "#f0c0d0", "dots"),
    "reverse-delay": ("Rückwärts-Echo", "#2a2a4a", "#f0a0f0", "arrows"),
    "modulated-delay": ("Moduliertes Echo", "#3a4a6a", "#a0e0f0", "wave"),
    "ducking-delay": ("Echo mit Ducking", "#4a4a4a", "#f0f0a0", "dots"),
    "spring-reverb": ("Federhall", "#5a3a2a", "#f0d8b0", "wave"),
    "plate-reverb": ("Plattenhall", "#a0a4a8", "#1a2a3a", "window"),
    "room-reverb": ("Raumhall", "#3a4a5a", "#d0e0f0", "gradient"),
    "hall-reverb": ("Saalhall", "#1a2a4a", "#c0d0ff", "gradient"),
    "gated-reverb": ("Gated Hall", "#2a1a1a", "#f06060", "warning"),
    "reverse-reverb": ("Rückwärts-Hall", "#2a3a3a", "#80f0e0", "arrows"),
    "octaver": ("Oktaver", "#7a5a2a", "#f0e0b0", "stripes"),
    "pitch-shifter": ("Tonhöhenverschieber", "#4a2a6a", "#f0c0ff", "arrows"),
    "detune": ("Verstimmer", "#6a6a9a", "#f0f0ff", "mirror"),
    "auto-wah": ("Auto-Wah", "#e0a020", "#2a1a0a", "wave"),
    "splitter": ("Signalteiler", "#50545a", "#e8e8e8", "arrows"),
    "mixer": ("Mischer", "#3a3e44", "#e0e0e0", "sliders"),
    "ab-switch": ("A/B-Umschalter", "#2a2e34", "#f0c020", "arrows"),
    "talvik-tight-boost": ("Talvik Tight Boost", "#2b2f33", "#4aa3ff", "band"),
    "talvik-studio-drive": ("Talvik Studio Drive", "#d8c7a6", "#b08d57", "band"),
    "talvik-doom-fuzz": ("Talvik Doom Fuzz", "#1e2a22", "#8a9a6a", "stars"),
    "talvik-smart-gate": ("Talvik Smart Gate", "#34393e", "#4aa3ff", "warning"),
    "talvik-wide-chorus": ("Talvik Wide Chorus", "#2a4a6a", "#4aa3ff", "wave"),
    "talvik-analog-echo": ("Talvik Analog Echo", "#4a1518", "#c9a54a", "dots"),
    "delay": ("Digitales Echo", "#e8e8e4", "#6a6a6a", "dots"),
    "eq": ("Grafischer Equalizer", "#c8ccd0", "#1a1a1a", "sliders"),
    "vibe": ("Vibe", "#3a2a4a", "#d0a0f0", "round"),
    "rotary": ("Rotierender Lautsprecher", "#6a4a2a", "#f0e0c0", "round"),
    "tape-echo": ("Bandecho", "#5a6a4a", "#f0f0d0", "window"),
    "multi-tap-delay": ("Mehrfach-Echo", "#2a3a5a", "#a0c0f0", "dots"),
    "ping-pong-delay": ("Stereo-Pingpong-Echo", "#3a3a5a", "#f0a0c0", "arrows"),
    "shimmer-reverb": ("Shimmer-Hall", "#d0d8f0", "#4a5aa0", "stars"),
    "ambient-reverb": ("Flächiger Hall", "#1a3a4a", "#a0f0f0", "gradient"),
    "harmonizer": ("Harmonizer", "#5a2a5a", "#f0c0f0", "mirror"),
    "parametric-eq": ("Parametrischer Equalizer", "#30343a", "#f0a040", "sliders"),
    "talvik-studio-delay": ("Talvik Studio Delay", "#d8c7a6", "#2b2f33", "dots"),
    "talvik-ambient-hall": ("Talvik Ambient Hall", "#2b2f33", "#4aa3ff", "gradient"),
    "talvik-intelligent-harmony": ("Talvik Intelligent Harmony", "#34393e", "#b08d57", "mirror"),
    "wah": ("Wah-Wah mit Wippe", "#1a1a1a", "#c9ccd0", "none"),
    "pitch-treadle": ("Tonhöhenpedal mit Wippe", "#c02a2a", "#f0f0f0", "none"),
    "volume": ("Lautstärkepedal mit Wippe", "#2a2a2a", "#8e9296", "none"),
    "custom-pedal": ("Effect Builder (eigenes Pedal)", "#4f8cff", "#f0f0f0", "sliders"),
}

CONTROLS = {  # id: subject, style
    "knob/pointer-cream": ("Zeigerknopf, cremefarben", {"colour": "#efe6cf", "accent": "#3a2a1a", "form": "pointer"}),
    "knob/chicken-head-black": ("Hühnerkopfknopf, schwarz", {"colour": "#161616", "accent": "#f2f2f2", "form": "chicken"}),
    "knob/skirt-gold": ("Knopf mit goldenem Rock", {"colour": "#141414", "accent": "#c9a54a", "form": "skirt"}),
    "knob/dome-silver-top": ("Kuppelknopf mit silbernem Deckel", {"colour": "#121212", "accent": "#c8ccd0", "form": "dome"}),
    "knob/chrome-dome": ("Verchromter Kuppelknopf", {"colour": "#c9ccd0", "accent": "#111111", "form": "dome"}),
    "knob/davies-black": ("Gerändelter Knopf, schwarz", {"colour": "#151515", "accent": "#f5f5f5", "form": "ribbed"}),
    "knob/pedal-small-cream": ("Pedal-Rändelknopf, cremefarben", {"colour": "#efe6cf", "accent": "#1a1a1a", "form": "ribbed"}),
    "knob/talvik-modern-amp": ("Talvik-Knopf für Verstärker, gedreht", {"colour": "#a9adb2", "accent": "#4aa3ff", "form": "machined"}),
    "knob/talvik-modern-pedal": ("Talvik-Knopf für Pedale, gedreht", {"colour": "#a9adb2", "accent": "#4aa3ff", "form": "machined"}),
    "switch/toggle-chrome": ("Kippschalter, verchromt", {"colour": "#c9ccd0", "form": "toggle"}),
    "switch/rocker": ("Wippschalter", {"colour": "#1a1a1a", "form": "rocker"}),
    "switch/slide": ("Schiebeschalter", {"colour": "#2a2a2a", "form": "slide"}),
    "lamp/jewel-red": ("Kontrolllampe mit Glaskappe, rot", {"colour": "#e5352b", "form": "jewel"}),
    "lamp/jewel-green": ("Kontrolllampe mit Glaskappe, grün", {"colour": "#3ccf5a", "form": "jewel"}),
    "lamp/jewel-amber": ("Kontrolllampe mit Glaskappe, bernsteinfarben", {"colour": "#ffb020", "form": "jewel"}),
    "lamp/jewel-white": ("Kontrolllampe mit Glaskappe, weiß", {"colour": "#f4f1e6", "form": "jewel"}),
    "lamp/talvik-blue": ("Talvik-Leuchtring, blau", {"colour": "#4aa3ff", "form": "ring"}),
    "led/red": ("Pedal-LED, rot", {"colour": "#ff3030"}),
    "led/green": ("Pedal-LED, grün", {"colour": "#33dd55"}),
    "led/blue": ("Pedal-LED, blau", {"colour": "#3399ff"}),
    "led/amber": ("Pedal-LED, bernsteinfarben", {"colour": "#ffaa22"}),
    "footswitch/chrome": ("Fußschalter, verchromt", {"colour": "#c9ccd0"}),
    "footswitch/black": ("Fußschalter, schwarz", {"colour": "#1d1d1d"}),
    "texture/tolex-black": ("Kunstlederbezug, schwarz", {"colour": "#1c1c1c", "accent": "#2a2a2a", "pattern": "tolex"}),
    "texture/tolex-cream": ("Kunstlederbezug, cremefarben", {"colour": "#e6dcc4", "accent": "#d4c8ac", "pattern": "tolex"}),
    "texture/tolex-brown": ("Kunstlederbezug, braun", {"colour": "#5a3a22", "accent": "#6a4a30", "pattern": "tolex"}),
    "texture/tweed-lacquered": ("Lackierter Tweed-Stoff", {"colour": "#c8a96a", "accent": "#8a6a3a", "pattern": "tweed"}),
    "texture/grille-silver": ("Bespannstoff, silbern", {"colour": "#b8b8b8", "accent": "#8a8a8a", "pattern": "weave"}),
    "texture/grille-oxblood": ("Bespannstoff, ochsenblutrot", {"colour": "#5a2a22", "accent": "#3a1a16", "pattern": "weave"}),
    "texture/grille-diamond-brown": ("Bespannstoff mit Rautenmuster, braun", {"colour": "#7a5a3a", "accent": "#4a3422", "pattern": "diamond-grille"}),
    "texture/grille-basketweave": ("Bespannstoff mit Korbgeflecht", {"colour": "#3a3530", "accent": "#c8b89a", "pattern": "basketweave"}),
    "texture/diamond-plate": ("Riffelblech", {"colour": "#b8bcc2", "accent": "#e8eaee", "pattern": "diamond"}),
    "texture/brushed-aluminium": ("Gebürstetes Aluminium", {"colour": "#a9adb2", "accent": "#c8ccd0", "pattern": "brushed"}),
    "texture/powder-coat": ("Pulverbeschichtung", {"colour": "#8a8a8a", "accent": "#9a9a9a", "pattern": "speckle"}),
    "texture/hammertone": ("Hammerschlaglack", {"colour": "#8a8a8a", "accent": "#6a6a6a", "pattern": "hammertone"}),
    "builder-background/amp": ("Gelochtes Chassisblech (Amp Builder)", {"colour": "#26282b", "accent": "#3a3d42", "pattern": "holes"}),
    "builder-background/fx": ("Leiterplatte (Effect Builder)", {"colour": "#12352a", "accent": "#2f6a4a", "pattern": "pcb"}),
    "brand/pellaro": ("Pellaro-Schriftzug", {"colour": "#f0f0f0", "accent": "#4aa3ff"}),
}
TEMPLATE_SUBJECTS = {"standard": "Gehäusevorlage Standard", "compact": "Gehäusevorlage kompakt",
                     "vintage-box": "Gehäusevorlage alte Kiste", "modern-bevel": "Gehäusevorlage mit Fasen"}

ICON_WORDS = {
    "input": "Eingang", "output": "Ausgang", "triode": "Triode", "cathode-follower": "Kathodenfolger",
    "cold-clipper": "Kalt vorgespannte Stufe", "gain-pot": "Gain-Poti", "volume-pot": "Lautstärke-Poti",
    "divider": "Spannungsteiler", "coupling-cap": "Koppelkondensator", "bright-cap": "Bright-Kondensator",
    "cathode-network": "Kathoden-RC-Glied", "grid-stopper": "Gitterwiderstand", "interstage-filter": "Zwischenstufenfilter",
    "tone-stack": "Klangregelung", "tone-stack-vox": "Klangregelung mit Schnittregler", "channel-switch": "Kanalumschaltung",
    "pi-long-tail": "Phasendreher (Long-Tail)", "pi-cathodyne": "Phasendreher (Kathodyn)", "power": "Endstufe",
    "power-push-pull": "Gegentakt-Endstufe", "power-single-ended": "Eintakt-Endstufe", "bias-fixed": "Feste Gittervorspannung",
    "bias-cathode": "Kathodenvorspannung", "negative-feedback": "Gegenkopplung", "presence": "Presence-Regler",
    "depth": "Resonanz-Regler", "output-transformer": "Ausgangsübertrager", "speaker-load": "Lautsprecherlast",
    "rectifier-tube": "Röhrengleichrichter", "rectifier-silicon": "Siliziumgleichrichter", "power-supply": "Netzteil",
    "tube-matching": "Röhrenpaarung", "input-buffer": "Eingangspuffer", "opamp": "Operationsverstärker",
    "transistor-si": "Siliziumtransistor", "transistor-ge": "Germaniumtransistor", "jfet": "Sperrschicht-FET",
    "diode-si": "Siliziumdioden", "diode-ge": "Germaniumdioden", "diode-led": "Leuchtdioden als Begrenzer",
    "diode-mosfet": "MOSFET-Begrenzer", "diode-asymmetric": "Asymmetrische Dioden", "resistor": "Widerstand",
    "capacitor-film": "Folienkondensator", "capacitor-electrolytic": "Elektrolytkondensator", "pot": "Potentiometer",
    "filter-lowpass": "Tiefpass", "filter-highpass": "Hochpass", "filter-bandpass": "Bandpass", "filter-tone": "Klangfilter",
    "lfo": "LFO", "envelope-follower": "Hüllkurvenfolger", "delay-digital": "Digitale Verzögerung",
    "delay-bbd": "Eimerkettenspeicher", "delay-tape": "Bandverzögerung", "feedback": "Rückkopplung", "allpass": "Allpass",
    "modulated-delay": "Modulierte Verzögerung", "photocell": "Fotowiderstand", "comp-opto": "Optische Regelstufe",
    "comp-fet": "FET-Regelstufe", "comp-vca": "VCA-Regelstufe", "gate": "Gate", "reverb-spring": "Hallspirale",
    "reverb-plate": "Hallplatte", "reverb-fdn": "Rückgekoppeltes Hallnetz", "pitch-shift": "Tonhöhenverschiebung",
    "mixer": "Mischer", "wet-dry": "Effektanteil", "splitter": "Signalteiler", "level": "Pegel", "output-buffer": "Ausgangspuffer",
}


def brightness(hex_colour):
    r, g, b = (int(hex_colour[i:i + 2], 16) / 255.0 for i in (1, 3, 5))
    return math.sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b)


def label_for(colour):
    return "#1a1a1a" if brightness(colour) > 0.6 else "#f0f0f0"


def icon_subject(name):
    group, block = name.split("/")
    prefix = "Baustein Verstärker: " if group == "amp" else "Baustein Effekt: "
    if block.startswith("triode-"):
        return prefix + "Triode " + block.split("-")[1].upper()
    if block.startswith("power-") and block not in ICON_WORDS:
        return prefix + "Endröhre " + block.split("-", 1)[1].upper()
    return prefix + ICON_WORDS[block]


def complete(asset):
    kind, (prefix, name) = asset["kind"], asset["id"].split("/", 1)
    out = {"id": asset["id"], "kind": kind}
    style = None
    priority = 2
    if prefix in ("amp-face", "amp-thumb", "amp-back"):
        subject, colour, panel, accent, material, form = AMPS[name]
        style = {"colour": colour, "panel": panel, "accent": accent, "material": material, "form": form}
        if name == "tweed-59":
            style["pattern"] = "tweed"
        out["subject"] = {"amp-face": "Frontplatte ", "amp-thumb": "Kachel ", "amp-back": "Rückseite "}[prefix] + subject
        priority = 1 if prefix == "amp-face" else 2
    elif prefix in ("cab-face", "cab-thumb"):
        colour, panel, pattern, form, speakers = CABS[name]
        style = {"colour": colour, "panel": panel, "pattern": pattern, "form": form, "speakers": speakers}
        out["subject"] = CAB_SUBJECTS[name] + (" (Kachel)" if prefix == "cab-thumb" else "")
        priority = 1 if prefix == "cab-face" else 2
    elif prefix in ("pedal-face", "pedal-thumb"):
        subject, colour, accent, pattern = PEDALS[name]
        style = {"colour": colour, "accent": accent, "pattern": pattern, "label": label_for(colour)}
        if name == "round-fuzz":
            style["form"] = "round"
        out["subject"] = ("Pedal: " if prefix == "pedal-face" else "Pedal-Kachel: ") + subject
        priority = 1 if prefix == "pedal-face" else 2
    elif prefix == "pedal-template":
        style = {"colour": "#c8c8c8", "accent": "#8a8a8a", "form": name, "label": "#1a1a1a"}
        out["subject"] = TEMPLATE_SUBJECTS[name]
    elif prefix == "knob-shadow":
        subject, s = CONTROLS["knob/" + name]
        style = dict(s)
        out["subject"] = "Schatten: " + subject
        priority = 1
    elif prefix == "node-icon":
        out["subject"] = icon_subject(name)
        priority = 3
    else:
        subject, s = CONTROLS[asset["id"]]
        style = dict(s)
        out["subject"] = subject
        priority = 3 if prefix in ("texture", "builder-background") else 1
    out["status"] = "vorhanden"
    out["priority"] = priority
    if style is not None:
        out["style"] = style
    return out


def main():
    with open(PATH, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["assets"] = [complete(a) for a in manifest["assets"]]
    triples = [(a["style"]["colour"], a["style"]["accent"], a["style"]["pattern"])
               for a in manifest["assets"] if a["kind"].startswith("pedal-face")]
    if len(set(triples)) != len(triples):
        sys.exit("two pedals share colour, accent and pattern")
    with open(PATH, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
