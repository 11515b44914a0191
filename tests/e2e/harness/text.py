"""Text recognition: one line of a screenshot read by tesseract, and the readout line's reading."""

import math
import re
import subprocess
import uuid

from .deadlines import START_TIMEOUT
from .environment import UNDER_WINE
from .facts import area


def recognise(path, crop, characters, light_text, percent):
    """OCR of one line of text (light on dark, or dark on light) in the `crop` (x, y, width,
    height, in pixels) of the picture at `path`, limited to `characters` (None: any), enlarged to
    `percent` % before it is read."""
    x, y, w, h = crop
    crop_path = path + f".crop-{uuid.uuid4().hex[:6]}.png"
    subprocess.run(["/usr/bin/convert", path, "-crop", f"{w}x{h}+{x}+{y}",
                    "+repage", "-colorspace", "gray", *(["-negate"] if light_text else []),
                    "-resize", f"{percent:g}%", "-threshold", "60%",
                    "-bordercolor", "white", "-border", "20", crop_path], check=True, timeout=START_TIMEOUT)
    whitelist = ["-c", f"tessedit_char_whitelist={characters}"] if characters else []
    r = subprocess.run(["tesseract", crop_path, "-", "--psm", "7", *whitelist],
                       capture_output=True, text=True, timeout=60)
    return " ".join(r.stdout.split())


# How far the readout line is enlarged for the text recognition: Wine draws the same font a little
# differently, and reads best at another size.
READOUT_SCALE = 2 if UNDER_WINE else 3


def readout(shot):
    return shot.read_text(area("readout"), None, scale=READOUT_SCALE)


def reading(shot):
    """The hertz and cents that the readout line shows ("443.02 Hz +11.8 cents"), as numbers, or
    None. The cents come without their sign, a small glyph that the text recognition misreads
    (the hertz tell sharp from flat anyway); the line is read at more than one size, as a decimal
    point can vanish at one of them."""
    for scale in (4, 3):
        text = shot.read_text(area("readout"), "0123456789.+-Hzcents", scale=scale)
        found = re.search(r"(\d+\.\d\d)\s*Hz\D*?(\d+\.\d)\s*cents", text)
        if found:
            return float(found[1]), float(found[2])
    return None


def reads_tone(shot, hz):
    """Whether the readout gives a tone of `hz` (against A4 = 440 Hz) to a tenth of a cent, in
    hertz and in cents off the nearest note."""
    exact = 1200 * math.log2(hz / 440.0)
    exact -= 100 * round(exact / 100)
    shown = reading(shot)
    return bool(shown) and abs(1200 * math.log2(shown[0] / hz)) <= 0.1 and abs(shown[1] - abs(exact)) <= 0.1
