"""The tuner as a musician uses it: tones played into the running app through JACK, read back
from the app's own window."""

import time
import unittest

from harness import (Session, assert_starts_and_tunes_against, band, editor_size, note_colour_counts, open_session, readout, reads_tone,
                     shows_no_note, window_size)

# Long enough between two screenshots to tell still stripes from slowly moving ones.
DRIFT_INTERVAL = 0.5
# How long in-tune stripes may take to come to rest once the note shows.
STILL_DEADLINE = 10.0
# Pixels of the bands that differ between two frames once the stripes have moved (not a frame's noise).
MOVED_PIXELS = 500


class TunerDisplay(unittest.TestCase):
    def test_notes_colours_and_stripes_follow_the_tone(self):
        s = open_session(self)

        shot = s.screenshot()
        self.assertTrue(shows_no_note(shot), f"'--' before any tone: {note_colour_counts(shot)}")
        self.assertEqual(readout(shot), "listening...")

        cases = [
            # hz, note, text colour, stripes still
            (440.0, "A4", "in tune", True),
            (82.41, "E2", "in tune", True),
            (440.0 * 2 ** (20 / 1200), "A4", "bright", False),
        ]
        for hz, note, colour, still in cases:
            with self.subTest(hz=hz):
                tone = s.hold_tone(hz)
                first = s.wait_for_note(colour, note)
                if still:
                    # Standing still to the eye: the slow band drifts less than 1.5 pixels per second
                    # (a quarter of a cent at the default sensitivity). The first hops of a tone, and
                    # hops that a busy machine delivers late, may read a little off, so the band must
                    # come to rest within a deadline: a steady drift never does.
                    rates = []
                    period, rows = band("x1")
                    deadline = time.monotonic() + STILL_DEADLINE
                    while time.monotonic() < deadline and not (rates and rates[-1] < 1.5):
                        before, t1 = s.screenshot(), time.monotonic()
                        time.sleep(DRIFT_INTERVAL)  # a measuring interval: the rate divides by the real one
                        second, t2 = s.screenshot(), time.monotonic()
                        drift = second.stripe_offset(rows, period) - before.stripe_offset(rows, period)
                        rates.append(abs((drift + period / 2) % period - period / 2) / (t2 - t1))
                    self.assertLess(rates[-1], 1.5, "the stripes kept drifting, px/s: " + ", ".join(f"{r:.2f}" for r in rates))
                else:
                    # Off pitch the stripes move: some later frame shows them moved from the first.
                    # (One frame at a fixed interval can catch them a whole stripe on, and look still.)
                    def moved(shot):
                        return sum(first.changed_pixels(shot, band(name)[1]) for name in ("x1", "x4")) > MOVED_PIXELS
                    second = s.wait_for_display(moved, "the stripes to move off pitch")
                tone.stop()
                self.assertGreater(note_colour_counts(second)[colour], 200, "the note must stay while the tone plays")

    def test_the_readout_gives_hertz_and_cents_to_a_tenth_of_a_cent(self):
        s = open_session(self)
        for hz in (440.0, 443.0, 82.41):
            with self.subTest(hz=hz):
                tone = s.hold_tone(hz)
                # Once the first hops have passed (that the reading then holds still, the stripes show).
                s.wait_for_display(lambda shot: reads_tone(shot, hz), f"{hz} Hz read to a tenth of a cent")
                tone.stop()

    def test_at_twice_the_scale_the_window_doubles_and_the_display_holds(self):
        with Session(scale=2) as s:
            s.seed_jack_settings()
            s.start_app()
            width, height = window_size(s.env, s.window)
            self.assertGreaterEqual(width, 2 * editor_size()[0])
            self.assertGreaterEqual(height, 2 * editor_size()[1])

            # Screenshots find the editor by the centre marker at twice its size, as sharp as at
            # 100 %; the note, readout, colours and meter read at twice their places.
            shot = s.wait_for_display(lambda shot: True, "the editor at twice its size")
            self.assertTrue(shows_no_note(shot))
            self.assertTrue(shot.meter_empty())
            self.assertEqual(readout(shot), "listening...")
            tone = s.hold_tone(440.0)
            s.wait_for_note("in tune", "A4")
            tone.stop()
            self.assertEqual(s.close_app(), 0)

    def test_silence_returns_to_no_note(self):
        # The hold of 300 ms is timed exactly in the unit tests, on a driven clock; here, on a
        # machine that may be busy, the note must go within a generous deadline.
        s = open_session(self)
        tone = s.hold_tone(196.0)
        s.wait_for_note("in tune", "G3")
        tone.stop()
        s.wait_for_display(shows_no_note, "'--' within 3 s of the tone's end", timeout=3.0)

    def test_a_changed_parameter_is_restored_at_the_next_start(self):
        s = open_session(self)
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
