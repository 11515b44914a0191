"""Runs a double's own check (probe.exe check) under Wine on an X server of its own, with the
double loaded and a fresh folder to control it through, as a session's app gets it
(tests/e2e/harness/doubles.py holds each double's facts); then runs the probe once more as a
program that does not ask for the double, and makes sure that it does not get it.

    run_probe.py DLL WINE_RUN PROBE.exe     (DLL: dxgi, mmdevapi, uiautomationcore, virtual_desktop)"""

import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "windows"))
sys.path.insert(0, os.path.join(here, "..", "e2e"))
from harness import Double, EndpointDouble  # noqa: E402
from on_own_display import own_display  # noqa: E402


def main():
    dll, wine_run, probe = sys.argv[1:]
    double = Double.named(dll)
    without = double.without
    with own_display() as display, tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, DISPLAY=display, WINEDLLOVERRIDES="mscoree,mshtml=")
        env[double.folder_variable] = folder
        if double.override:
            env["WINEDLLOVERRIDES"] += ";" + double.override_entry()
        if double is EndpointDouble:
            EndpointDouble.register(env, wine_run=wine_run)
        try:
            if subprocess.run([wine_run, probe, "check"], env=env, timeout=300).returncode != 0:
                return 1
            env.pop(double.folder_variable)
            env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
            program = shutil.copy(probe, os.path.join(folder, "probe.exe")) if without.alone else probe
            run = subprocess.run([wine_run, program, without.command], env=env, timeout=300, capture_output=True, text=True)
            print(run.stdout, end="")
            lower = run.stdout.lower()
            if run.returncode != 0 or not all(t.lower() in lower for t in without.shows) or any(t.lower() in lower for t in without.never):
                print(f"FAIL without asking for the double: not {without.why}")
                return 1
            print(f"ok   without asking for the double: {without.why}")
            return 0
        finally:
            if double is EndpointDouble:
                EndpointDouble.register(env, EndpointDouble.WINES_OWN, wine_run)


if __name__ == "__main__":
    sys.exit(main())
