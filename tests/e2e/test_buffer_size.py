"""A JACK server whose buffer size changes while the app tunes, as `jack_bufsize`, QjackCtl or a
PipeWire graph (raising or lowering its quantum as clients come and go) changes it: the app stays
on its device and goes on tuning through every change."""

import os
import subprocess
import time
import unittest

from harness import START_TIMEOUT, only_on, open_session, wait_for

SMALL, LARGE = 64, 1024
CHANGES = 6  # up and back down, each this many times
# How long the last size runs: two of the spans over which the app judges a device's pace (a
# second each), so that a device it wrongly took for a runaway would be closed within it. The
# server tells whether it was, at any time in the test (ServerEvents); a busy machine that
# stretches the span can make a fault come later, never make one up.
SIZE_RUNS = 2.0


def buffer_size(s):
    """The server's buffer size, in frames, as `jack_bufsize` prints it with no argument."""
    r = subprocess.run(["jack_bufsize"], env=s.env, capture_output=True, text=True, timeout=START_TIMEOUT)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else None


def set_buffer_size(s, frames):
    subprocess.run(["jack_bufsize", str(frames)], env=s.env, capture_output=True, check=True, timeout=START_TIMEOUT)
    wait_for(lambda: buffer_size(s) == frames, START_TIMEOUT, f"the server at {frames} frames")


class ServerEvents:
    """What the JACK server says happens to its clients, as `jack_evmon` prints it."""

    def __init__(self, s):
        self.path = os.path.join(s.home, "jack_evmon.log")
        s.spawn(["stdbuf", "-oL", "jack_evmon"], os.path.basename(self.path))
        # Listening once it has seen a client come (jack_bufsize's, asked for the size).
        wait_for(lambda: buffer_size(s) is not None and "Client jack_bufsize registered" in self.text(), START_TIMEOUT,
                 "jack_evmon listening")

    def text(self):
        with open(self.path) as f:
            return f.read()

    def app_closed(self):
        """How often the app's client left the server: its device was closed."""
        return self.text().count("Client Orvane unregistered")


@only_on("linux", "a JACK server of its own, reached by the app itself")
class BufferSize(unittest.TestCase):
    def test_the_buffer_size_changes_both_ways_while_tuning(self):
        s = open_session(self, period=SMALL)
        s.app_ports()
        s.hold_tone(440.0)
        s.wait_for_note("in tune", "A4")
        events = ServerEvents(s)

        for i in range(CHANGES):
            for frames in (LARGE, SMALL):
                with self.subTest(f"{i + 1}: to {frames}"):
                    set_buffer_size(s, frames)
                    changed = time.monotonic()
                    s.wait_for_note("in tune", "A4")
                    s.wait_for_display(lambda shot: shot.notification() is None, "no notice")
                    print(f"{i + 1}: {frames} frames, A4 in tune {time.monotonic() - changed:.1f} s after the change")
        # The last size runs long enough for a wrong judgement of its pace to close the device.
        last = time.monotonic()
        wait_for(lambda: time.monotonic() - last >= SIZE_RUNS, 2 * SIZE_RUNS, f"{SIZE_RUNS} s at the last size")
        self.assertEqual(events.app_closed(), 0, "the app's device closed by a change")
        s.wait_for_note("in tune", "A4")

        self.assertIsNone(s.app.poll(), "the app still running")
        self.assertEqual(s.close_app(), 0)
        self.assertEqual(events.app_closed(), 1, "closed once, as the app quit")


if __name__ == "__main__":
    unittest.main()
