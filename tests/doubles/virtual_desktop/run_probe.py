"""Runs the virtual-desktop double's own check (probe.exe check) under Wine on an X server of its
own, with a fresh folder to control it through; then makes sure that without that folder the
double only answers, so that a registration left behind changes no other program's scale.

    run_probe.py WINE_RUN PROBE.exe"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import start_xvfb, stop_processes  # noqa: E402


def main():
    wine_run, probe = sys.argv[1:]
    processes = []
    try:
        display = start_xvfb(processes)
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, DISPLAY=display, ORVANE_VIRTUAL_DESKTOP_DOUBLE=folder)
            if subprocess.run([wine_run, probe, "check"], env=env, timeout=300).returncode != 0:
                return 1
            del env["ORVANE_VIRTUAL_DESKTOP_DOUBLE"]
            return subprocess.run([wine_run, probe, "passive"], env=env, timeout=300).returncode
    finally:
        stop_processes(processes)


if __name__ == "__main__":
    sys.exit(main())
