"""Audio devices that come and go or misbehave under the app on Windows, played by the
audio-endpoint double (tests/doubles/mmdevapi) under JUCE's own WASAPI code: an audio interface
unplugged, its clients failing while it stays listed, its sessions falling inactive, only its
microphone unplugged beside a built-in one, Windows' mixer changing its rate, a microphone or
speakers with fewer channels than the app asks for, an interface whose clock runs so fast that
the app stops it while it still asks for blocks, and a microphone whose frames come in bursts, as
on Wine's own route. One session per case."""

import array
import collections
import contextlib
import itertools
import math
import os
import time
import unittest
import xml.etree.ElementTree as ET

from harness import (BUILTIN_IN, DISPLAY_TIMEOUT, INTERFACE, USB_IN, USB_OUT, Session, no_audio_prefix, only_on, reading, readout,
                     reads_tone, shows_no_note, wait_for)

# What the endpoints are called, as Windows lists them.
USB_MICROPHONE = "Microphone (USB Audio Interface)"
USB_SPEAKERS = "Speakers (USB Audio Interface)"

# How long the app's CPU is measured over after a fault: the second in which a loop that does not
# wait would spin, before the device list changes.
FAULT_SPAN = 1.0
# A core spun by a busy loop costs a whole core; the app's work around it costs a fraction.
SPIN_CPU = 0.5
# With its sessions inactive the app has no audio to handle and costs no more than tuning; a spun
# core shows as half a core or more under Wine (a busy thread gets little more than that of the
# core here), so a quarter above tuning is the most it may cost meanwhile.
IDLE_CPU = 0.25
# WASAPI calls on a dead client a second: a loop that waits on its events makes a few, a loop that
# does not makes thousands.
SPIN_FAILURES = 100

TONE, BUILTIN_TONE = 440.0, 330.0  # A4 on the USB microphone, E4 (about 0.2 cents flat) on the built-in one
# A tone whose samples never repeat, where a stretch of output played twice is to be found.
NEVER_REPEATING_TONE = 441.3
# A stretch of output this long that is the same as one up to REPEAT_LAG frames before it is a
# block played twice: no stretch of NEVER_REPEATING_TONE repeats, nor does the loop guard's probe.
REPEAT_WINDOW, REPEAT_LAG = 64, 8192
# How many times the fast interface is stopped.
STOPS = 3

# Wine's own audio route hands the app a JACK server's periods, 1024 frames at once, at Wine's
# 44.1 kHz, where Windows' mixer period is 441 frames; the app's blocks there are 480.
BURST, BURST_RATE, BURST_BLOCK = 1024, 44100, 480
# How long the passed-through tone is looked at, from a second after the app first read it, and
# how often the readout is read meanwhile.
SLIP_SECONDS, READ_EVERY = 30, 2
# A steady tone's residual x[n] - 2 cos(w) x[n-1] + x[n-2] is a few steps of 2^-23 (the double
# rounds its samples to them), and a frame put in, dropped or repeated leaves one of at least
# A w^2 / 2 (6e-4 for A4 at 0.3): anything above this is a slip.
SLIP_RESIDUAL = 1e-5


def failing_calls(stats):
    return stats.get("failed_padding", 0) + stats.get("failed_get_buffer", 0)


def cpu_over(s, seconds, what, since=None):
    """The cores the session's programs use, on average, over the next `seconds` or a little more
    (or from `since`, a pair of their CPU seconds and the time then)."""
    cpu, t = since or (s.wine.cpu_seconds(), time.monotonic())
    wait_for(lambda: time.monotonic() - t >= seconds, 2 * seconds, what)
    return (s.wine.cpu_seconds() - cpu) / (time.monotonic() - t)


