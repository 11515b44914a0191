"""The standalone app under a real audio server and a real X display."""

import math
import unittest

from harness import Session, parameters, readout, shows_no_note

SINE_RMS = 0.5 / math.sqrt(2.0)


class StandaloneApp(unittest.TestCase):
    def test_first_start_mutes_the_input(self):
        with Session() as s:
            s.start_app()  # no settings file: the app finds the session's JACK server by itself
            shot = s.screenshot()
            self.assertTrue(shot.muted_notification_shown(), "the muted-input notification")
            self.assertTrue(shows_no_note(shot))
            self.assertEqual(readout(shot), "listening...")

            result = s.tone(left=440.0, right=660.0, amp=0.5)
            self.assertLess(max(result["rms"]), 1e-6, f"a muted input must give silence: {result}")
            self.assertEqual(readout(s.screenshot()), "listening...", "a muted input hears nothing")

            self.assertEqual(s.close_app(), 0)
            settings = s.read_settings()
            self.assertEqual(settings.get("shouldMuteInput"), "1")
            self.assertIn("audioSetup", settings)  # empty while the device is the one found by default
            self.assertIn("filterState", settings)

            # Muted again at the next start; unmuted in the settings, the tuner hears and passes
            # the input, and that choice is saved.
            s.start_app()
            self.assertTrue(s.screenshot().muted_notification_shown(), "the mute survives a restart")
            s.unmute_in_settings()
            tone = s.hold_tone(440.0)
            s.wait_for_note("in tune", "A4")
            tone.stop()
            result = s.tone(left=440.0, right=660.0, amp=0.5)
            self.assertAlmostEqual(result["rms"][0], SINE_RMS, delta=SINE_RMS * 0.002, msg=result)

            self.assertEqual(s.close_app(), 0)
            self.assertEqual(s.read_settings().get("shouldMuteInput"), "0")

    def test_audio_passes_through_unchanged_when_unmuted(self):
        with Session() as s:
            s.seed_jack_settings()
            s.start_app()
            def check(result):
                self.assertEqual(result["max_difference"], [0, 0], f"sample for sample: {result}")
                for channel, frequency in enumerate((440.0, 660.0)):
                    self.assertAlmostEqual(result["rms"][channel], SINE_RMS, delta=SINE_RMS * 0.002, msg=result)
                    self.assertAlmostEqual(result["frequency"][channel], frequency, delta=0.05, msg=result)

            # On a busy machine Wine's audio thread can miss a period, which breaks one recording up;
            # a change that the app makes to the samples shows in every recording.
            for attempt in range(3):
                try:
                    check(s.tone(left=440.0, right=660.0, amp=0.5, seconds=2.0))
                    break
                except AssertionError:
                    if attempt == 2:
                        raise

            self.assertEqual(s.close_app(), 0)

    def test_settings_and_parameters_survive_a_start_and_quit(self):
        # A value other than the default for each parameter, on its step.
        seeded = {"a4": 432.5, "gate": -47.0, "strict": 0.83, "sens": 13.0, "window": 7.5, "drive": 1.0}
        self.assertEqual(set(seeded), set(parameters()))
        with Session() as s:
            s.seed_jack_settings(filterState=s.encode_state(**seeded))
            s.start_app()
            self.assertEqual(s.close_app(), 0)

            settings = s.read_settings()
            for key in ("audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY"):
                self.assertIn(key, settings)
            self.assertEqual(s.saved_device_type(settings), s.device_type())
            self.assertEqual(settings["shouldMuteInput"], "0")
            int(settings["windowX"]), int(settings["windowY"])

            root, values = s.decode_state(settings["filterState"])
            self.assertEqual(root, "PARAMS")
            self.assertEqual(set(values), set(parameters()))
            for key, value in seeded.items():
                self.assertAlmostEqual(values[key], value, delta=1e-6, msg=key)


if __name__ == "__main__":
    unittest.main()
