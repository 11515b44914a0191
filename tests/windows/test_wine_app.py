"""Orvane.exe as a user runs it, under Wine on an X display of its own (Xvfb): the first start,
a damaged settings file, changes made in the window and the settings dialog showing on screen and
surviving a restart. The settings live in the Wine prefix's application-data folder, as they
would on Windows.

With an unmuted input, a tone goes in through Wine's ALSA driver from a JACK server with the dummy
driver (started here, as the throwaway home's ALSA configuration routes the default device to it)
and must show as a note and come back out.

Environment (set by CTest): ORVANE_WINE_RUN (the Wine wrapper), ORVANE_WINEPREFIX, ORVANE_APP,
ORVANE_JACK_TONE (the host-built tone player)."""

import getpass
import glob
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid
import wave
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (NO_AUDIO_DEVICE, NOTIFICATION_HEIGHT, NoEditorFound, Screenshot,  # noqa: E402
                     NOTE_AREA, Tone, decode_state, editor_size, find_window, jack_ports, note_colour_counts, session_environment, shows_no_note, start_xvfb,
                     stop_processes, wait_for, wait_for_wine)

A4_TEXT = (744, 42, 60, 14)       # editor coordinates of the text in the A4 value box
A4_BOX = (742, 40, 64, 18)        # the whole A4 value box
READOUT = (150, 135, 270, 34)     # the line under the note name
NOTIFICATION = (0, -29, 560, 28)  # the standalone window's bar just above the editor
MUTE_TOGGLE = (175, 12, 300, 24)  # the settings dialog's "Mute audio input" toggle, tick box first

# Deadline for a window to show a change (a few frames on an idle machine; Wine on a busy one is slow).
DISPLAY_TIMEOUT = 30

# ALSA's default device, as the session's ALSA configuration, is a JACK client of the session's
# server: it plays to the dummy driver's outputs and records what the tone player plays.
ASOUNDRC = """pcm.!default { type plug slave.pcm "jack" }
pcm.jack {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 tone:out_1 1 tone:out_2 }
}
"""

def parameters_in(filter_state):
    """The parameter values (id -> float) in a "filterState" value of the settings file, decoded by
    the release build's state_codec: a Windows one started beside the app under Wine would not
    come back."""
    return decode_state(filter_state, "ORVANE_HOST_STATE_CODEC")[1]


