"""The app's window draws its own title bar, and with it a drop shadow, which on Windows asks the
virtual-desktop manager five times a second whether the window is on the current desktop. Windows
may dispatch the window's messages while it asks, among them a scale change when the window has
just been dragged to a monitor at another scale; JUCE's handler then replaces the shadow,
and with it what was asking. Here the manager is the virtual-desktop double
(tests/doubles/virtual_desktop), which lets a scale change through on every question."""

import unittest

from harness import START_TIMEOUT, Session, editor_size, find_window, only_on, wait_for, window_size

# 150 % and 100 % in turn, ending at 150 %, so that the window's last size is not the one it began
# with. JUCE's fault shows at the first.
SCALE_CHANGES = 3
LAST_FACTOR = 1.5
# The shadow asks five times a second, but under Wine each change keeps the app's message thread
# some 8 s on an idle two-core machine: each may take this long.
CHANGE_TIMEOUT = 60


@only_on("windows", "the virtual-desktop manager and its scale changes are Windows'")
class ScaleChange(unittest.TestCase):
    def test_the_window_follows_scale_changes_let_through_while_its_shadow_asks(self):
        # No audio: the window is what is tested, and the app starts sooner without a device. Under
        # Wine's heap checks, as a freed block is not reused at once, a use of the shadow's deleted
        # parts fails rather than finding the new shadow in their place.
        with Session(audio_server=False, virtual_desktop=True) as s, s.wine.heap_checking():
            # Heap checks make every allocation slow: a busy machine takes minutes to show the window.
            s.start_app(window_timeout=8 * START_TIMEOUT)
            wait_for(lambda: s.virtual_desktop.stats()["calls"] > 0, 30, "the shadow to ask for the window's virtual desktop")
            width, height = window_size(s.env, s.window)

            s.virtual_desktop.set_limit(SCALE_CHANGES)
            # One change after another, each within its deadline, until the app has ended or all
            # have gone through.
            while s.app.poll() is None and (done := s.virtual_desktop.stats()["scale_changes"]) < SCALE_CHANGES:
                wait_for(lambda: s.app.poll() is not None or s.virtual_desktop.stats()["scale_changes"] > done, CHANGE_TIMEOUT,
                         f"scale change {done + 1}: {s.virtual_desktop.stats()}")
            stats = s.virtual_desktop.stats()
            self.assertIsNone(s.app.poll(), f"the app ended with status {s.app.returncode} after {stats['scale_changes']} scale changes")
            self.assertEqual(stats["scale_changes"], SCALE_CHANGES)
            self.assertEqual(stats["dpi"], round(96 * LAST_FACTOR))
            # Each change replaced the shadow while it asked: the new one asked in turn, before the
            # question that let the change through was answered.
            self.assertEqual(stats["nested"], SCALE_CHANGES, "the shadow was not replaced while it asked")

            # The window is the one the app opened, at the last scale's size: what the last change
            # suggested, 1.5 times the size it began with.
            self.assertEqual(find_window(s.env, "^Orvane$", *editor_size()), s.window)
            expected = (round(LAST_FACTOR * width), round(LAST_FACTOR * height))
            self.assertLessEqual(max(abs(a - b) for a, b in zip(stats["size"], expected)), 2, f"suggested {stats['size']}")
            wait_for(lambda: max(abs(a - b) for a, b in zip(window_size(s.env, s.window), expected)) <= 2, 30,
                     f"the window at {expected}: {window_size(s.env, s.window)}")
            # Still asking, and still running.
            calls = stats["calls"]
            wait_for(lambda: s.virtual_desktop.stats()["calls"] > calls, 30, "the shadow to ask again")
            self.assertIsNone(s.app.poll(), f"the app ended with status {s.app.returncode}")
            self.assertEqual(s.close_app(), 0)


if __name__ == "__main__":
    unittest.main()
