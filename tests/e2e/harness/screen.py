"""Screenshots of the app's windows: the editor found in them, its pixels, colours and notice bar."""

import math
import subprocess

from .codec import editor_size
from .deadlines import START_TIMEOUT
from .facts import area, colour, meter_inside, notice, strip
from .text import recognise


class NoEditorFound(AssertionError):
    pass


class Screenshot:
    """An RGB picture of a window, with the editor's origin found inside it (the window adds its
    own title bar and border around the editor)."""

    def __init__(self, path, find_editor=True, scale=1):
        self.scale = scale
        self.path = path
        ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True, timeout=START_TIMEOUT).stdout
        parts = ppm.split(maxsplit=4)
        if parts[0] != b"P6" or parts[3] != b"255":
            raise AssertionError("unexpected screenshot format")
        self.width, self.height, self.data = int(parts[1]), int(parts[2]), parts[4]
        self.origin = self._find_editor() if find_editor else (0, 0)

    def pixel(self, x, y):
        """Pixel at editor coordinates (the top-left one of those it covers on a scaled screen)."""
        x, y = self.scale * x + self.origin[0], self.scale * y + self.origin[1]
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def _raw(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def _find_editor(self):
        # Pinned by the centre marker over the bands, an accent bar (its left and right edges
        # halfway down, and its bottom end), on the background at the editor's top-left corner.
        # Below the title bar JUCE draws without a window manager, and the muted notification.
        # On a scaled screen every length is that many times longer, and the marker as sharp.
        k = self.scale
        width, height = k * editor_size()[0], k * editor_size()[1]
        background, accent = colour("background"), colour("accent")
        left, top, bar_width, bar_height = (k * n for n in area("centre_marker"))
        right, middle, bottom, centre = left + bar_width, top + bar_height // 2, top + bar_height, left + bar_width // 2
        for oy in range(0, 120 * k):
            for ox in range(0, 8 * k):
                if (ox + width <= self.width and oy + height <= self.height
                        and self._raw(ox + 3, oy + 3) == background
                        and self._raw(ox + left, oy + middle) == accent
                        and self._raw(ox + right - 1, oy + middle) == accent
                        and self._raw(ox + left - 1, oy + middle) != accent
                        and self._raw(ox + right, oy + middle) != accent
                        and self._raw(ox + centre, oy + bottom - 1) == accent
                        and self._raw(ox + centre, oy + bottom) != accent):
                    return ox, oy
        raise NoEditorFound(f"no editor found in the {self.width}x{self.height} screenshot {self.path}")

    def count(self, area, colour):
        x0, y0, w, h = area
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if self.pixel(x, y) == colour)

    def changed_pixels(self, other, area, threshold=40):
        x0, y0, w, h = area
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                   if max(abs(a - b) for a, b in zip(self.pixel(x, y), other.pixel(x, y))) > threshold)

    def stripe_offset(self, area, period):
        """Sub-pixel position of a stripe pattern of the given period within `area`, in pixels
        modulo the period: the phase of the pattern's fundamental."""
        x0, y0, w, h = area
        re = im = 0.0
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                v = sum(self.pixel(x, y))
                angle = 2 * math.pi * x / period
                re += v * math.cos(angle)
                im += v * math.sin(angle)
        return (math.atan2(im, re) / (2 * math.pi) * period) % period

    def notification(self):
        """The text of the notification bar over the editor, or None while there is none."""
        x, y = self.origin
        bar = strip()
        height, margin = bar["height"], bar["margin"]
        if y < height * self.scale or self._raw(x + 3, y - 3) != tuple(bar["background"]):
            return None
        message = (margin, -height + margin, editor_size()[0] - 2 * margin - bar["button_width"], height - 2 * margin)
        return self.read_text(message, None, light_text=False, scale=3)

    def muted_notification_shown(self):
        """Whether the muted-input bar is over the editor, reading as it should."""
        return self.notification() == notice("muted")

    def meter_empty(self):
        """Whether the level meter shows no level at all: no bar, lit or dim, in its trough."""
        inside = meter_inside()
        return self.count(inside, colour("in_tune")) == 0 and self.count(inside, colour("dim_text")) == 0

    def read_text(self, area, characters="ABCDEFG#0123456789-", light_text=True, scale=1):
        """OCR of one line of text (light on dark, or dark on light), limited to `characters`
        (None: any), enlarged `scale` times (counting the screen's own scale) before it is read."""
        k = self.scale
        x, y, w, h = area
        return recognise(self.path, (k * x + self.origin[0], k * y + self.origin[1], k * w, k * h), characters, light_text,
                         100 * scale / k)


def note_colour_counts(shot):
    return {name: shot.count(area("note"), colour(palette_name)) for name, palette_name in
            (("in tune", "in_tune"), ("bright", "bright_text"), ("dim", "dim_text"))}


def shows_no_note(shot):
    """"--" in the dim colour, as before any detection or after the hold."""
    counts = note_colour_counts(shot)
    return counts["dim"] > 100 and counts["in tune"] == 0 and counts["bright"] == 0
