"""Windows' audio endpoints under Wine, played by the audio-endpoint double (tests/doubles/mmdevapi,
whose Endpoints.h says what each control file does): what the endpoints hear, what they play,
and when they go, come back, fail, fall idle or change their format or their clock. A session's is
`s.endpoints`."""

import contextlib
import math
import os
import struct
import subprocess
import time

from .deadlines import START_TIMEOUT, wait_for
from .doubles import Double, Without, read_stats
from .environment import WINE_RUN

# The endpoints, by the double's keys: an audio interface on USB (its microphone and its
# speakers), the default while plugged in, and the computer's own.
USB_IN, BUILTIN_IN, USB_OUT, BUILTIN_OUT = "usb-in", "builtin-in", "usb-out", "builtin-out"
INTERFACE = (USB_IN, USB_OUT)
ENDPOINTS = (USB_IN, BUILTIN_IN, USB_OUT, BUILTIN_OUT)


class EndpointDouble(Double):
    """Windows' audio endpoints (tests/doubles/mmdevapi), set up before the app starts and then
    changed as a test goes. Without `plugged`, every endpoint is unplugged from the start."""

    dll, folder_variable, dll_variable = "mmdevapi", "ORVANE_AUDIO_DOUBLE", "ORVANE_AUDIO_DOUBLE_DLL"
    # Wine's own lists endpoints of its own making (or none, with no sound server), though the
    # double lies beside the program and the class is registered by the DLL's bare name.
    without = Without("which", "Wine's own mmdevapi.dll", never=["USB Audio Interface"])

    # Wine registers the endpoint enumerator by the path of its own DLL in system32, which a run
    # that asks for a native mmdevapi.dll refuses to load; by the DLL's bare name, COM finds the
    # double beside the program in such a run and Wine's own in every other, so the registration
    # may stay (`register` puts either in place).
    ENUMERATOR_SERVER = "HKLM\\Software\\Classes\\CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32"
    BY_NAME, WINES_OWN = "mmdevapi.dll", "C:\\windows\\system32\\mmdevapi.dll"

    def __init__(self, home, env, sample_rate, plugged=True):
        super().__init__(home, env)
        self.sample_rate = sample_rate
        self.lists = {name: set() for name in ("unplugged", "invalidated", "hung", "inactive", "mono", "fast")}
        self.bursts = {}
        self.set_mix_rate(sample_rate)
        if not plugged:
            self.unplug(*ENDPOINTS)

    def open(self):
        self.register(self.env)

    @classmethod
    def register(cls, env, server=BY_NAME, wine_run=None):
        """Registers the enumerator by `server` in the prefix of `env`, run by `wine_run` (by default
        the build's Wine wrapper)."""
        subprocess.run([wine_run or WINE_RUN, "reg", "add", cls.ENUMERATOR_SERVER, "/ve", "/d", server, "/f"], env=env,
                       capture_output=True, check=True, timeout=3 * START_TIMEOUT)

    def _endpoints(self, name, add=(), remove=()):
        listed = self.lists[name]
        listed.update(add)
        listed.difference_update(remove)
        self.write(name, " ".join(sorted(listed)))

    def unplug(self, *endpoints):
        """The endpoints go, as a USB device does when it is unplugged: Windows tells the app, and
        their clients fail."""
        self._endpoints("unplugged", add=endpoints)

    def plug(self, *endpoints):
        """The endpoints come back."""
        self._endpoints("unplugged", remove=endpoints)

    def invalidate(self, *endpoints):
        """The endpoints' clients fail while the endpoints stay listed, with nothing said (as after a
        driver reset); `revalidate` lets them make working clients again."""
        self._endpoints("invalidated", add=endpoints)

    def revalidate(self, *endpoints):
        self._endpoints("invalidated", remove=endpoints)

    @contextlib.contextmanager
    def hung(self, *endpoints):
        """For the `with` block, the endpoints' driver answers no call."""
        self._endpoints("hung", add=endpoints)
        try:
            yield
        finally:
            self._endpoints("hung", remove=endpoints)

    @contextlib.contextmanager
    def inactive(self, *endpoints):
        """For the `with` block, Windows reports the sessions on the endpoints inactive and runs none
        of their streams (no events, no frames), every call still succeeding; then active again."""
        self._endpoints("inactive", add=endpoints)
        try:
            yield
        finally:
            self._endpoints("inactive", remove=endpoints)

    def mix_in_mono(self, *endpoints):
        """The endpoints mix in mono, as a USB microphone or a headset's speaker does (an external
        format change for a client already open)."""
        self._endpoints("mono", add=endpoints)

    @contextlib.contextmanager
    def clock_fast(self, *endpoints):
        """For the `with` block, the endpoints' clock runs ten times too fast."""
        self._endpoints("fast", add=endpoints)
        try:
            yield
        finally:
            self._endpoints("fast", remove=endpoints)

    def capture_in_bursts(self, endpoint, frames):
        """The capture endpoint's frames come `frames` at once, each time that many have come due, as
        from a sound server with periods of its own (JACK's, under Wine's ALSA route), its event still
        signalled every period; 0 for every period's frames. Read when a client is initialised."""
        self.bursts[endpoint] = frames
        self.write("bursts", "\n".join(f"{e} {n}" for e, n in sorted(self.bursts.items()) if n))

    def set_mix_rate(self, hz):
        """Windows' mixer runs at `hz` from now on: a change is an external format change."""
        self.write("rate", str(hz))

    def feed(self, endpoint, source):
        """What a capture endpoint hears: "tone HZ [AMPLITUDE [HZ2]]", "file NAME" or "silence"."""
        self.write(endpoint, source)

    def stats(self):
        """What the double has counted and the state it is in (its stats file): numbers as ints,
        the endpoints' states and the defaults as words ({} before the app made an enumerator)."""
        return {k: int(v) if v.strip().isdigit() else v.strip() for k, v in read_stats(self.folder).items()}

    def wait_for_stats(self, condition, what, timeout=START_TIMEOUT):
        return wait_for(lambda: (lambda st: st if st and condition(st) else None)(self.stats()), timeout, what)

    def played_frames(self, endpoint=USB_OUT, channels=2):
        """How many frames (of `channels` channels) the render endpoint has played so far."""
        path = os.path.join(self.folder, f"{endpoint}.raw")
        return os.path.getsize(path) // (4 * channels) if os.path.exists(path) else 0

    def played(self, start, count, endpoint=USB_OUT, channels=2):
        """Frames [start, start + count) of what the render endpoint played, as a list per channel."""
        with open(os.path.join(self.folder, f"{endpoint}.raw"), "rb") as f:
            f.seek(start * 4 * channels)
            data = f.read(count * 4 * channels)
        samples = struct.unpack(f"<{len(data) // 4}f", data)
        return [list(samples[c::channels]) for c in range(channels)]

    def starved(self, endpoint=USB_OUT):
        """Where the render endpoint played silence because its client had too few frames queued:
        (first frame, frames) in the frames of its recording."""
        path = os.path.join(self.folder, f"{endpoint}.starved")
        if not os.path.exists(path):
            return []
        return [tuple(map(int, line.split())) for line in open(path).read().splitlines() if len(line.split()) == 2]

    def hold_tone(self, hz, amp=0.3, endpoint=USB_IN):
        """A tone that the endpoint hears until the returned tone's `stop()`."""
        return DoubleTone(self, hz, amp, endpoint)

    def tone(self, left, right, amp, settle, seconds):
        """What `Session.tone` measures, through the double: a tone of `left` and `right` Hz into the
        USB microphone and, after `settle` seconds, `seconds` of what the USB speakers play. The
        result has the keys jack_tone prints."""
        rate = self.sample_rate
        self.feed(USB_IN, f"tone {left} {amp} {right}")
        deadline = time.monotonic() + settle
        wait_for(lambda: time.monotonic() >= deadline, settle + 1, "the tone to settle")
        start = self.played_frames()
        count = int(seconds * rate)
        wait_for(lambda: self.played_frames() >= start + count, seconds + START_TIMEOUT, "the played frames")
        self.feed(USB_IN, "silence")
        channels = self.played(start, count)
        # As the double makes a tone: in steps of 2^-23, a frame's count taken modulo the rate.
        sent = [[math.floor(amp * math.sin(2 * math.pi * hz * n / rate) * 8388608.0 + 0.5) / 8388608.0 for n in range(rate)]
                for hz in (left, right)]
        rms = [math.sqrt(sum(x * x for x in c) / len(c)) for c in channels]
        return {"sample_rate": float(rate), "sent_rms": amp / math.sqrt(2), "rms": rms,
                "frequency": [_frequency(c, rate) for c in channels],
                "max_difference": _aligned_difference(channels, sent, rate)}


