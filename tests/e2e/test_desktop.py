"""The app on the sound stack of Debian's desktops: PipeWire, with its ALSA device as the default."""

import math
import os
import time
import unittest

from harness import (DESKTOP_ALSA_FILES, START_TIMEOUT, DesktopPhrase, Session, notice, only_on, shows_no_note, plucked_phrase, tool,
                     wait_for)


def start_tuning(s):
    """A first start: the app opens the desktop's default devices with the input muted; unmuted,
    it tunes the A played into the interface's microphone."""
    s.start_app()
    s.wait_for_display(lambda shot: shot.muted_notification_shown(), "the muted-input notice")
    s.unmute_in_settings()
    s.hold_tone(440)
    s.wait_for_note("in tune", "A4")


@only_on("linux", "the sound stack of Linux desktops")
@unittest.skipUnless(all(map(os.path.exists, DESKTOP_ALSA_FILES)), "needs pipewire-alsa, which a machine with PulseAudio cannot have")
class DesktopAudio(unittest.TestCase):
    def test_pipewire_desktop_first_start_an_unplugged_microphone_a_dead_server_and_a_prompt_quit(self):
        with Session(desktop=True) as s:
            start_tuning(s)

            # Unplugged while tuning: the desktop moves the app to its built-in microphone, which
            # hears silence; the last reading does not stay on screen.
            s.unplug_interface()
            s.wait_for_display(lambda shot: shows_no_note(shot) and shot.meter_empty(), "no note and an empty meter")

            # Back on the interface, then the sound server dies while tuning: no reading stays either.
            s.plug_interface()
            s.wait_for_note("in tune", "A4")
            s.pipewire.kill()
            s.wait_for_display(lambda shot: shows_no_note(shot) and shot.meter_empty(), "no note and an empty meter")
            # PipeWire's ALSA device then hands out blocks as fast as it is asked: the app closes
            # it (it would burn a core) and says so.
            s.wait_for_display(lambda shot: shot.notification() == notice("device_stopped"), "the no-audio notice")

            # Closing ends the app, with what the user set saved.
            self.assertEqual(s.close_app(timeout=START_TIMEOUT), 0)
            self.assertEqual(s.read_settings()["shouldMuteInput"], "0")

    def test_with_no_microphone_left_the_desktop_links_the_input_to_the_output_and_the_app_mutes_it(self):
        with Session(desktop=True, builtin_microphone=False) as s:
            start_tuning(s)

            # The only microphone goes: the desktop links the app's input to the monitor of the
            # output it plays to, and what was playing would go round for ever.
            s.unplug_interface()
            wait_for(lambda: "Default Source: out.monitor" in s.pactl("info").stdout, START_TIMEOUT, "the output's monitor as the input")
            heard = s.record_output(3.0)
            last_two_seconds = heard[-2 * 48000:]
            self.assertGreater(len(last_two_seconds), 48000, "a recording of the output")
            rms = math.sqrt(sum(x * x for x in last_two_seconds) / len(last_two_seconds))
            self.assertLess(rms, 1e-3, "the output silent a second after the microphone went")

            # No reading from it, and the strip says why the output is silent.
            s.wait_for_display(lambda shot: shows_no_note(shot) and shot.notification() == notice("hears_itself"),
                               "no note, and the notice that the input hears the output")
            self.assertEqual(s.close_app(timeout=START_TIMEOUT), 0)


    def test_plucks_then_no_microphone_left_the_output_is_silent_within_two_seconds(self):
        # The desktop's sound server says where the app's input reads: no probe is needed, and a
        # rhythm played before holds nothing back.
        with Session(desktop=True, builtin_microphone=False) as s:
            silent_after = self.play_plucks_then_unplug(s, seconds_after=4.0)
            print(f"the output silent {silent_after:.2f} s after the microphone went")
            self.assertIsNotNone(silent_after, "the output silent for good")
            self.assertLessEqual(silent_after, 2.0)
            s.wait_for_display(lambda shot: shot.notification() == notice("hears_itself"), "the notice that the input hears the output")
            self.assertEqual(s.close_app(timeout=START_TIMEOUT), 0)

    def test_plucks_then_no_microphone_left_without_libpulse(self):
        # Without the library (hidden from the app by a preloaded library of the test's own) the app
        # cannot ask the server, and runs as it would without one: it starts, its input passes
        # through while the musician plays, and it quits cleanly. Only the probes of the audio are
        # left to find the loop, and after a rhythm that drew a probe they hold the next one back:
        # how long the loop then goes round is printed, not asserted.
        with Session(desktop=True, builtin_microphone=False) as s:
            silent_after = self.play_plucks_then_unplug(s, seconds_after=20.0, hide_libpulse=True)
            print("without libpulse: " + (f"the output silent {silent_after:.2f} s after the microphone went" if silent_after is not None
                                          else "the loop still going round 20 s after the microphone went"))
            self.assertEqual(s.close_app(timeout=START_TIMEOUT), 0)

    def play_plucks_then_unplug(self, s, seconds_after, hide_libpulse=False, played_for=8.0):
        """Starts the app (with `hide_libpulse`, as on a machine without libpulse), unmutes its input
        and plays plucked notes into the microphone for `played_for` seconds, then the microphone
        goes while they ring. Returns how long after that the output fell silent for good, as
        recorded up to `seconds_after` after it; None while it was still loud in the last second
        recorded."""
        s.start_app(extra_env={"LD_PRELOAD": tool("ORVANE_NO_LIBPULSE")} if hide_libpulse else None)
        # The library is loaded when the window opens, unless it is hidden.
        with open(f"/proc/{s.app.pid}/maps") as maps:
            self.assertEqual("/libpulse.so" in maps.read(), not hide_libpulse, "libpulse loaded by the app")
        s.wait_for_display(lambda shot: shot.muted_notification_shown(), "the muted-input notice")
        s.unmute_in_settings()
        phrase = DesktopPhrase(s, plucked_phrase(played_for + seconds_after + 10.0))
        recording = s.start_recording_output()
        wait_for(lambda: time.monotonic() - phrase.started >= played_for, played_for + START_TIMEOUT, f"{played_for} s of playing")
        self.assertTrue(phrase.playing())
        gone = time.monotonic()
        s.unplug_interface()
        wait_for(lambda: "Default Source: out.monitor" in s.pactl("info").stdout, START_TIMEOUT, "the output's monitor as the input")
        wait_for(lambda: recording.seconds() >= gone + seconds_after, seconds_after + START_TIMEOUT, "the recording")
        samples, first = recording.stop()

        # 20 ms windows of the output, each with its end on the monotonic clock.
        window = recording.rate // 50
        levels = [(first + (i + window) / recording.rate, math.sqrt(sum(x * x for x in samples[i:i + window]) / window))
                  for i in range(0, len(samples) - window + 1, window)]
        played = [rms for t, rms in levels if gone - 3.0 <= t < gone]
        self.assertGreater(max(played), 0.01, "the phrase passed through before the microphone went")
        loud = [t for t, rms in levels if t > gone and rms > 1e-3]
        if loud and loud[-1] > gone + seconds_after - 1.0:
            return None
        return (loud[-1] - gone) if loud else 0.0

if __name__ == "__main__":
    unittest.main()