class WineApp(unittest.TestCase):
    def setUp(self):
        # The build's facts, read once while no Windows program runs: a second Wine program started
        # beside the app from another environment does not come back.
        editor_size()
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
        # The session's own home, runtime folder and ALSA configuration (no devices, until a test
        # routes the default device to a JACK server), and nothing of this machine's sound set-up.
        self.env = session_environment(self.home)
        self.env["WINEPREFIX"] = self.prefix
        self.start_x()

    def tearDown(self):
        stop_processes(self.processes)
        wait_for_wine(self.prefix)
        # A JACK server leaves the shared-memory files of clients that did not say goodbye.
        server = self.env.get("JACK_DEFAULT_SERVER")
        for leftover in glob.glob(f"/dev/shm/jack*_{server}_*") if server else []:
            os.remove(leftover)

    def start_x(self):
        self.env["DISPLAY"] = start_xvfb(self.processes)

    def start_jack_with_tone(self, hz):
        """A JACK server with the dummy driver, ALSA's default device routed to it, and `hz` played
        into the app's input until the test ends."""
        with open(self.env["ALSA_CONFIG_PATH"], "w") as f:
            f.write(ASOUNDRC)
        self.env["JACK_DEFAULT_SERVER"] = f"orvane-wine-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.processes.append(subprocess.Popen(
            ["jackd", "--no-realtime", "-n", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", "48000", "-p", "512", "-C", "2", "-P", "2"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL))
        wait_for(lambda: "system:capture_1" in self.jack_ports(), 30, "the JACK server")
        # The player's own ports must exist before the app opens the device, which connects to them;
        # it is connected to the dummy driver's ports meanwhile.
        # (ORVANE_JACK_TONE is the release build's tone player: build the release preset first.)
        Tone(self, hz, name="tone", target="system", in_prefix="playback_", out_prefix="capture_")

    def jack_ports(self):
        return jack_ports(self.env)

    def record_output(self, seconds=1):
        """What the app plays to its two outputs (Wine's ALSA driver's JACK ports), as two lists of samples."""
        # The ALSA plug-in names its client after the program's path, its ports out_000 and out_001.
        ports = sorted(p for p in self.jack_ports() if p.rsplit(":", 1)[-1] in ("out_000", "out_001"))
        self.assertEqual(len(ports), 2, f"the app's output ports, among {self.jack_ports()}")
        path = os.path.join(self.home, "output.wav")
        # The client's name is the end of that path and can start with "-": no option may follow "--".
        subprocess.run(["jack_rec", "-f", path, "-d", str(seconds), "--", *ports], env=self.env, check=True,
                       capture_output=True, timeout=60)
        with wave.open(path) as w:
            frames = w.readframes(w.getnframes())
            self.assertEqual((w.getnchannels(), w.getsampwidth()), (2, 2))
            rate = w.getframerate()
        samples = [int.from_bytes(frames[i:i + 2], "little", signed=True) / 32768 for i in range(0, len(frames), 2)]
        return rate, samples[0::2], samples[1::2]

    def start_app(self):
        self.app = subprocess.Popen([self.wine_run, self.exe], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.app)
        self.window = wait_for(self.main_window, 90, "the app's main window")

    def main_window(self):
        """The app's visible top-level window of editor size (Wine also maps small helper windows)."""
        return find_window(self.env, "^Orvane$", *editor_size())

    def find_window(self, name):
        return find_window(self.env, name)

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

    def shot_or_none(self, window=None):
        """A screenshot of the main window with the editor in it, or of another window; None while
        the main window does not show the editor."""
        path = os.path.join(self.home, f"shot-{len(os.listdir(self.home))}.png")
        subprocess.run(["import", "-window", window or self.window, path], env=self.env, check=True, timeout=30)
        try:
            return Screenshot(path, find_editor=window is None)
        except NoEditorFound:
            return None

    def read_a4(self):
        shot = self.shot_or_none()
        return shot.read_text(A4_BOX, "0123456789.", scale=4) if shot else ""

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                       env=self.env, check=True, timeout=30)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", *keys], env=self.env, check=True, timeout=30)

    def set_a4(self, text):
        """Types a reference into the A4 box as a user would; returns once the box shows it."""
        before = wait_for(self.shot_or_none, 30, "the editor")
        x, y = before.origin
        self.click(self.window, x + A4_BOX[0] + A4_BOX[2] // 2, y + A4_BOX[1] + A4_BOX[3] // 2)
        # A click turns the box into a text field, which looks different.
        wait_for(lambda: (s := self.shot_or_none()) and before.changed_pixels(s, A4_BOX) > 20, DISPLAY_TIMEOUT,
                 "the A4 box to open for typing")
        self.key("ctrl+a")
        subprocess.run(["xdotool", "type", text], env=self.env, check=True, timeout=30)
        self.key("Return")
        wait_for(lambda: self.read_a4() == f"{text}.0", DISPLAY_TIMEOUT, f"the A4 box to show {text}.0")

    def saved(self):
        """The settings file's values, by key."""
        return {e.get("name"): e.get("val") for e in ET.parse(self.settings).getroot().findall("VALUE")}

    def close_app(self):
        """Quits as a user does: a click on the close button in the window's title bar; returns the
        exit status.

        (Not taskkill: it posts WM_CLOSE to every top-level window of the process, the framework's
        hidden message window included, which then closes; the quit request that the main
        window's WM_CLOSE brings is posted to that window and is lost when it has gone first.)"""
        shot = wait_for(self.shot_or_none, 30, "the editor")
        self.click(self.window, shot.width - 17, 14)
        return self.app.wait(timeout=60)

    def a4_in_tune(self):
        shot = self.shot_or_none()
        if shot is None:
            return False
        counts = note_colour_counts(shot)
        return counts["in tune"] > 200 and counts["bright"] == 0 and shot.read_text(NOTE_AREA) == "A4"

    def unmuted_settings(self):
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="shouldMuteInput" val="0"/></PROPERTIES>\n')

    def test_first_start_shows_the_muted_input_and_listens(self):
        self.start_jack_with_tone(440)  # an audio device, which a muted input hears nothing from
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
        self.start_jack_with_tone(440)
        self.start_app()
        wait_for(lambda: self.read(READOUT, light_on_dark=True).startswith("listening"), 30, "listening...")
        self.assertEqual(self.read(A4_TEXT), "440.0")
        self.assertIn("muted", self.read(NOTIFICATION).lower())
        self.assertEqual(self.close_app(), 0)
        ET.parse(self.settings)  # written anew, whole

    def test_a_typed_a4_reference_shows_and_survives_a_restart(self):
        self.start_app()  # with no audio device at all, which the bar says
        wait_for(lambda: self.read(NOTIFICATION).lower() == NO_AUDIO_DEVICE.lower(), 30, "the no-device notice")
        wait_for(lambda: self.read_a4() == "440.0", 30, "the A4 box")
        self.set_a4("432")
        self.assertEqual(self.close_app(), 0)
        self.assertEqual(parameters_in(self.saved()["filterState"])["a4"], 432.0)

        self.start_app()
        wait_for(lambda: self.read_a4() == "432.0", 30, "the restored A4 reference")
        self.assertEqual(self.close_app(), 0)
        self.assertEqual(parameters_in(self.saved()["filterState"])["a4"], 432.0)

    def test_unticking_mute_in_the_settings_dialog_shows_there_and_in_the_window(self):
        """The dialog is a window of its own: it has to show its changes as much as the editor."""
        self.start_jack_with_tone(440)
        self.start_app()
        shot = wait_for(lambda: (s := self.shot_or_none()) and s.muted_notification_shown() and s, 30, "the notification")
        x, y = shot.origin
        self.click(self.window, x + editor_size()[0] - 40, y - NOTIFICATION_HEIGHT // 2)  # "Settings..."
        dialog = wait_for(lambda: self.find_window("^Audio/MIDI Settings$"), 30, "the settings dialog")
        ticked = wait_for(lambda: (s := self.shot_or_none(dialog)) and s.read_text(MUTE_TOGGLE, None, light_text=True, scale=2)
                          .endswith("Mute audio input") and s, 30, "the \"Mute audio input\" toggle")
        box = (MUTE_TOGGLE[0], MUTE_TOGGLE[1], 24, MUTE_TOGGLE[3])
        self.click(dialog, MUTE_TOGGLE[0] + 100, MUTE_TOGGLE[1] + MUTE_TOGGLE[3] // 2)
        wait_for(lambda: ticked.changed_pixels(self.shot_or_none(dialog), box) > 20, DISPLAY_TIMEOUT,
                 "the tick to go from the dialog")
        self.key("Escape")  # closes the dialog, which otherwise hides the editor from screenshots
        wait_for(lambda: self.find_window("^Audio/MIDI Settings$") is None, 30, "the dialog to close")
        wait_for(lambda: (s := self.shot_or_none()) and not s.muted_notification_shown(), DISPLAY_TIMEOUT,
                 "the notification to go")
        self.assertEqual(self.close_app(), 0)
        self.assertEqual(self.saved()["shouldMuteInput"], "0")

    def test_a_440_hz_tone_shows_a4_in_tune_and_comes_back_out(self):
        self.unmuted_settings()
        self.start_jack_with_tone(440)
        self.start_app()
        wait_for(self.a4_in_tune, DISPLAY_TIMEOUT, "A4 in the in-tune colour")

        rate, left, right = self.record_output()
        for channel in (left, right):
            rms = math.sqrt(sum(x * x for x in channel) / len(channel))
            self.assertGreater(rms, 0.1)  # the tone's is 0.21
            # Rises from below -0.1 to above +0.1 per second: the tone's frequency, passed through
            # (a plain count of zero crossings would also count the clicks of a dropout).
            rises, low = 0, False
            for x in channel:
                if x < -0.1:
                    low = True
                elif x > 0.1 and low:
                    rises, low = rises + 1, False
            self.assertAlmostEqual(rises * rate / len(channel), 440, delta=5)
        self.assertEqual(self.close_app(), 0)

    def test_the_audio_server_dies_while_tuning_and_settings_outlive_a_kill(self):
        self.unmuted_settings()
        self.start_jack_with_tone(440)
        self.start_app()
        wait_for(self.a4_in_tune, DISPLAY_TIMEOUT, "A4 in the in-tune colour")

        jackd = next(p for p in self.processes if p.args[0] == "jackd")
        jackd.kill()
        jackd.wait(timeout=30)
        # The last reading does not stay on screen.
        wait_for(lambda: (s := self.shot_or_none()) and shows_no_note(s) and s.meter_empty(), DISPLAY_TIMEOUT,
                 "no note and an empty meter")

        # A change reaches the settings file while the app runs, and outlives a kill.
        self.set_a4("432")
        wait_for(lambda: os.path.exists(self.settings) and "filterState" in self.saved() and parameters_in(self.saved()["filterState"])["a4"] == 432.0,
                 DISPLAY_TIMEOUT, "the new A4 in the settings file")
        self.app.kill()
        self.app.wait(timeout=60)
        self.start_app()
        wait_for(lambda: self.read_a4() == "432.0", 30, "the A4 reference kept through the kill")
        self.assertEqual(self.close_app(), 0)


if __name__ == "__main__":
    unittest.main()
