"""Orvane.exe as a user runs it, under Wine on an X display of its own (Xvfb): the first start
and a damaged settings file. The settings live in the
Wine prefix's application-data folder, as they would on Windows.

Environment (set by CTest): ORVANE_WINE_RUN (the Wine wrapper), ORVANE_WINEPREFIX, ORVANE_APP."""

import getpass
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Screenshot, start_xvfb, stop_processes, wait_for  # noqa: E402

A4_TEXT = (744, 42, 60, 14)       # editor coordinates of the text in the A4 value box
READOUT = (150, 135, 270, 34)     # the line under the note name
NOTIFICATION = (0, -29, 560, 28)  # the standalone window's bar just above the editor


class WineApp(unittest.TestCase):
    def setUp(self):
        self.wine_run = os.environ["ORVANE_WINE_RUN"]
        self.prefix = os.environ["ORVANE_WINEPREFIX"]
        self.exe = os.environ["ORVANE_APP"]
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.settings = os.path.join(self.prefix, "drive_c", "users", getpass.getuser(),
                                     "AppData", "Roaming", "Orvane", "Orvane.settings")
        if os.path.exists(self.settings):
            os.remove(self.settings)
        self.processes = []
        self.app = None
        self.env = dict(os.environ, HOME=self.home)
        self.start_x()

    def tearDown(self):
        stop_processes(self.processes)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=self.prefix), timeout=120)

    def start_x(self):
        self.env["DISPLAY"] = start_xvfb(self.processes)

    def start_app(self):
        self.app = subprocess.Popen([self.wine_run, self.exe], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.app)
        self.window = wait_for(self.main_window, 90, "the app's main window")

    def main_window(self):
        """The app's visible top-level window of editor size (Wine also maps small helper windows)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"],
                               env=self.env, capture_output=True, text=True).stdout.split()
        for window in found:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                      env=self.env, capture_output=True, text=True).stdout
            values = dict(line.split("=", 1) for line in geometry.split())
            if int(values.get("WIDTH", 0)) >= 820 and int(values.get("HEIGHT", 0)) >= 470:
                return window
        return None

    def screenshot(self):
        path = os.path.join(self.home, f"shot-{len(os.listdir(self.home))}.png")
        subprocess.run(["import", "-window", self.window, path], env=self.env, check=True, timeout=30)
        return Screenshot(path)

    def read(self, area, light_on_dark=False):
        """Text in an area of the editor; empty while the window does not show the editor yet."""
        try:
            shot = self.screenshot()
        except AssertionError:
            return ""
        x, y, w, h = area
        crop = shot.path + ".text.png"
        subprocess.run(["/usr/bin/convert", shot.path, "-crop", f"{w}x{h}+{x + shot.origin[0]}+{y + shot.origin[1]}",
                        "+repage", "-colorspace", "gray", *(["-negate", "-threshold", "60%"] if light_on_dark else ["-threshold", "50%"]), "-bordercolor", "white", "-border", "10",
                        crop], check=True, timeout=30)
        return subprocess.run(["tesseract", crop, "-", "--psm", "7"], capture_output=True, text=True, timeout=60).stdout.strip()

    def close_app(self):
        """Closes the window as a user would (WM_CLOSE, what its close button sends)."""
        # A close request that arrives while the app is still busy starting its audio device can
        # go unanswered under Wine; a second one is what a user would do.
        for wait in (30, 60):
            subprocess.run([self.wine_run, "taskkill", "/IM", os.path.basename(self.exe)], env=self.env, timeout=60)
            try:
                return self.app.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                pass
        self.fail("the app did not quit on two close requests")

    def test_first_start_shows_the_muted_input_and_listens(self):
        self.start_app()
        self.assertIn("muted", wait_for(lambda: self.read(NOTIFICATION) or None, 30, "the notification").lower())
        # OCR drops the three dots of "listening...".
        wait_for(lambda: self.read(READOUT, light_on_dark=True).startswith("listening"), 30, "listening...")
        self.assertEqual(self.read(A4_TEXT), "440.0")
        self.assertEqual(self.close_app(), 0)
        values = {e.get("name"): e for e in ET.parse(self.settings).getroot().findall("VALUE")}
        self.assertEqual(values["shouldMuteInput"].get("val"), "1")
        self.assertIn("filterState", values)

    def test_a_damaged_settings_file_gives_defaults(self):
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "wb") as f:
            f.write(b"<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\"\x00\xff garbage")
        self.start_app()
        wait_for(lambda: self.read(READOUT, light_on_dark=True).startswith("listening"), 30, "listening...")
        self.assertEqual(self.read(A4_TEXT), "440.0")
        self.assertIn("muted", self.read(NOTIFICATION).lower())
        self.assertEqual(self.close_app(), 0)
        ET.parse(self.settings)  # written anew, whole


if __name__ == "__main__":
    unittest.main()
