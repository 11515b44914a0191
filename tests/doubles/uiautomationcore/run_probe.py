"""Runs the UI Automation double's own check (probe.exe check) under Wine on an X server of its
own, with the double loaded in place of Wine's UIAutomationCore.dll and a fresh folder for what it
writes down; then shows that a program with no double beside it gets Wine's own, which has no
UiaRaiseNotificationEvent, so that JUCE falls back to its speech voice there.

    run_probe.py WINE_RUN PROBE.exe"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "windows"))
from on_own_display import own_display  # noqa: E402


def main():
    wine_run, probe = sys.argv[1:]
    with own_display() as display, tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, DISPLAY=display, ORVANE_UIA_DOUBLE=folder, WINEDLLOVERRIDES="mscoree,mshtml=;uiautomationcore=n")
        if subprocess.run([wine_run, probe, "check"], env=env, timeout=300).returncode != 0:
            return 1
        # Wine loads a UIAutomationCore.dll that lies beside the program even without the override.
        alone = shutil.copy(probe, os.path.join(folder, "probe.exe"))
        del env["WINEDLLOVERRIDES"]
        which = subprocess.run([wine_run, alone, "which"], env=env, timeout=300, capture_output=True, text=True)
        print(which.stdout, end="")
        if which.returncode != 0 or "notifications: no" not in which.stdout or "system32" not in which.stdout.lower():
            print("FAIL with no double beside it, the program did not get Wine's own, or Wine's own has notifications")
            return 1
        print("ok   with no double beside it, Wine's own UIAutomationCore.dll, with no notifications")
        return 0


if __name__ == "__main__":
    sys.exit(main())