class DoubleTone:
    """A tone that the double's `endpoint` hears until `stop()`."""

    def __init__(self, endpoints, hz, amp, endpoint):
        self.endpoints, self.endpoint = endpoints, endpoint
        endpoints.feed(endpoint, f"tone {hz} {amp}")

    def stop(self):
        self.endpoints.feed(self.endpoint, "silence")
        return time.monotonic()


def _frequency(x, rate):
    """As jack_tone measures it: rising zero crossings, interpolated."""
    crossings = [i - 1 + x[i - 1] / (x[i - 1] - x[i]) for i in range(1, len(x)) if x[i - 1] < 0.0 <= x[i]]
    return 0.0 if len(crossings) < 2 else (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def _aligned_difference(channels, sent, rate):
    """Per channel, the largest difference between the played samples and the sent tone at the
    offset into the tone's second that makes both channels agree best; 0 when passed through
    exactly."""
    head = 64
    # The offsets where the first sample agrees best, then the one where the first few do.
    candidates = sorted(range(rate), key=lambda o: abs(channels[0][0] - sent[0][o]))[:50]
    best_offset = min(candidates, key=lambda o: max(abs(channels[c][i] - sent[c][(o + i) % rate]) for c in (0, 1) for i in range(head)))
    return [max(abs(channels[c][i] - sent[c][(best_offset + i) % rate]) for i in range(len(channels[c]))) for c in (0, 1)]
