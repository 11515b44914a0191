"""The app when things go wrong around it: the audio server dies, the settings file is damaged."""

import os
import time
import unittest
import xml.etree.ElementTree as ET

from harness import Session
from test_display import Tone, assert_starts_and_tunes_against, note_colour_counts


class Faults(unittest.TestCase):
    def session(self):
        s = Session()
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        return s

    def test_the_audio_server_dies_while_tuning(self):
        s = self.session()
        s.write_settings({"audioSetup": s.jack_device_setup(), "shouldMuteInput": "0"})
        s.start_app()
        tone = Tone(s, 440.0, 1.5)
        time.sleep(1.0)
        self.assertGreater(note_colour_counts(s.screenshot())["in tune"], 200)
        tone.wait()

        s.kill_jack()
        time.sleep(1.0)
        self.assertIsNone(s.app.poll(), "the app must survive its audio server")

        # Still responsive: it takes a new setting and draws.
        s.set_a4("432.5")
        s.screenshot()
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
            "truncated": '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JA',
            "not xml": "\x00\x01this is not a settings file at all\xff",
            "bad filterState": '<?xml version="1.0"?><PROPERTIES><VALUE name="filterState" val="12.garbage!!"/>'
                               '<VALUE name="shouldMuteInput" val="0"/></PROPERTIES>',
        }
        for name, content in damaged.items():
            with self.subTest(name), Session() as s:
                os.makedirs(os.path.dirname(s.settings_path), exist_ok=True)
                with open(s.settings_path, "w", encoding="latin-1") as f:
                    f.write(content)

                s.start_app()
                time.sleep(0.5)
                self.assertIsNone(s.app.poll())
                s.screenshot()
                self.assertEqual(s.close_app(), 0)

                ET.parse(s.settings_path)  # written anew, readable
                root, values = s.decode_state(s.read_settings()["filterState"])
                self.assertEqual(values, {"a4": 440.0, "gate": -65.0, "strict": values["strict"], "sens": 6.0, "window": 3.0, "drive": 0.0})
                self.assertAlmostEqual(values["strict"], 0.7, delta=1e-6)


if __name__ == "__main__":
    unittest.main()
