"""The reading as a screen reader gets it. On the Linux desktop: spoken through a speech-dispatcher
server of the test's own, whose generic output module writes each text it is given to a file,
with the desktop's screen-reader flag served on a session bus of the test's own (a11y_status).
Under Wine: raised as UI Automation notifications, which a double of UIAutomationCore.dll
(tests/doubles/uiautomationcore) writes down, or, with Wine's own, which has no notifications,
spoken through JUCE's speech voice (SAPI)."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import START_TIMEOUT, Session, area, no_audio_prefix, notice, only_on, shows_no_note, tool, wait_for

E4 = 440.0 * 2.0 ** (-5.0 / 12.0)
# The widest in-tune window: a tone's first readings, as it sets in, lie a few cents off the note.
WINDOW = 10.0
# The first control, which has the keyboard focus once the window shows.
FIRST_FOCUS = "A4 calibration, 440.0 hertz, slider"
# The middle of the Options button in the window's title bar, in the window's pixels.
OPTIONS_BUTTON = (38, 14)

# The server's configuration: one output module, the generic one, whose "synthesis" appends the
# text to a file; ALSA's null device as its audio, which the module never plays to.
SPEECHD_CONF = """LogLevel 3
LogDir "{logs}"
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "recorder" "sd_generic" "recorder.conf"
DefaultModule recorder
LanguageDefaultModule "en" "recorder"
DefaultLanguage "en"
"""
RECORDER_CONF = """GenericExecuteSynth "echo \\'$DATA\\' >> {said}"
AddVoice "en" "MALE1" "recorder"
GenericLanguage "en" "en" "utf-8"
"""


@only_on("linux", "speech-dispatcher is the Linux desktop's speech")
@unittest.skipUnless(shutil.which("speech-dispatcher") and shutil.which("dbus-daemon"), "needs speech-dispatcher and dbus-daemon")
class SpeechOnTheDesktop(unittest.TestCase):
    def start(self, s, screen_reader, **settings):
        """The session's bus, its screen-reader flag, its speech server and the app."""
        run = s.env["XDG_RUNTIME_DIR"]
        bus = os.path.join(run, "bus")
        s.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"], "dbus.log")
        wait_for(lambda: os.path.exists(bus), START_TIMEOUT, "the session bus")
        s.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"

        self.flag_log = os.path.join(s.home, "a11y_status.log")
        s.spawn([tool("ORVANE_A11Y_STATUS"), "on" if screen_reader else "off"], "a11y_status.log")
        wait_for(lambda: "ready" in self.flag_reads(), START_TIMEOUT, "the screen-reader flag on the bus")

        config, logs = os.path.join(s.home, "speechd"), os.path.join(s.home, "speechd-logs")
        os.makedirs(os.path.join(config, "modules"))
        os.makedirs(logs)
        self.said_path = os.path.join(s.home, "said.txt")
        with open(os.path.join(config, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF.format(logs=logs))
        with open(os.path.join(config, "modules", "recorder.conf"), "w") as f:
            f.write(RECORDER_CONF.format(said=self.said_path))
        socket = os.path.join(run, "speechd.sock")
        alsa = os.path.join(config, "alsa.conf")
        with open(alsa, "w") as f:
            f.write("pcm.null { type null }\n")
        self.speechd = s.spawn(["speech-dispatcher", "-s", "-t", "0", "-C", config, "-S", socket, "-P", os.path.join(run, "speechd.pid"),
                                "-L", logs, "-m", "/usr/lib/speech-dispatcher-modules"], "speechd.log",
                               env=dict(s.env, ALSA_CONFIG_PATH=alsa))
        wait_for(lambda: os.path.exists(socket), START_TIMEOUT, "the speech server")
        s.env["SPEECHD_ADDRESS"] = f"unix_socket:{socket}"

        s.seed_jack_settings(filterState=s.encode_state(window=WINDOW), **settings)
        s.start_app()
        # Where speech is heard, the first thing said is where the window put the keyboard focus.
        self.heard_at_start = [FIRST_FOCUS] if screen_reader or settings.get("speechLevel") else []
        if self.heard_at_start:
            self.wait_to_hear(self.heard_at_start)

    def flag_reads(self):
        with open(self.flag_log) as f:
            return f.read().split("\n")

    def said(self):
        if not os.path.exists(self.said_path):
            return []
        with open(self.said_path) as f:
            return [line for line in f.read().split("\n") if line]

    def wait_to_hear(self, expected):
        try:
            wait_for(lambda: len(self.said()) >= len(expected), 2 * START_TIMEOUT, f"to hear {expected}")
        except AssertionError:
            self.assertEqual(self.said(), expected, "what was heard instead")
            raise
        self.assertEqual(self.said(), expected)

    def hear_the_tone_in_tune(self):
        """Waits for the reading of a held tone to settle in tune, and returns all heard so far: as
        the tone sets in, its first readings may lie outside the window, each said as it comes."""
        wait_for(lambda: self.said()[-1:] == ["A4, in tune"], 2 * START_TIMEOUT, f"to hear \"A4, in tune\" (so far {self.said()})")
        heard = self.said()
        self.assertEqual(heard[:len(self.heard_at_start)], self.heard_at_start)
        for sentence in heard[len(self.heard_at_start):]:
            self.assertRegex(sentence, r"^A4, (in tune|\d+ cents? (sharp|flat))$")
        return heard

    def press(self, s, key):
        """A key to the app's window, as a user types it: after a click on the editor's display."""
        shot = s.wait_for_display(lambda shot: True, "the editor")
        note = area("note")
        s.click(s.window, shot.origin[0] + note[0] + note[2] // 2, shot.origin[1] + note[1] + note[3] // 2)
        s.xdotool("key", key)

    def test_a_screen_readers_user_hears_each_change_and_the_key(self):
        with Session() as s:
            self.start(s, screen_reader=True)
            tone = s.hold_tone(440.0)
            heard = self.hear_the_tone_in_tune()
            self.press(s, "r")
            self.wait_to_hear(heard := heard + ["A4, in tune"])
            tone.stop()
            self.wait_to_hear(heard := heard + ["no note"])
            tone = s.hold_tone(E4)
            self.wait_to_hear(heard := heard + ["E4, in tune"])
            tone.stop()
            self.wait_to_hear(heard + ["no note"])
            self.assertEqual(s.close_app(), 0)

    def test_speech_the_user_chose_is_heard_without_a_screen_reader(self):
        with Session() as s:
            self.start(s, screen_reader=False, speechLevel="onChange")
            tone = s.hold_tone(440.0)
            heard = self.hear_the_tone_in_tune()
            tone.stop()
            self.wait_to_hear(heard := heard + ["no note"])
            # The next level, chosen with the key: said, and kept in the settings at once.
            self.press(s, "v")
            self.wait_to_hear(heard + ["speech: while drifting as well"])
            wait_for(lambda: s.read_settings().get("speechLevel") == "whileDrifting", START_TIMEOUT, "the level in the settings")
            # "Off" chosen in the Options menu's Speech submenu (its last item): kept, and the key
            # steps on from there, to the level after off.
            s.click(s.window, OPTIONS_BUTTON[0], OPTIONS_BUTTON[1])
            for key in ("Up", "Right", "Return"):
                s.xdotool("key", key)
            wait_for(lambda: s.read_settings().get("speechLevel") == "off", START_TIMEOUT, "the level chosen in the menu in the settings")
            # The click moves the focus into the editor, which may be said too, before or after.
            before = len(self.said())
            self.press(s, "v")
            wait_for(lambda: "speech: on change" in self.said()[before:], START_TIMEOUT, f"to hear the level after off (so far {self.said()})")
            levels = [sentence for sentence in self.said()[before:] if sentence.startswith("speech: ")]
            self.assertEqual(levels, ["speech: on change"])
            wait_for(lambda: s.read_settings().get("speechLevel") == "onChange", START_TIMEOUT, "the level in the settings")
            self.assertEqual(s.close_app(), 0)

    def test_a_screen_readers_user_hears_the_focus_its_value_a_list_a_menu_and_the_settings(self):
        with Session() as s:
            self.start(s, screen_reader=True)
            heard = self.heard_at_start
            # One key at a time, as a user listens: a sentence not yet said gives way to the next.
            steps = [
                ("Tab", "Noise gate, -65 decibels, slider"),
                ("Right", "-64 decibels"),
                ("Tab", "Detection strictness, 0.70, slider"),
                ("Tab", "Strobe sensitivity, 6, slider"),
                ("Tab", "In-tune window, 10.0 cents, slider"),
                ("Tab", "Strobe drive, cents (uniform), combo box"),
                # The drive box's list, and back on the box.
                ("Return", "cents (uniform), menu item, ticked"),
                ("Down", "true strobe (Hz), menu item"),
                ("Escape", "Strobe drive, cents (uniform), combo box"),
                ("Down", "true strobe (Hz)"),
                # The Options menu and its Speech submenu.
                ("Tab", "Options, button"),
                ("Return", "menu"),
                ("Up", "Speech, menu item, submenu"),
                ("Right", "Off, menu item"),
                ("Down", "On change, menu item, ticked"),
                ("Escape", "Options, button"),
                # The audio settings, through the menu.
                ("Return", "menu"),
                ("Down", "Audio/MIDI Settings..., menu item"),
                ("Return", "Mute audio input, check box, not ticked"),
                ("Tab", "Audio device type, JACK, combo box"),
                ("Tab", "Output, system, combo box"),
                ("Tab", "Test, button"),
                ("Tab", "Input, system, combo box"),
                ("Tab", "Active output channels, list"),
                ("Tab", "Active input channels, list"),
                ("Tab", "Sample rate, 48000 Hz, combo box"),
                ("Tab", "Audio buffer size, 512 samples (10.7 ms), combo box"),
            ]
            for key, sentence in steps:
                s.xdotool("key", key)
                self.wait_to_hear(heard := heard + [sentence])
            self.assertEqual(s.close_app(), 0)

    def test_quitting_does_not_wait_for_a_speech_server_that_stopped_answering(self):
        with Session() as s:
            self.start(s, screen_reader=True)
            tone = s.hold_tone(440.0)
            self.hear_the_tone_in_tune()
            self.speechd.send_signal(signal.SIGSTOP)
            try:
                # The next sentence leaves the app's speech waiting for an answer that never comes.
                self.press(s, "r")
                started = time.monotonic()
                self.assertEqual(s.close_app(), 0)
                print(f"quit in {time.monotonic() - started:.2f} s")
            finally:
                self.speechd.send_signal(signal.SIGCONT)
            tone.stop()
            # The quit guard, which ends a quit that hangs, says when it does.
            self.assertNotIn(notice("quit_guard_fired"), s.app_output(), "the quit waited for the speech server")

    def test_the_notice_over_the_window_is_said_once(self):
        with Session() as s:
            self.start(s, screen_reader=True)
            tone = s.hold_tone(440.0)
            heard = self.hear_the_tone_in_tune()
            s.kill_jack()
            tone.process.kill()  # it went with its server
            # The reading lost and the notice, each in its own time: the notice at once as it
            # shows, "no note" a second after the last reading at the earliest.
            wait_for(lambda: len(self.said()) >= len(heard) + 2, 2 * START_TIMEOUT, "to hear the notice and the reading lost")
            self.assertCountEqual(self.said()[len(heard):], ["no note", notice("device_stopped")])
            heard = self.said()
            self.assertEqual(s.close_app(), 0)
            # Anything the app had still to say, the notice again for one, would come before the test's
            # own last sentence.
            subprocess.run(["spd-say", "-w", "end of test"], env=s.env, check=True, timeout=START_TIMEOUT)
            self.wait_to_hear(heard + ["end of test"])

    def test_nothing_is_said_without_a_screen_reader_or_the_users_choice(self):
        with Session() as s:
            self.start(s, screen_reader=False)
            tone = s.hold_tone(440.0)
            s.wait_for_note("in tune", "A4")
            self.press(s, "r")
            tone.stop()
            s.wait_for_display(shows_no_note, "no note")
            # The app asked whether a screen reader runs, and heard no: after that, a sentence of
            # the test's own is the first the server is given.
            wait_for(lambda: "read ScreenReaderEnabled" in self.flag_reads(), START_TIMEOUT, "the app to read the flag")
            subprocess.run(["spd-say", "-w", "end of test"], env=s.env, check=True, timeout=START_TIMEOUT)
            self.wait_to_hear(["end of test"])
            self.assertEqual(s.close_app(), 0)


@only_on("windows", "UI Automation notifications are the Windows build's")
class NotificationsUnderWine(unittest.TestCase):
    SCREEN_READER_KEY = "HKCU\\Control Panel\\Accessibility\\Blind Access"

    def start(self, s, screen_reader):
        """The system's screen-reader flag (SPI_GETSCREENREADER, kept where Wine keeps it) and the
        app (beside the UI Automation double when the session has one)."""
        if screen_reader:
            s.wine.reg("add", self.SCREEN_READER_KEY, "/v", "On", "/t", "REG_SZ", "/d", "1", "/f")
            self.addCleanup(s.wine.reg, "delete", self.SCREEN_READER_KEY, "/v", "On", "/f", check=False)
        # Wine's speech voice says nothing; that it is asked to speak shows in its messages.
        s.env["WINEDEBUG"] = "fixme+sapi"
        s.seed_jack_settings(filterState=s.encode_state(window=WINDOW))
        s.start_app()

    def spoken_by_wine(self, s):
        """Wine's speech voice's messages, one for each time it was asked to speak."""
        with open(s.app_log, errors="replace") as f:
            return [line for line in f.read().split("\n") if "spvoice_Speak" in line]

    def test_each_announcement_is_a_notification_from_the_editor_that_replaces_an_unspoken_one(self):
        with Session(uia=True) as s:
            self.start(s, screen_reader=True)
            # Under Wine a tone's first readings may lie further off the note than the window: each
            # is a notification; the reading then settles in tune.
            tone = s.hold_tone(440.0)
            wait_for(lambda: s.uia.notifications()[-1:] == [("A4, in tune", "Tuner", "3")], 2 * START_TIMEOUT,
                     f"the reading in tune as a notification (so far {s.uia.notifications()})")
            tone.stop()
            wait_for(lambda: s.uia.notifications()[-1:] == [("no note", "Tuner", "3")], 2 * START_TIMEOUT, "\"no note\" as a notification")
            raised = s.uia.notifications()
            for text, element, processing in raised:
                self.assertRegex(text, r"^(A4, (in tune|\d+ cents? (sharp|flat))|no note)$")
                self.assertEqual((element, processing), ("Tuner", "3"), "from the editor's element, the most recent replacing others")
            self.assertEqual(raised.count(("no note", "Tuner", "3")), 1, raised)
            self.assertEqual(self.spoken_by_wine(s), [], "no speech voice beside the screen reader")
            self.assertEqual(s.close_app(), 0)

    def test_the_notice_over_the_window_is_one_notification_from_the_editor(self):
        with Session(wine_audio="alsa", uia=True) as s:
            self.start(s, screen_reader=True)
            tone = s.hold_tone(440.0)
            s.wait_for_note("in tune", "A4")
            s.kill_jack()
            tone.process.kill()  # it went with its server
            shot = s.wait_for_display(lambda shot: (shot.notification() or "").startswith(no_audio_prefix()), "the no-audio notice")
            raised = (shot.notification(), "Tuner", "3")
            wait_for(lambda: raised in s.uia.notifications(), 2 * START_TIMEOUT, f"{raised} (so far {s.uia.notifications()})")
            self.assertEqual(s.close_app(), 0)
            self.assertEqual(s.uia.notifications().count(raised), 1, s.uia.notifications())

    def test_no_notification_without_a_screen_reader(self):
        with Session(uia=True) as s:
            self.start(s, screen_reader=False)
            tone = s.hold_tone(440.0)
            s.wait_for_note("in tune", "A4")
            tone.stop()
            self.assertEqual(s.close_app(), 0)
            # The double, which can raise notifications, was the app's: it asked for none, and
            # did not speak either.
            self.assertTrue(s.uia.loaded(), "the app did not load the UI Automation double")
            self.assertEqual(s.uia.notifications(), [])
            self.assertEqual(self.spoken_by_wine(s), [], "the speech voice without a screen reader")

    def test_without_notifications_juce_speaks_with_its_voice(self):
        # Wine 8's own UIAutomationCore.dll has no UiaRaiseNotificationEvent.
        with Session() as s:
            self.start(s, screen_reader=True)
            tone = s.hold_tone(440.0)
            s.wait_for_note("in tune", "A4")
            wait_for(lambda: self.spoken_by_wine(s), 2 * START_TIMEOUT, "the speech voice to be asked to say the reading")
            tone.stop()
            self.assertEqual(s.close_app(), 0)


if __name__ == "__main__":
    unittest.main()
