"""The tuner as a musician uses it: tones played into the running app through JACK, read back
from the app's own window."""

import threading
import time
import unittest

from harness import Session

IN_TUNE = (86, 222, 132)
BRIGHT_TEXT = (236, 240, 245)
DIM_TEXT = (116, 126, 138)

NOTE_AREA = (14, 14, 542, 120)
BAND_X1_ROWS = (14, 230, 504, 20)   # inside bandX1 (period 56), below its caption: 9 whole periods
BAND_X4_ROWS = (14, 300, 540, 20)   # inside bandX4 (period 18): 30 whole periods


class Tone:
    """Plays a tone into the app in the background for `seconds`."""

    def __init__(self, session, hz, seconds):
        self.thread = threading.Thread(target=session.tone, kwargs=dict(left=hz, right=hz, amp=0.3, settle=seconds, seconds=0.05))
        self.thread.start()
        self.started = time.monotonic()

    def wait(self):
        self.thread.join()
        return time.monotonic()


def note_colour_counts(shot):
    return {name: shot.count(NOTE_AREA, colour) for name, colour in
            (("in tune", IN_TUNE), ("bright", BRIGHT_TEXT), ("dim", DIM_TEXT))}


def assert_starts_and_tunes_against(test, s, a4):
    """Starts the app, plays an A4 at the given reference and expects it in tune, quits, and
    expects the reference still saved."""
    s.start_app()
    tone = Tone(s, a4, 1.5)
    time.sleep(1.0)
    test.assertGreater(note_colour_counts(s.screenshot())["in tune"], 200, f"{a4} Hz is A4 in tune against {a4}")
    tone.wait()
    test.assertEqual(s.close_app(), 0)
    test.assertEqual(s.decode_state(s.read_settings()["filterState"])[1]["a4"], a4)


class TunerDisplay(unittest.TestCase):
    def session(self):
        s = Session()
        s.__enter__()
        self.addCleanup(s.__exit__, None, None, None)
        s.write_settings({"audioSetup": s.jack_device_setup(), "shouldMuteInput": "0"})
        s.start_app()
        return s

    def test_notes_colours_and_stripes_follow_the_tone(self):
        s = self.session()

        counts = note_colour_counts(s.screenshot())
        self.assertGreater(counts["dim"], 100, f"'--' before any tone: {counts}")
        self.assertEqual(counts["in tune"] + counts["bright"], 0, counts)

        cases = [
            # hz, note, text colour, stripes still
            (440.0, "A4", "in tune", True),
            (82.41, "E2", "in tune", True),
            (440.0 * 2 ** (20 / 1200), "A4", "bright", False),
        ]
        for hz, note, colour, still in cases:
            with self.subTest(hz=hz):
                tone = Tone(s, hz, 2.0)
                time.sleep(1.0)
                first, t1 = s.screenshot(), time.monotonic()
                time.sleep(0.25)
                second, t2 = s.screenshot(), time.monotonic()
                tone.wait()

                counts = note_colour_counts(first)
                self.assertGreater(counts[colour], 200, counts)
                for other, n in counts.items():
                    if other != colour:
                        self.assertEqual(n, 0, counts)
                self.assertEqual(first.read_text(NOTE_AREA), note)

                if still:
                    # Standing still to the eye: the slow band drifts less than 1.5 pixels per second
                    # (a quarter of a cent at the default sensitivity).
                    drift = second.stripe_offset(BAND_X1_ROWS, 56) - first.stripe_offset(BAND_X1_ROWS, 56)
                    drift = (drift + 28) % 56 - 28
                    self.assertLess(abs(drift) / (t2 - t1), 1.5, f"stripes drift by {drift:.2f} px")
                else:
                    moved = first.changed_pixels(second, BAND_X1_ROWS) + first.changed_pixels(second, BAND_X4_ROWS)
                    self.assertGreater(moved, 500, "the stripes must move off pitch")
                time.sleep(0.6)

    def test_silence_returns_to_no_note_within_half_a_second(self):
        s = self.session()
        tone = Tone(s, 196.0, 1.5)
        time.sleep(1.0)
        self.assertGreater(note_colour_counts(s.screenshot())["in tune"], 200)
        ended = tone.wait()

        while True:
            taken = time.monotonic()
            shot = s.screenshot()
            counts = note_colour_counts(shot)
            if counts["in tune"] == 0 and counts["bright"] == 0:
                break
            self.assertLess(taken - ended, 1.5, "the note never went away")
        self.assertLess(taken - ended, 0.5, f"'--' came back only after {taken - ended:.2f} s")
        self.assertGreater(counts["dim"], 100, counts)

    def test_a_changed_parameter_is_restored_at_the_next_start(self):
        s = self.session()
        s.set_a4("432.5")
        self.assertEqual(s.close_app(), 0)

        settings = s.read_settings()
        for key in ("audioSetup", "shouldMuteInput", "filterState"):
            self.assertIn(key, settings)
        self.assertEqual(s.decode_state(settings["filterState"])[1]["a4"], 432.5)

        # The next start loads it (a fresh processor would save 440 again on quitting).
        assert_starts_and_tunes_against(self, s, 432.5)


if __name__ == "__main__":
    unittest.main()
