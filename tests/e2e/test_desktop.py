"""The app on the sound stack of Debian's desktops: PipeWire, with its ALSA device as the default."""

import os
import unittest

from harness import DESKTOP_ALSA_FILES, NO_AUDIO_STOPPED, START_TIMEOUT, Session, only_on, shows_no_note


@only_on("linux", "the sound stack of Linux desktops")
@unittest.skipUnless(all(map(os.path.exists, DESKTOP_ALSA_FILES)), "needs pipewire-alsa, which a machine with PulseAudio cannot have")
class DesktopAudio(unittest.TestCase):
    def test_pipewire_desktop_first_start_an_unplugged_microphone_a_dead_server_and_a_prompt_quit(self):
        with Session(desktop=True) as s:
            # No settings: the app opens the desktop's default devices, with the input muted.
            s.start_app()
            s.wait_for_display(lambda shot: shot.muted_notification_shown(), "the muted-input notice")
            s.unmute_in_settings()
            s.hold_tone(440)
            s.wait_for_note("in tune", "A4")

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
            s.wait_for_display(lambda shot: shot.notification() == NO_AUDIO_STOPPED, "the no-audio notice")

            # Closing ends the app, with what the user set saved.
            self.assertEqual(s.close_app(timeout=START_TIMEOUT), 0)
            self.assertEqual(s.read_settings()["shouldMuteInput"], "0")


if __name__ == "__main__":
    unittest.main()
