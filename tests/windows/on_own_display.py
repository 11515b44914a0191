"""Runs a Windows program that opens windows under Wine, on an X display of its own: an Xvfb
started here and stopped again by process id, also when the program fails.

    on_own_display.py COMMAND [ARGUMENT]...       (ORVANE_WINEPREFIX names the Wine prefix)

Wine's desktop process, which every program in the prefix shares, stays on the display of the
program that started it: one started without a display (or on another test's display, since
gone) leaves the next program unable to open a window. So the prefix's programs must all have
ended before this starts (the test runs alone), and this one's desktop process must have ended
before its display is stopped. Exits with the program's exit status."""

import contextlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
from harness import start_xvfb, stop_processes, wait_for_wine  # noqa: E402


@contextlib.contextmanager
def own_display():
    """An X display for the `with` block, on which the prefix's programs open their windows."""
    prefix = os.environ["ORVANE_WINEPREFIX"]
    processes = []
    wait_for_wine(prefix)
    try:
        yield start_xvfb(processes)
        wait_for_wine(prefix)
    finally:
        stop_processes(processes)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with own_display() as display:
        return subprocess.run(sys.argv[1:], env=dict(os.environ, DISPLAY=display)).returncode


if __name__ == "__main__":
    sys.exit(main())
