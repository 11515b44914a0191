"""Runs the virtual-desktop double's own check (probe.exe check) under Wine on an X server of its
own, with a fresh folder to control it through; then makes sure that without that folder the
double only answers, so that a registration left behind changes no other program's scale.

    run_probe.py WINE_RUN PROBE.exe"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "windows"))
from on_own_display import own_display  # noqa: E402


def main():
    wine_run, probe = sys.argv[1:]
    with own_display() as display, tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, DISPLAY=display, ORVANE_VIRTUAL_DESKTOP_DOUBLE=folder)
        if subprocess.run([wine_run, probe, "check"], env=env, timeout=300).returncode != 0:
            return 1
        del env["ORVANE_VIRTUAL_DESKTOP_DOUBLE"]
        return subprocess.run([wine_run, probe, "passive"], env=env, timeout=300).returncode


if __name__ == "__main__":
    sys.exit(main())
