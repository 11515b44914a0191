"""Runs the audio-endpoint double's own check (probe.exe check) under Wine on an X server of its
own, with the double loaded in place of Wine's mmdevapi.dll and a fresh folder to control it
through; then makes sure that a run that does not ask for the double gets Wine's own endpoints,
though the double lies beside the program and the class is registered by the DLL's bare name.

    run_probe.py WINE_RUN PROBE.exe

The enumerator's class is registered by the bare name for the run (CMakeLists.txt says why), and
Wine's registration is put back afterwards."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "windows"))
from on_own_display import own_display  # noqa: E402

CLASS_KEY = "HKLM\\Software\\Classes\\CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32"
WINES_OWN = "C:\\windows\\system32\\mmdevapi.dll"


def register(wine_run, env, path):
    subprocess.run([wine_run, "reg", "add", CLASS_KEY, "/ve", "/d", path, "/f"], env=env, capture_output=True, check=True, timeout=300)


def main():
    wine_run, probe = sys.argv[1:]
    with own_display() as display, tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, DISPLAY=display, ORVANE_AUDIO_DOUBLE=folder, WINEDLLOVERRIDES="mscoree,mshtml=;mmdevapi=n")
        register(wine_run, env, "mmdevapi.dll")
        try:
            if subprocess.run([wine_run, probe, "check"], env=env, timeout=300).returncode != 0:
                return 1
            # Wine's own lists endpoints of its own making (or none, with no sound server).
            del env["WINEDLLOVERRIDES"], env["ORVANE_AUDIO_DOUBLE"]
            which = subprocess.run([wine_run, probe, "which"], env=env, timeout=300, capture_output=True, text=True)
            print(which.stdout, end="")
            if which.returncode != 0 or "USB Audio Interface" in which.stdout:
                print("FAIL without the override, the double was loaded")
                return 1
            print("ok   without the override, Wine's own mmdevapi.dll")
            return 0
        finally:
            register(wine_run, env, WINES_OWN)


if __name__ == "__main__":
    sys.exit(main())
