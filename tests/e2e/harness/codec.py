"""The build's facts and saved states, as its state_codec reads and writes them."""

import functools
import json
import os
import subprocess
import tempfile

from .deadlines import START_TIMEOUT
from .environment import program, tool


def codec_report(command):
    """What the build's state_codec prints for `command`, as JSON. It is kept beside the program
    and used while the program is not newer: under Wine, each run costs seconds."""
    codec = tool("ORVANE_STATE_CODEC")
    kept = f"{codec}.{command}.json"
    if os.path.exists(kept) and os.path.getmtime(kept) >= os.path.getmtime(codec):
        with open(kept) as f:
            return json.load(f)
    r = subprocess.run([*program("ORVANE_STATE_CODEC"), command], capture_output=True, text=True, check=True, timeout=60)
    report = json.loads(r.stdout)
    with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(codec), delete=False) as f:
        json.dump(report, f)
    os.replace(f.name, kept)  # whole or not at all, whoever else reads it
    return report


@functools.lru_cache(maxsize=None)
def parameters():
    """The tuner's parameter table, as the code has it: id -> dict with id, name, start, end,
    interval, default and choices (labels; empty for a number)."""
    return {p["id"]: p for p in codec_report("table")}


@functools.lru_cache(maxsize=None)
def about():
    """The product's name, manufacturer, version and LV2 URI, as the build sets them."""
    return codec_report("about")


def decode_state(value, env=None):
    """The root's name and the parameter values (id -> float) of a saved state as the settings
    file holds it ("filterState"), decoded by the build's state_codec in the environment `env`
    (under Wine, that of the app it runs beside)."""
    r = subprocess.run([*program("ORVANE_STATE_CODEC"), "decode", value], env=env, capture_output=True, text=True, check=True,
                       timeout=3 * START_TIMEOUT)
    pairs = dict(line.split("=", 1) for line in r.stdout.split())
    root = pairs.pop("root")
    return root, {k: float(v) for k, v in pairs.items()}


def encode_raw_state(text):
    """`text` (bytes) as the settings file holds a saved state, in JUCE's binary wrapper (its magic
    number, the length, the text, no NUL) and JUCE's own base64 form ("<size>.<digits>", six bits a
    digit, least significant first): for states that the build's writer would never produce."""
    block = b"VC2!" + len(text).to_bytes(4, "little") + text
    digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(block, "little")
    return f"{len(block)}." + "".join(digits[(bits >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6))


def editor_size():
    """The editor's width and height at a scale of 1, as the build sets them."""
    a = about()
    return a["editor_width"], a["editor_height"]
