"""Windows paints a window on the monitor's vertical blank: JUCE keeps the window's repaint requests
until a thread waiting on the monitor sees one. Here the monitor is the display double
(tests/doubles/dxgi), and the tuner runs through every state a monitor takes while it stays open:
refreshing, asleep, failing, unplugged and plugged back in, and set to another scale."""

import time
import unittest

from harness import Session, band, editor_size, only_on, reads_tone, wait_for, window_size

# 20 cents sharp: the stripes drift (120 px/s in the slow band at the default sensitivity).
SHARP = 440.0 * 2 ** (20 / 1200)
# The measuring intervals: the app's CPU with the monitor at 60 Hz, asleep, and failing.
AWAKE_SECONDS = 10
ASLEEP_SECONDS = 30
FAILING_SECONDS = 10
# The app's CPU asleep, or painting without vertical blanks, may exceed its CPU awake by this
# factor at most: the same frames cost the same, whoever hands over the repaints.
CPU_FACTOR = 1.5

# The monitor's states in the order a user meets them: mode, and whether the window's repaints
# then come on its vertical blanks (otherwise the editor hands them over itself).
STATES = [
    ("60hz", True),
    ("asleep", True),   # vertical blanks come at once, without end
    ("60hz", True),     # woken
    ("failing", False),
    ("gone", False),    # unplugged: the app is told the displays changed
    ("60hz", True),     # plugged back in
]


def cpu_over(s, seconds):
    """The cores the session's programs use, on average, over the next `seconds` or a little more."""
    cpu, t = s.wine.cpu_seconds(), time.monotonic()
    wait_for(lambda: time.monotonic() - t >= seconds, 2 * seconds, "the measuring interval")
    return (s.wine.cpu_seconds() - cpu) / (time.monotonic() - t)


@only_on("windows", "the monitor's vertical blank drives painting on Windows only")
class VerticalBlank(unittest.TestCase):
    def assert_stripes_move_and_readout_holds(self, s, what):
        """The slow band moves between two screenshots and the readout gives the tone exactly."""
        first, rows = s.screenshot(), band("x1")[1]
        s.wait_for_display(lambda shot: first.changed_pixels(shot, rows) > 500 and reads_tone(shot, SHARP),
                           f"the stripes to move and the readout to hold {what}")

    def test_the_tuner_paints_in_every_state_of_the_monitor(self):
        with Session(display="60hz") as s:
            s.seed_jack_settings()
            s.start_app()
            tone = s.hold_tone(SHARP)
            awake_cpu = None
            for mode, on_vertical_blanks in STATES:
                with self.subTest(mode=mode):
                    s.display.set_mode(mode)
                    wait_for(lambda: s.display.stats()["mode"] == mode, 10, f"the display to be {mode}")
                    before = s.display.stats()["ok"]
                    if mode == "asleep":
                        # Asleep, nobody sees the window: it may cost no more than when it is seen.
                        asleep_cpu = cpu_over(s, ASLEEP_SECONDS)
                        print(f"CPU under Wine, % of a core: awake {100 * awake_cpu:.1f}, asleep {100 * asleep_cpu:.1f}")
                        self.assertLessEqual(asleep_cpu, CPU_FACTOR * awake_cpu,
                                             f"CPU asleep {100 * asleep_cpu:.1f} %, awake {100 * awake_cpu:.1f} % of a core")
                        continue
                    self.assert_stripes_move_and_readout_holds(s, f"with the display {mode}")
                    if awake_cpu is None:
                        awake_cpu = cpu_over(s, AWAKE_SECONDS)
                    elif mode == "failing":
                        # The editor hands over the same frames the vertical blanks would have.
                        failing_cpu = cpu_over(s, FAILING_SECONDS)
                        print(f"CPU under Wine, % of a core: awake {100 * awake_cpu:.1f}, failing {100 * failing_cpu:.1f}")
                        self.assertLessEqual(failing_cpu, CPU_FACTOR * awake_cpu,
                                             f"CPU failing {100 * failing_cpu:.1f} %, awake {100 * awake_cpu:.1f} % of a core")
                    # Painted on the vertical blanks, or without a single one.
                    after = s.display.stats()["ok"]
                    if on_vertical_blanks:
                        self.assertGreater(after, before, "painted, but not on the vertical blank")
                    else:
                        self.assertEqual(after, before, "the double's vertical blanks should have stopped")
                    self.assertIsNone(s.app.poll(), f"the app ended with the display {mode}")

            # The monitor's scale goes to 150 % and back while the app runs, as when the window is
            # dragged to another monitor: the window follows, and the tuner goes on.
            width, height = window_size(s.env, s.window)
            for percent, factor in ((150, 1.5), (100, 1.0)):
                with self.subTest(scale=percent):
                    sent = s.display.stats()["dpi_sent"]
                    s.display.set_scale(percent)
                    wait_for(lambda: s.display.stats()["dpi_sent"] > sent, 10, f"the scale change to {percent} %")
                    wait_for(lambda: window_size(s.env, s.window)[0] >= factor * editor_size()[0]
                             and abs(window_size(s.env, s.window)[0] - factor * width) <= 2, 30,
                             f"the window at {percent} %: {window_size(s.env, s.window)}")
                    self.assertIsNone(s.app.poll(), f"the app ended on the change to {percent} %")
            self.assertEqual(window_size(s.env, s.window), (width, height))
            self.assert_stripes_move_and_readout_holds(s, "after the scale changes")
            tone.stop()
            self.assertEqual(s.close_app(), 0)

    def test_the_tuner_starts_without_an_output_for_its_monitor_and_paints_once_there_is_one(self):
        # As in a remote session, or with a monitor the graphics driver does not list yet: the
        # window's monitor has no output to wait on.
        with Session(display="gone") as s:
            s.seed_jack_settings()
            s.start_app()
            tone = s.hold_tone(SHARP)
            self.assert_stripes_move_and_readout_holds(s, "with no output for the monitor")
            self.assertEqual(s.display.stats()["ok"], 0)
            s.display.set_mode("60hz")
            wait_for(lambda: s.display.stats()["ok"] > 0, 10, "the window to wait on the monitor's vertical blank")
            self.assert_stripes_move_and_readout_holds(s, "once the monitor has its output")
            tone.stop()
            self.assertEqual(s.close_app(), 0)


if __name__ == "__main__":
    unittest.main()
