"""Runs the display double's own check (probe.exe check) under Wine on an X server of its own,
with the double loaded in place of Wine's dxgi.dll and a fresh folder to control it through;
then makes sure that a run that does not ask for the double gets Wine's own dxgi.dll, though
the double lies beside the program.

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
        env = dict(os.environ, DISPLAY=display, ORVANE_DISPLAY_DOUBLE=folder, WINEDLLOVERRIDES="mscoree,mshtml=;dxgi=n")
        if subprocess.run([wine_run, probe, "check"], env=env, timeout=300).returncode != 0:
            return 1
        # Wine's own answers with an adapter of its own making.
        del env["WINEDLLOVERRIDES"]
        which = subprocess.run([wine_run, probe, "which"], env=env, timeout=300, capture_output=True, text=True)
        print(which.stdout, end="")
        if which.returncode != 0 or "adapter: Orvane display double" in which.stdout or "adapter: " not in which.stdout:
            print("FAIL without the override, the double was loaded (or no adapter was listed)")
            return 1
        print("ok   without the override, Wine's own dxgi.dll")
        return 0


if __name__ == "__main__":
    sys.exit(main())
