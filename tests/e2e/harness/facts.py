"""What the editor and the app's notification strip look like, as the build has them (state_codec
look): colours as (r, g, b), and areas in editor coordinates at a scale of 1 as (x, y, width,
height). Read when first asked for, not when a test module is imported: CMake lists the cases
before the build has a state_codec to ask."""

import functools
import os

from .codec import codec_report


@functools.lru_cache(maxsize=None)
def look():
    """Everything state_codec's `look` prints: "palette", "strip" and "editor"."""
    return codec_report("look")


def colour(name):
    """A colour of the editor's palette: "background", "dim_text", "bright_text", "in_tune",
    "accent", ..."""
    return tuple(look()["palette"][name])


def area(name):
    """An area of the editor: "note", "readout", "band_x1", "band_x4", "meter", "a4_box" (the A4
    reference's value box) or "centre_marker" (the accent bar over the bands)."""
    return tuple(look()["editor"][name])


def band(name):
    """A strobe band's ("x1" or "x4") period in px, and the rows where its stripes are measured:
    20 across its middle, clear of its caption, and a whole number of periods wide."""
    x, y, width, height = area(f"band_{name}")
    period = look()["editor"][f"band_{name}_period"]
    return period, (x, y + (height - 20) // 2, int(width // period * period), 20)


def meter_inside():
    """Inside the level meter's trough, clear of its rounded ends."""
    x, y, width, height = area("meter")
    return x + 5, y + 2, width - 10, height - 4


def notice(name):
    """A text of the strip over the editor: "muted", "no_device", "device_stopped", ..."""
    return look()["strip"]["texts"][name]


def no_audio_prefix():
    """What every no-audio text of the strip starts with ("No audio:")."""
    return os.path.commonprefix([notice("no_device"), notice("device_stopped")]).rstrip()


def strip():
    """The strip's "height", "margin" (around its message and button), "button_width" (its
    "Settings..." button at the right) and "background"."""
    return look()["strip"]