def repeated_frames(data):
    """Of raw stereo output `data`, the frames that start a stretch of REPEAT_WINDOW frames with no
    silent sample that is the same as one at most REPEAT_LAG frames earlier, and the commonest
    distances to the earlier one. (Silence repeats, and so does the sign of a muted tone, -0.0.)"""
    samples = array.array("f", data[:len(data) // 8 * 8])
    silent_before = list(itertools.accumulate((a == 0.0 or b == 0.0 for a, b in zip(samples[0::2], samples[1::2])), initial=0))
    window, last_seen, lags = REPEAT_WINDOW * 8, {}, collections.Counter()
    for frame in range(len(silent_before) - REPEAT_WINDOW):
        if silent_before[frame + REPEAT_WINDOW] != silent_before[frame]:
            continue
        stretch = data[frame * 8:frame * 8 + window]
        earlier = last_seen.get(stretch)
        if earlier is not None and frame - earlier <= REPEAT_LAG:
            lags[frame - earlier] += 1
        last_seen[stretch] = frame
        if len(last_seen) > 4 * REPEAT_LAG:  # only the recent stretches can be repeated
            last_seen = {k: v for k, v in last_seen.items() if frame - v <= REPEAT_LAG}
    return sum(lags.values()), lags.most_common(3)


def slips(samples, hz, rate):
    """Where the tone of `hz` in `samples` is not the same tone throughout: the frames at which
    something was put in, dropped or repeated (each run of frames over SLIP_RESIDUAL counted once),
    the frames of its runs of exact zeros longer than one, and the largest residual elsewhere."""
    c = 2 * math.cos(2 * math.pi * hz / rate)
    at, quiet, last = [], 0.0, -10
    for n in range(2, len(samples)):
        r = abs(samples[n] - c * samples[n - 1] + samples[n - 2])
        if r <= SLIP_RESIDUAL:
            quiet = max(quiet, r)
            continue
        if n - last > 2:
            at.append(n)
        last = n
    zeros = sum(len(run) for run in "".join("0" if x == 0.0 else "." for x in samples).split(".") if len(run) > 1)
    return at, zeros, quiet


def device_setup(**names):
    """The saved choice of a user who picked these devices in the settings window."""
    return ET.Element("DEVICESETUP", deviceType="Windows Audio", **names)


@only_on("windows", "Windows' audio endpoints, through the audio-endpoint double")
class Devices(unittest.TestCase):
    @contextlib.contextmanager
    def tuning_session(self, **settings):
        """A session with the app tuning A4 from the USB microphone, its settings seeded with
        `settings`, and the built-in microphone hearing E4."""
        with Session() as s:
            s.seed_jack_settings(**settings)
            s.endpoints.feed(BUILTIN_IN, f"tone {BUILTIN_TONE} 0.3")
            s.start_app()
            s.hold_tone(TONE)
            s.wait_for_note("in tune", "A4")
            yield s

    def assert_goes_quiet(self, s, fault):
        """`fault()` makes the app's devices fail: no note is shown and the strip says there is no
        audio, and no core is spun meanwhile, the second before the device list changes included.
        Returns the failing WASAPI calls a second in that second. (How long a reading is held is
        pinned on a driven clock in the unit tests; here it is printed.)"""
        tuning_cpu = cpu_over(s, FAULT_SPAN, "a second of tuning")  # what tuning costs, to compare with

        before = s.endpoints.stats()
        cpu, t0 = s.wine.cpu_seconds(), time.monotonic()
        fault()
        fault_cpu = cpu_over(s, FAULT_SPAN, "the second after the failure", since=(cpu, t0))
        after = s.endpoints.wait_for_stats(lambda st: st.get("failed_calls", 0) >= before.get("failed_calls", 0), "the stats")
        failures = (failing_calls(after) - failing_calls(before)) / (time.monotonic() - t0)

        s.wait_for_display(shows_no_note, "no note")
        no_note_after = time.monotonic() - t0
        shot = s.wait_for_display(lambda shot: shows_no_note(shot) and (shot.notification() or "").startswith(no_audio_prefix()),
                                  "no note and the no-audio notice", timeout=DISPLAY_TIMEOUT)
        print(f"no note {no_note_after:.2f} s and {shot.notification()!r} {time.monotonic() - t0:.1f} s after the failure; "
              f"CPU under Wine, % of a core: tuning {100 * tuning_cpu:.0f}, the second after the failure {100 * fault_cpu:.0f}; "
              f"failing GetCurrentPadding/GetBuffer calls a second: {failures:.0f}; stats {s.endpoints.stats()}")
        self.assertLess(fault_cpu, tuning_cpu + SPIN_CPU, "a core spun after the device failed")
        self.assertLess(failing_calls(s.endpoints.stats()) - failing_calls(after), SPIN_FAILURES * 2, "the audio thread still spins")
        return failures

    def test_an_unplugged_interface_stops_the_reading_and_tunes_again_once_back(self):
        with self.tuning_session() as s:
            failures = self.assert_goes_quiet(s, lambda: s.endpoints.unplug(*INTERFACE))
            self.assertLess(failures, SPIN_FAILURES, "WASAPI calls on the unplugged device a second")
            s.endpoints.plug(*INTERFACE)
            s.wait_for_note("in tune", "A4")
            s.wait_for_display(lambda shot: shot.notification() is None, "the notice to go")

    def test_clients_invalidated_while_listed_stop_the_reading_and_tune_again_once_working(self):
        with self.tuning_session() as s:
            self.assert_goes_quiet(s, lambda: s.endpoints.invalidate(*INTERFACE))
            s.endpoints.revalidate(*INTERFACE)
            s.wait_for_note("in tune", "A4")
            s.wait_for_display(lambda shot: shot.notification() is None, "the notice to go")

    def test_sessions_gone_inactive_spin_no_core_and_tuning_resumes_once_active(self):
        with self.tuning_session() as s:
            tuning_cpu = cpu_over(s, 1.0, "a second of tuning")
            before = s.endpoints.stats()
            with s.endpoints.inactive(*INTERFACE):
                # Both of the app's sessions told (by each stream's session events), and nothing runs.
                s.endpoints.wait_for_stats(lambda st: all(st.get(e) == "inactive" for e in INTERFACE) and
                                       st.get("state_changes", 0) >= before.get("state_changes", 0) + 2, "both sessions inactive")
                inactive_cpu = cpu_over(s, 2.0, "two seconds with the sessions inactive")
            t0 = time.monotonic()
            s.wait_for_note("in tune", "A4")
            print(f"CPU under Wine, % of a core: tuning {100 * tuning_cpu:.0f}, the sessions inactive {100 * inactive_cpu:.0f}; "
                  f"tuning again {time.monotonic() - t0:.1f} s after they were active; stats {s.endpoints.stats()}")
            self.assertLess(inactive_cpu, tuning_cpu + IDLE_CPU, "a core spun while the sessions were inactive")

    def test_only_the_microphone_unplugged_is_said_at_once_and_it_is_back_when_plugged_in(self):
        choices = {
            "no saved choice": {},
            "both chosen": {"audioSetup": device_setup(audioInputDeviceName=USB_MICROPHONE, audioOutputDeviceName=USB_SPEAKERS)},
            "only the input chosen": {"audioSetup": device_setup(audioInputDeviceName=USB_MICROPHONE, audioOutputDeviceName="")},
        }
        for name, settings in choices.items():
            with self.subTest(name), self.tuning_session(**settings) as s:
                t0 = time.monotonic()
                s.endpoints.unplug(USB_IN)
                # The app closes the device and says there is no audio: it does not move to the
                # built-in microphone (E4), whose speakers could hear the output.
                shot = s.wait_for_display(lambda shot: shot.notification() is not None, "a notice", timeout=DISPLAY_TIMEOUT)
                print(f"{name}: {shot.notification()!r} {time.monotonic() - t0:.1f} s after the unplug, readout {readout(shot)!r}")
                self.assertTrue(shot.notification().startswith(no_audio_prefix()),
                                f"the notice {shot.notification()!r} is not the no-audio one")
                later = s.screenshot()
                self.assertTrue(shows_no_note(later) and not reading(later), "a reading shown while the strip says there is no audio")

                t0 = time.monotonic()
                s.endpoints.plug(USB_IN)
                s.wait_for_display(lambda shot: shot.notification() is None and reads_tone(shot, TONE), "A4 from the USB microphone again",
                                   timeout=DISPLAY_TIMEOUT)
                print(f"{name}: back on the USB microphone {time.monotonic() - t0:.1f} s after the re-plug")

    def test_a_change_of_the_mix_rate_is_followed_at_the_right_pitch(self):
        with self.tuning_session() as s:
            for rate in (44100, 48000):
                s.endpoints.set_mix_rate(rate)
                s.endpoints.wait_for_stats(lambda st: st.get("rate") == rate and st.get("started") == 2, f"the app's streams at {rate} Hz",
                                       timeout=DISPLAY_TIMEOUT)
                s.wait_for_display(lambda shot: reads_tone(shot, TONE), f"440 Hz read at {rate} Hz")

    def test_a_device_with_fewer_channels_than_asked_for_is_used_with_the_channels_it_has(self):
        # The app asks for two channels each way; a mono endpoint's driver accepts two in an
        # integer format, so JUCE lists two, but opens it in mono float.
        for mono in (USB_IN, USB_OUT):
            with self.subTest(mono), Session() as s:
                s.seed_jack_settings()
                s.endpoints.mix_in_mono(mono)
                s.start_app()
                s.hold_tone(TONE)
                s.wait_for_note("in tune", "A4")
                channels = 1 if mono == USB_OUT else 2
                start = s.endpoints.played_frames(channels=channels)
                count = s.sample_rate // 2
                wait_for(lambda: s.endpoints.played_frames(channels=channels) >= start + count, DISPLAY_TIMEOUT, "half a second played")
                played = s.endpoints.played(start, count, channels=channels)
                stats = s.endpoints.stats()
                rms = [math.sqrt(sum(x * x for x in c) / count) for c in played]
                print(f"{mono} in mono: output RMS {[round(r, 3) for r in rms]}; writes past a render buffer {stats.get('overruns')}")
                self.assertEqual(stats.get("overruns"), 0, "the app wrote past the buffer the speakers handed out")
                self.assertGreater(rms[0], 0.1, "the tone passed through")
                if mono == USB_IN:
                    # The microphone's one channel on both sides, or on the left only: never a
                    # second channel read from the frames that follow.
                    left, right = played
                    self.assertTrue(right == left or not any(right), "the right output carries samples the microphone never made")

    def test_a_device_stopped_while_blocks_are_due_plays_no_block_twice(self):
        # The interface's clock runs ten times too fast, so the app's device watch stops the device
        # as a runaway while it still asks for blocks; until it is closed, only silence may go out.
        # How many blocks come due meanwhile depends on the threads' timing: it is stopped a few
        # times.
        with self.tuning_session() as s:
            s.endpoints.feed(USB_IN, f"tone {NEVER_REPEATING_TONE} 0.3")
            found = []
            for _ in range(STOPS):
                # A4 repeats every 1,200 frames: the output is looked at from when the app reads
                # the new tone, long after it has passed it through.
                s.wait_for_display(lambda shot: shot.notification() is None and reads_tone(shot, NEVER_REPEATING_TONE),
                                   f"{NEVER_REPEATING_TONE} Hz read")
                start, t0 = s.endpoints.played_frames(), time.monotonic()
                with s.endpoints.clock_fast(*INTERFACE):
                    shot = s.wait_for_display(lambda shot: (shot.notification() or "").startswith(no_audio_prefix()),
                                              "the runaway device stopped", timeout=3 * DISPLAY_TIMEOUT)
                    wait_for(lambda: s.endpoints.stats().get("started") == 0, DISPLAY_TIMEOUT, "the device closed")
                    end = s.endpoints.played_frames()
                with open(os.path.join(s.endpoints.folder, f"{USB_OUT}.raw"), "rb") as f:
                    f.seek(start * 8)
                    repeats, lags = repeated_frames(f.read((end - start) * 8))
                print(f"{shot.notification()!r} {time.monotonic() - t0:.1f} s after the clock went fast; {end - start} frames played "
                      f"meanwhile, of which {repeats} start a stretch played twice (frames apart, times: {lags})")
                found.append(repeats)
            self.assertEqual(found, [0] * STOPS, "a block played again after the device was stopped")

    def test_a_microphone_that_delivers_in_bursts_is_read_without_a_slip(self):
        # The USB microphone's frames come 1024 at once while its event comes every period, as on
        # Wine's own route; the app passes the tone through to the speakers, which the double
        # records sample for sample. A block read before its frames have come, or a burst that
        # finds no room, shows there as a slip in the tone, and a tuner reads a tone with zeros
        # in it flat.
        with Session(sample_rate=BURST_RATE) as s:
            s.seed_jack_settings(audioSetup=device_setup(audioInputDeviceName=USB_MICROPHONE, audioOutputDeviceName=USB_SPEAKERS,
                                                         audioDeviceRate=f"{BURST_RATE}.0", audioDeviceBufferSize=str(BURST_BLOCK)))
            s.endpoints.capture_in_bursts(USB_IN, BURST)
            s.endpoints.feed(USB_IN, f"tone {TONE} 0.3")
            s.start_app()
            s.wait_for_note("in tune", "A4")
            t0 = time.monotonic()
            wait_for(lambda: time.monotonic() - t0 >= 1.0, 2.0, "a second of tuning")

            start, count = s.endpoints.played_frames(), SLIP_SECONDS * BURST_RATE
            readings = []
            for mark in range(start, start + count, READ_EVERY * BURST_RATE):
                wait_for(lambda: s.endpoints.played_frames() >= mark, DISPLAY_TIMEOUT, "the speakers to play on")
                readings.append(reading(s.screenshot()))
            wait_for(lambda: s.endpoints.played_frames() >= start + count, DISPLAY_TIMEOUT, "the speakers to play on")
            stats = s.endpoints.stats()
            left, right = s.endpoints.played(start, count)
            # Where the speakers played silence because the app had not kept them fed, as on a busy
            # machine: a gap in the output, not in what the app heard.
            starved = [(first - start, frames) for first, frames in s.endpoints.starved() if first + frames > start]

        def excused(n):
            return any(first - 2 <= n <= first + frames + 2 for first, frames in starved)

        def kinds(samples):
            """The slips the speakers did not make, as zeros put in and as frames dropped or repeated."""
            at = [n for n in slips(samples, TONE, BURST_RATE)[0] if not excused(n)]
            zeros = [n for n in at if 0.0 in samples[max(0, n - 2):n + 1]]
            return zeros, [n for n in at if n not in zeros]

        found = {side: kinds(samples) for side, samples in (("left", left), ("right", right))}
        (zeros, others), (_, zero_frames, quiet) = found["left"], slips(left, TONE, BURST_RATE)
        read = [r for r in readings if r]
        cents = [1200 * math.log2(hz / TONE) for hz, _ in read]
        def seconds(frames):
            return [round(n / BURST_RATE, 3) for n in frames[:10]]

        print(f"in {count} frames ({SLIP_SECONDS} s) of the left speaker: {len(zeros)} places where zeros were put in (a run's "
              f"start and end), at s {seconds(zeros)}, {len(others)} other slips, at s {seconds(others)}; {zero_frames} frames in "
              f"runs of zeros, {len(starved)} gaps ({sum(f for _, f in starved)} frames) where the speakers were starved, largest "
              f"residual elsewhere {quiet:.2g}; right speaker: {[len(k) for k in found['right']]} slips")
        print(f"{len(read)} of {len(readings)} readouts read, cents off 440 Hz from {min(cents, default=0):+.2f} to "
              f"{max(cents, default=0):+.2f}; stats {stats}")
        self.assertEqual({side: len(k[0]) for side, k in found.items()}, {"left": 0, "right": 0}, "zeros put into the tone")
        # Frames the microphone lost because the app did not take them in time (a busy machine
        # can hold it up that long) leave a slip where they were; nothing else may.
        if not stats.get("lost_frames"):
            self.assertEqual({side: len(k[1]) for side, k in found.items()}, {"left": 0, "right": 0}, "the tone slipped")
        self.assertGreaterEqual(len(read), 5, "too few readouts read")
        self.assertTrue(all(abs(c) <= 0.1 for c in cents), f"a readout off 440 Hz by more than 0.1 cent: {cents}")


if __name__ == "__main__":
    unittest.main()
