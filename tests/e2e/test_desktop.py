"""The app on the sound stack of Debian's desktops: PipeWire, with its ALSA device as the default."""

import math
import os
import unittest

from harness import DESKTOP_ALSA_FILES, START_TIMEOUT, Session, notice, only_on, shows_no_note, wait_for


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


if __name__ == "__main__":
    unittest.main()
