"""The app when things go wrong around it: the audio server dies, the settings file is damaged."""

import os
import signal
import time
import unittest
import xml.etree.ElementTree as ET

from harness import (DISPLAY_TIMEOUT, START_TIMEOUT, Session, assert_starts_and_tunes_against, encode_raw_state, no_audio_prefix, notice,
                     open_session, parameters, platform, readout, shows_no_note, wait_for)


class Faults(unittest.TestCase):
    def test_the_audio_server_dies_while_tuning(self):
        # Under Wine, the one case on Wine's own audio route, through ALSA to the JACK server.
        s = open_session(self, wine_audio="alsa")
        tone = s.hold_tone(440.0)
        s.wait_for_note("in tune", "A4")

        s.kill_jack()
        tone.process.kill()  # it went with its server
        # The last reading does not stay on screen: no note, an empty meter, and the bar says why.
        s.wait_for_display(lambda shot: shows_no_note(shot) and shot.meter_empty(), "no note and an empty meter")
        s.wait_for_display(lambda shot: (shot.notification() or "").startswith(no_audio_prefix()), "the no-audio notice")
        # Still responsive: it takes a new setting and draws.
        s.set_a4("432.5")
        self.assertIsNone(s.app.poll(), "the app must survive its audio server")

        s.restart_jack()
        if platform() == "linux":
            # With the server back, the app opens it again by itself and tunes, with no notice left.
            s.app_ports()  # the app back on the server
            tone = s.hold_tone(432.5)
            s.wait_for_note("in tune", "A4")
            s.wait_for_display(lambda shot: shot.notification() is None, "the notice to go")
            tone.stop()
        # (Wine's audio driver keeps its device open, and silent, once the server has gone: there
        # the app tunes again from its next start.)
        self.assertEqual(s.close_app(), 0)

        settings = s.read_settings()
        self.assertEqual(s.saved_device_type(settings), s.device_type(), "the chosen device outlives its server")
        root, values = s.decode_state(settings["filterState"])
        self.assertEqual(root, "PARAMS")
        self.assertEqual(values["a4"], 432.5)

        # The next start tunes with the same parameters.
        assert_starts_and_tunes_against(self, s, 432.5)

    def test_a_jack_server_started_after_the_app_is_used_once_it_is_up(self):
        # As when a musician starts the app before QjackCtl, or a session manager starts the server
        # late: at the start the JACK device type lists nothing, and the app has no audio.
        if platform() != "linux":
            self.skipTest("under Wine the app reaches JACK through Wine's own audio driver")
        with Session(audio_server=False) as s:
            s.seed_jack_settings()
            s.start_app()
            s.wait_for_display(lambda shot: (shot.notification() or "").startswith(no_audio_prefix()), "the no-audio notice")

            s.restart_jack()
            up = time.monotonic()
            s.app_ports()
            print(f"the app's ports were there {time.monotonic() - up:.1f} s after the server")
            result = s.tone(left=440.0, right=660.0, amp=0.5, seconds=1.0)
            self.assertAlmostEqual(result["frequency"][0], 440.0, delta=0.05, msg=result)
            self.assertAlmostEqual(result["frequency"][1], 660.0, delta=0.05, msg=result)
            s.wait_for_display(lambda shot: shot.notification() is None, "the notice to go")
            self.assertEqual(s.close_app(), 0)
            self.assertEqual(s.saved_device_type(s.read_settings()), "JACK")

    def test_settings_are_kept_through_a_kill_and_sigterm_quits_as_the_close_button_does(self):
        # (A Windows program under Wine takes no signal as a request to quit.)
        endings = [(signal.SIGKILL, -signal.SIGKILL)] + ([(signal.SIGTERM, 0)] if platform() == "linux" else [])
        for sig, exit_code in endings:
            with self.subTest(sig.name), Session() as s:
                s.start_app()  # the first start mutes the input
                s.unmute_in_settings()
                s.set_a4("432.5")
                # Saved as they change, not only at a clean quit.
                wait_for(lambda: (lambda v: v and v[0] == "0" and v[1]["a4"] == 432.5)(s.saved_values()), DISPLAY_TIMEOUT,
                         "the unmute and the new A4 in the settings file")

                s.app.send_signal(sig)
                self.assertEqual(s.app.wait(timeout=START_TIMEOUT), exit_code)

                # Unmuted (a muted input would hear nothing) and tuning against the new A4.
                assert_starts_and_tunes_against(self, s, 432.5)
                self.assertEqual(s.read_settings()["shouldMuteInput"], "0")

    def test_quitting_ends_the_app_when_closing_the_audio_device_hangs(self):
        s = open_session(self)
        s.set_a4("436.5")
        wait_for(lambda: (lambda v: v and v[1]["a4"] == 436.5)(s.saved_values()), DISPLAY_TIMEOUT, "the new A4 in the settings file")

        # A device that stops answering: closing the app's client waits on it for ever.
        with s.audio_stops_answering():
            code = s.close_app()
        self.assertEqual(code, 0)
        if platform() == "linux":  # (Wine keeps a Windows program's standard error to itself)
            self.assertIn(notice("quit_guard_fired"), s.app_output(), "the quit guard ended it")
        self.assertEqual(s.decode_state(s.read_settings()["filterState"])[1]["a4"], 436.5)

    def test_with_no_audio_device_the_bar_says_so_and_a_typed_a4_survives_a_restart(self):
        with Session(audio_server=False) as s:
            s.start_app()
            shot = s.wait_for_display(lambda shot: shot.notification() == notice("no_device"), "the no-device notice")
            self.assertTrue(shows_no_note(shot))
            s.set_a4("432.5")
            self.assertEqual(s.close_app(), 0)
            self.assertEqual(s.decode_state(s.read_settings()["filterState"])[1]["a4"], 432.5)

            s.start_app()
            wait_for(lambda: s.read_a4() == "432.5", DISPLAY_TIMEOUT, "the restored A4 reference")
            self.assertEqual(s.close_app(), 0)
            self.assertEqual(s.decode_state(s.read_settings()["filterState"])[1]["a4"], 432.5)

    def test_a_damaged_settings_file_gives_defaults(self):
        damaged = {
            # name: (content, input muted at start)
            "truncated": ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JA', True),
            "not xml": ("\x00\x01this is not a settings file at all\xff", True),
            "bad filterState": ('<?xml version="1.0"?><PROPERTIES><VALUE name="filterState" val="12.garbage!!"/>'
                                '<VALUE name="shouldMuteInput" val="0"/></PROPERTIES>', False),
        }
        defaults = {p["id"]: p["default"] for p in parameters().values()}
        for name, (content, muted) in damaged.items():
            with self.subTest(name), Session() as s:
                os.makedirs(os.path.dirname(s.settings_path), exist_ok=True)
                with open(s.settings_path, "w", encoding="latin-1") as f:
                    f.write(content)

                s.start_app()
                shot = s.screenshot()
                self.assertEqual(shot.muted_notification_shown(), muted)
                self.assertEqual(readout(shot), "listening...")
                if not muted:
                    tone = s.hold_tone(440.0)
                    s.wait_for_note("in tune", "A4")
                    tone.stop()
                self.assertEqual(s.close_app(), 0)

                ET.parse(s.settings_path)  # written anew, readable
                settings = s.read_settings()
                self.assertIn("audioSetup", settings)
                root, values = s.decode_state(settings["filterState"])
                self.assertEqual(set(values), set(defaults))
                for key, value in defaults.items():
                    self.assertAlmostEqual(values[key], value, delta=1e-6, msg=key)

    def test_a_crafted_state_in_the_settings_file_gives_defaults_and_keeps_the_rest(self):
        # States that JUCE's XML parser reads past or expands without end; the last crashed the app
        # at every start until the file was deleted.
        crafted = {
            "an unknown entity": b'<PARAMS><PARAM id="a4" value="436"/>&<a>&#x41;</PARAMS>',
            "a declared entity": b'<!DOCTYPE d [<!ENTITY e "<a>&#x41">]><PARAMS>&e;<PARAM id="a4" value="436"/></PARAMS>',
            "an entity that names itself": b'<!DOCTYPE d [<!ENTITY a "x&a;">]><PARAMS v="&a;"><PARAM id="a4" value="436"/></PARAMS>',
        }
        default_a4 = parameters()["a4"]["default"]
        for name, text in crafted.items():
            with self.subTest(name), Session() as s:
                s.seed_jack_settings(filterState=encode_raw_state(text), speechLevel="off")
                s.start_app()
                wait_for(lambda: s.read_a4() == f"{default_a4:.1f}", DISPLAY_TIMEOUT, "the default A4 reference")
                tone = s.hold_tone(default_a4)
                s.wait_for_note("in tune", "A4")  # on the chosen device, its input live
                tone.stop()
                self.assertEqual(s.close_app(), 0)

                settings = s.read_settings()
                self.assertEqual(s.saved_device_type(settings), s.device_type())
                self.assertEqual(settings["shouldMuteInput"], "0")
                self.assertEqual(settings["speechLevel"], "off")
                root, values = s.decode_state(settings["filterState"])
                self.assertEqual((root, values["a4"]), ("PARAMS", default_a4))


if __name__ == "__main__":
    unittest.main()
