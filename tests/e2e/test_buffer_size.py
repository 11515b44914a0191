"""A JACK server whose buffer size changes while the app tunes, as `jack_bufsize`, QjackCtl or a
PipeWire graph (raising or lowering its quantum as clients come and go) changes it: the app stays
on its device and goes on tuning through every change."""

import subprocess
import time
import unittest

from harness import START_TIMEOUT, area, note_colour_counts, only_on, open_session, wait_for

SMALL, LARGE = 64, 1024
CHANGES = 6  # up and back down, each this many times
# How long each size is watched: longer than the app takes to judge a device's pace (a second, at
# four looks a second) and then to show what it found, so that a device closed for its pace is
# seen closed, its ports gone from the server, and the strip saying so.
WATCH = 2.5


def buffer_size(s):
    """The server's buffer size, in frames, as `jack_bufsize` prints it with no argument."""
    r = subprocess.run(["jack_bufsize"], env=s.env, capture_output=True, text=True, timeout=START_TIMEOUT)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else None


def set_buffer_size(s, frames):
    subprocess.run(["jack_bufsize", str(frames)], env=s.env, capture_output=True, check=True, timeout=START_TIMEOUT)
    wait_for(lambda: buffer_size(s) == frames, START_TIMEOUT, f"the server at {frames} frames")


def faults_while_watched(s, ports):
    """What goes wrong over the next WATCH seconds, as a set of words: "ports" when the app's ports
    leave the server (its device closed), "notice" when the strip shows, "reading ..." when the
    screen shows no A4, lit."""
    faults = set()
    end = time.monotonic() + WATCH
    while time.monotonic() < end:
        if not set(ports) <= set(s.jack_ports()):
            faults.add("ports")
        shot = s.screenshot()
        if shot.notification() is not None:
            faults.add("notice")
        # The note stays lit. Around a change the tone may reach the app broken up for a period
        # (the server runs without real-time priority here), which can take one analysis out of
        # the in-tune colour for a frame: the reading is still there.
        counts = note_colour_counts(shot)
        note = shot.read_text(area("note"))
        if counts["in tune"] + counts["bright"] <= 200 or note != "A4":
            faults.add(f"reading {note or 'none'}")
    return faults


@only_on("linux", "a JACK server of its own, reached by the app itself")
class BufferSize(unittest.TestCase):
    def test_the_buffer_size_changes_both_ways_while_tuning(self):
        s = open_session(self, period=SMALL)
        to, back = s.app_ports()
        s.hold_tone(440.0)
        s.wait_for_note("in tune", "A4")

        # Every change is made and watched; the failure then says how many of them went wrong.
        changes = []
        for i in range(CHANGES):
            for frames in (LARGE, SMALL):
                set_buffer_size(s, frames)
                changes.append((f"{i + 1}: to {frames}", faults_while_watched(s, to + back)))
        went_wrong = [f"{name} ({', '.join(sorted(faults))})" for name, faults in changes if faults]
        self.assertEqual(went_wrong, [], f"{len(went_wrong)} of {len(changes)} changes lost the device or the reading")
        self.assertIsNone(s.app.poll(), "the app still running")
        self.assertEqual(s.close_app(), 0)


if __name__ == "__main__":
    unittest.main()
