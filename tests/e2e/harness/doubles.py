"""The test doubles' control and stats files (tests/doubles)."""

import os
import tempfile


def write_control(folder, name, text):
    """Writes a test double's control file whole: a new file renamed over the old one, so that the
    double never reads half of it."""
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False) as f:
        f.write(text)
    os.replace(f.name, os.path.join(folder, name))


def read_stats(folder):
    """A test double's stats file, lines of "name value", as a dict of strings ({} while there is none)."""
    path = os.path.join(folder, "stats")
    if not os.path.exists(path):
        return {}
    return dict(line.split(None, 1) for line in open(path).read().splitlines() if " " in line)
