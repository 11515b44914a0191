"""The X display's windows, as xdotool finds them."""

import subprocess

from .deadlines import START_TIMEOUT


def find_window(env, name, min_width=0, min_height=0):
    """A visible top-level window whose name matches `name` and that is at least that large (Wine
    also maps small helper windows named after the app), or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           env=env, capture_output=True, text=True, timeout=START_TIMEOUT).stdout.split()
    for window in found:
        width, height = window_size(env, window)
        if width >= min_width and height >= min_height:
            return window
    return None


def window_size(env, window):
    """A window's width and height on the screen, in pixels ((0, 0) once it has gone)."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                              env=env, capture_output=True, text=True, timeout=START_TIMEOUT).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))
