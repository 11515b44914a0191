"""Tones played into the app: through JACK, or into a desktop session's virtual microphone; and a
plucked phrase for the microphone."""

import math
import os
import select
import struct
import subprocess
import time
import wave

from .deadlines import START_TIMEOUT
from .environment import tool


class Tone:
    """A tone played into two JACK input ports (the app's, say) until `stop()`: jack_tone --hold,
    stopped by closing its standard input. `session` is anything with the `env` and `processes`
    of a Session."""

    def __init__(self, session, hz, ports, amp=0.3, name="held_tone"):
        self.process = subprocess.Popen([tool("ORVANE_JACK_TONE"), "--hold", "--name", name, "--to", ",".join(ports),
                                         "--left", str(hz), "--right", str(hz), "--amp", str(amp)],
                                        env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        session.processes.append(self.process)
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT)
        line = self.process.stdout.readline().strip() if ready else ""
        if line != "playing":
            self.process.kill()
            raise AssertionError(f"jack_tone --hold did not start (exit {self.process.wait(timeout=START_TIMEOUT)})")

    def stop(self):
        """Stops the tone; returns when it has ended."""
        self.process.stdin.close()
        code = self.process.wait(timeout=START_TIMEOUT)
        if code != 0:
            raise AssertionError(f"jack_tone --hold ended with {code}")
        return time.monotonic()


class DesktopTone:
    """A tone played into the desktop session's virtual microphone, for at most `seconds` or until
    `stop()`. `hz` is a whole number, so that the one second written repeats without a seam."""

    def __init__(self, session, hz, amp=0.3, seconds=60):
        if not float(hz).is_integer():
            raise ValueError("a desktop tone is a whole number of hertz")
        rate = 48000
        path = os.path.join(session.home, f"tone-{hz}.wav")
        one_second = b"".join(struct.pack("<h", round(32767 * amp * math.sin(2 * math.pi * hz * n / rate))) for n in range(rate))
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(one_second * seconds)
        self.session = session
        self.process = session.spawn(["pw-play", "--target", "tonesink", path], "pw-play.log")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=START_TIMEOUT)
        self.session.processes.remove(self.process)
        return time.monotonic()


def plucked_phrase(seconds, rate=48000, interval=0.35, ring=0.25, amp=0.4):
    """Plucked notes of a few pitches every `interval` seconds, each dying away with the time
    constant `ring`: a rhythm whose onsets repeat as exactly as a loop's, and one that still rings
    whenever it stops. Mono floats."""
    pitches = (110.0, 146.83, 196.0, 164.81)
    out = [0.0] * int(seconds * rate)
    note_length = int(6 * ring * rate)
    for i in range(int(seconds / interval)):
        start = int(i * interval * rate)
        hz = pitches[i % len(pitches)]
        for n in range(min(note_length, len(out) - start)):
            t = n / rate
            env = amp * math.exp(-t / ring) * min(1.0, n / 48)
            out[start + n] += env * (math.sin(2 * math.pi * hz * t) + 0.5 * math.exp(-t / 0.05) * math.sin(4 * math.pi * hz * t)
                                     + 0.3 * math.exp(-t / 0.03) * math.sin(6 * math.pi * hz * t)) / 1.8
    return out


class DesktopPhrase:
    """Mono floats played once into the desktop session's virtual microphone (its sink "tonesink")."""

    def __init__(self, session, samples, rate=48000, name="phrase"):
        path = os.path.join(session.home, f"{name}.wav")
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(b"".join(struct.pack("<h", round(32767 * max(-1.0, min(1.0, x)))) for x in samples))
        self.session = session
        self.started = time.monotonic()
        self.process = session.spawn(["pw-play", "--target", "tonesink", path], f"{name}.log")

    def playing(self):
        return self.process.poll() is None
