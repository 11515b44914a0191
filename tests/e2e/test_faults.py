"""The app when things go wrong around it: the audio server dies, the settings file is damaged."""

import os
import unittest
import xml.etree.ElementTree as ET

from harness import Session, assert_starts_and_tunes_against, open_session, parameters, readout


class Faults(unittest.TestCase):
    def test_the_audio_server_dies_while_tuning(self):
        s = open_session(self)
        tone = s.hold_tone(440.0)
        s.wait_for_note("in tune", "A4")
        tone.stop()

        s.kill_jack()
        # Still responsive: it takes a new setting and draws.
        s.set_a4("432.5")
        self.assertIsNone(s.app.poll(), "the app must survive its audio server")
        self.assertEqual(s.close_app(), 0)

        settings = s.read_settings()
        self.assertIn("audioSetup", settings)
        root, values = s.decode_state(settings["filterState"])
        self.assertEqual(root, "PARAMS")
        self.assertEqual(values["a4"], 432.5)

        # With the server back, the next start tunes again with the same parameters.
        s.restart_jack()
        assert_starts_and_tunes_against(self, s, 432.5)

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


if __name__ == "__main__":
    unittest.main()
