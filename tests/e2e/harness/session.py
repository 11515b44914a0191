"""A session: the servers, a throwaway home folder and the app, and what a user does with the app."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import uuid

from .codec import about, editor_size, parameters
from .deadlines import DISPLAY_TIMEOUT, START_TIMEOUT, wait_for
from .environment import ALSA_CONFIG, DESKTOP_ALSA_CONFIG, UNDER_WINE, WINE_ALSA_CONFIG, program, session_environment, tool
from .facts import area, look, strip
from .screen import NoEditorFound, Screenshot, note_colour_counts
from .servers import Servers, stop_processes
from .settings import SettingsFile
from .tones import DesktopTone, Tone
from .audio_double import INTERFACE, EndpointDouble
from .doubles import DisplayDouble, UiaDouble, VirtualDesktopDouble
from .wine import WinePrefix, wait_for_wine
from .xwindows import find_window, window_size


class Session(Servers, SettingsFile):
    """One audio server, one X display and one home folder, for the length of a `with` block. The
    audio server is a JACK server with the dummy driver, or, with `desktop`, the sound stack of
    Debian's desktops: PipeWire with WirePlumber and its PulseAudio server on a session bus of its
    own, reached through ALSA's default device, with a virtual microphone that `hold_tone` plays
    into and a silent output; or, without `audio_server`, none at all.

    The app is the Linux build's, or the Windows build's under Wine (ORVANE_WINE_RUN): there it
    keeps its settings in the build's Wine prefix (`wine`), and its audio devices are Windows'
    audio endpoints as the audio double plays them (`endpoints`, tests/doubles/mmdevapi), with no
    audio server: `hold_tone` plays into its USB microphone and `tone` measures what its USB
    speakers play; without `audio_server` every endpoint is unplugged. With `wine_audio="alsa"` it takes Wine's own route instead, Wine's ALSA driver and
    ALSA's default device to the session's JACK server (slow to start: Wine opens the device some
    700 times, each a new JACK client).

    With `scale` 2 the display is a 200 % screen: on Linux, as a desktop announces it (an XSETTINGS
    manager's Gdk/WindowScalingFactor, and the work area a window manager sets on the root window);
    under Wine, as Windows sets it (LogPixels 192, taken back when the session ends).

    Under Wine the app paints as on Windows, on the vertical blank of the monitor, here the display
    double (`display`, tests/doubles/dxgi): the argument `display` is the state it starts in
    ("60hz", "asleep", "failing", "gone"; see `DisplayDouble.set_mode`), or None for Wine's own,
    which has no vertical blank. With `uia`, the app runs beside the UI Automation double (`uia`),
    which writes down its notifications; with `virtual_desktop`, its virtual-desktop manager is the
    double (`virtual_desktop`). Each double is one object of doubles.py, None where it is not used.

    The servers and the settings file are its bases' (servers.py, settings.py)."""

    def __init__(self, sample_rate=None, period=None, desktop=False, builtin_microphone=True, audio_server=True, scale=1, display="60hz",
                 wine_audio="double", uia=False, virtual_desktop=False):
        self.wine_prefix = os.environ.get("ORVANE_WINEPREFIX") if UNDER_WINE else None
        self.wine = None
        # The doubles asked for, made once the home folder is there.
        self.asked = {"display": display, "endpoints": wine_audio == "double", "uia": uia, "virtual_desktop": virtual_desktop} \
            if self.wine_prefix else {}
        self.display = self.endpoints = self.uia = self.virtual_desktop = None
        if desktop and self.wine_prefix:
            raise unittest.SkipTest("the desktop's sound stack is a Linux app's")
        self.desktop = desktop
        self.builtin_microphone = builtin_microphone
        self.audio_server = audio_server
        self.scale = scale
        # On Wine's own route the app runs at the rate of Wine's mixer, 44.1 kHz, and ALSA's plug
        # layer converts to the server's rate: inexactly, so that at 48 kHz a tone reads 0.09 %
        # (1.6 cents) sharp. At the mixer's own rate the route is exact. The audio double mixes at
        # 48 kHz, as Windows' mixer usually does.
        self.sample_rate = sample_rate or (44100 if self.wine_prefix and not self.asked["endpoints"] else 48000)
        # Wine's audio thread, on a busy machine, misses some of the server's periods of 512 frames,
        # and the tone the app hears breaks up. Longer periods cost time at the app's start, which
        # opens the device some 700 times to learn its formats, each time as a new JACK client.
        self.period = period or (1024 if self.wine_prefix else 512)
        self.name = f"orvane-e2e-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.processes = []  # everything started here, stopped in reverse order
        self.app = None
        self.app_log = None

    # -- set-up and tear-down -----------------------------------------------------------------
    def __enter__(self):
        if self.wine_prefix:
            # The build's facts, read while no Windows program of the session runs.
            about(), parameters(), look()
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        alsa_config = DESKTOP_ALSA_CONFIG if self.desktop else WINE_ALSA_CONFIG if self.wine_prefix else ALSA_CONFIG
        self.env = session_environment(self.home, alsa_config=alsa_config)
        self.env["JACK_DEFAULT_SERVER"] = self.name
        if self.wine_prefix:
            self.env["WINEPREFIX"] = self.wine_prefix
            # A program that crashes ends at once, instead of waiting in Wine's debugger.
            self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winedbg.exe=d"
            self.wine = WinePrefix(self.wine_prefix, self.env)
            # The prefix outlives the session: so would its settings.
            if os.path.exists(self.settings_path):
                os.remove(self.settings_path)
        try:
            if self.desktop:
                self._start_desktop_audio()
            elif self.audio_server and not self.asked.get("endpoints"):
                self._start_jack()
            self._start_x()
            self._open_doubles()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        stop_processes(self.processes)
        if self.wine_prefix:
            for double in self.doubles():
                double.close()
            if self.scale != 1:
                self.wine.set_desktop("LogPixels", None)
            wait_for_wine(self.wine_prefix)
        self._remove_jack_leftovers()
        if exc[0] is not None and self.app_log and os.path.exists(self.app_log):
            print("---- app output ----")
            print(open(self.app_log, errors="replace").read()[-4000:])
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def _open_doubles(self):
        asked = self.asked
        if asked.get("display"):
            self.display = DisplayDouble(self.home, self.env, asked["display"])
        if asked.get("endpoints"):
            self.endpoints = EndpointDouble(self.home, self.env, self.sample_rate, plugged=self.audio_server)
        if asked.get("uia"):
            self.uia = UiaDouble(self.home, self.env)
        if asked.get("virtual_desktop"):
            self.virtual_desktop = VirtualDesktopDouble(self.home, self.env)
        for double in self.doubles():
            double.open()

    def doubles(self):
        """The doubles the session's app runs on."""
        return [d for d in (self.display, self.endpoints, self.uia, self.virtual_desktop) if d is not None]

    def spawn(self, args, log_name, env=None):
        """Starts a program of the session's (its output in `log_name` in the home folder), stopped
        by process id when the session ends."""
        log = open(os.path.join(self.home, log_name), "w")
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env or self.env)
        self.processes.append(proc)
        return proc

    # -- tones ------------------------------------------------------------------------------------
    def tone(self, left=440.0, right=660.0, amp=0.5, settle=0.5, seconds=1.0, ports=None):
        """Plays into the app's inputs (or the two input ports of `ports`, a pair of input and
        output port lists) and measures what comes back from its outputs."""
        if self.endpoints and ports is None:
            return self.endpoints.tone(left, right, amp, settle, seconds)
        to, back = ports or self.app_ports()
        r = subprocess.run([tool("ORVANE_JACK_TONE"), "--name", "tone", "--to", ",".join(to), "--from", ",".join(back),
                            "--left", str(left), "--right", str(right), "--amp", str(amp),
                            "--settle", str(settle), "--seconds", str(seconds)],
                           env=self.env, capture_output=True, text=True, timeout=settle + seconds + 60)
        if r.returncode != 0:
            raise AssertionError(f"jack_tone failed: {r.stderr}")
        return json.loads(r.stdout)

    def hold_tone(self, hz):
        """Plays `hz` into both inputs of the app until the returned tone is stopped (at the
        latest when the session ends)."""
        if self.endpoints:
            return self.endpoints.hold_tone(hz)
        return DesktopTone(self, hz) if self.desktop else Tone(self, hz, self.app_ports()[0])

    @contextlib.contextmanager
    def audio_stops_answering(self):
        """For the `with` block, the app's audio device answers no call: the JACK server stopped
        (SIGSTOP), or under Wine the audio double's interface hung."""
        if self.endpoints:
            with self.endpoints.hung(*INTERFACE):
                yield
            return
        self.jackd.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            self.jackd.send_signal(signal.SIGCONT)

    # -- the app ----------------------------------------------------------------------------------
    def start_app(self, window_timeout=3 * START_TIMEOUT, extra_env=None):
        """Starts the app (with `extra_env` added to the session's environment) and waits for its
        window to show the editor."""
        self.app_log = os.path.join(self.home, "app.log")
        doubles = self.doubles()
        if doubles:
            # Those loaded in place of Wine's own DLLs lie beside a copy of the program.
            beside = [d for d in doubles if d.override]
            env = dict(self.env, WINEDLLOVERRIDES=";".join([self.env["WINEDLLOVERRIDES"], *(d.override_entry() for d in beside)]))
            for double in doubles:
                env.update(double.environment())
            command = self.wine.beside("ORVANE_APP", os.path.join(self.home, "bin"), [d.built() for d in beside])
            self.app = self.spawn(command, "app.log", env=env)
        else:
            self.app = self.spawn(program("ORVANE_APP"), "app.log", env=dict(self.env, **(extra_env or {})))
        # The main window is the app's visible top-level window of at least the editor's size
        # (Wine also maps small helper windows named after the program).
        def window():
            if self.app.poll() is not None:
                raise AssertionError(f"the app ended with status {self.app.returncode} before its window showed")
            return find_window(self.env, "^Orvane$", *editor_size())
        self.window = wait_for(window, window_timeout, "the app's window")
        # Returns once the window shows the editor (under Wine, a while after it maps).
        self.wait_for_display(lambda shot: True, "the editor in the app's window")
        return self.app

    # -- what a user does and sees ---------------------------------------------------------------
    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=START_TIMEOUT)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def set_a4(self, text):
        """Types a new A4 reference into its value box, as a user would, and waits until the box
        shows it."""
        box = area("a4_box")
        before = self.wait_for_display(lambda shot: True, "the editor")
        self.click(self.window, before.origin[0] + box[0] + box[2] // 2, before.origin[1] + box[1] + box[3] // 2)
        # A click turns the box into a text field: it looks different once it takes the keys.
        wait_for(lambda: before.changed_pixels(self.screenshot(), box) > 20, DISPLAY_TIMEOUT, "the A4 box to open for typing")
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", text)
        self.xdotool("key", "Return")
        wait_for(lambda: self.read_a4() == text, DISPLAY_TIMEOUT,
                 f"the A4 box to show {text}")

    def read_a4(self):
        """The A4 reference its value box shows, or "" while the window does not show the editor."""
        try:
            return self.screenshot().read_text(area("a4_box"), "0123456789.", scale=4)
        except NoEditorFound:
            return ""

    def screenshot(self, window=None):
        """A window of the app (by default the main one) as it is on screen now."""
        path = os.path.join(self.home, f"shot-{uuid.uuid4().hex[:6]}.png")
        subprocess.run(["import", "-window", window or self.window, path], env=self.env, check=True, timeout=START_TIMEOUT)
        return Screenshot(path, find_editor=window is None, scale=self.scale)

    def wait_for_display(self, condition, what, timeout=DISPLAY_TIMEOUT):
        """Screenshots of the main window until `condition(shot)` holds; returns that shot."""
        def look():
            try:
                shot = self.screenshot()
            except NoEditorFound:  # caught while the window changes its size, say
                return None
            return shot if condition(shot) else None
        return wait_for(look, timeout, what)

    def wait_for_note(self, colour, note=None, timeout=DISPLAY_TIMEOUT):
        """Waits until the note is drawn in `colour` ("in tune", "bright" or "dim") and in no
        other, and, when `note` is given, reads as that note; returns that screenshot."""
        def shown(shot):
            counts = note_colour_counts(shot)
            return counts[colour] > 200 and all(n == 0 for other, n in counts.items() if other != colour) and (
                note is None or shot.read_text(area("note")) == note)
        return self.wait_for_display(shown, f"the note {note or ''} in {colour}", timeout)

    def unmute_in_settings(self):
        """Unmutes the input as a user would: the notification's "Settings..." button, then the
        "Mute audio input" toggle in the settings window, which is then closed."""
        shot = self.wait_for_display(lambda shot: shot.notification() is not None, "the notification")
        x, y = shot.origin
        bar = strip()
        button = editor_size()[0] - bar["margin"] - bar["button_width"] // 2
        self.click(self.window, x + button, y - bar["height"] // 2)  # "Settings..."
        dialog = wait_for(lambda: find_window(self.env, "^Audio/MIDI Settings$"), START_TIMEOUT, "the settings window")
        # JUCE's standalone wrapper puts the toggle in the panel's top row, one row of its device
        # selector high (24 px) and half a row down, at 35 % to 95 % of the panel's width, tick box
        # first (which the text recognition may read as a character or two).
        width = window_size(self.env, dialog)[0]
        toggle = (round(0.35 * width), 12, round(0.6 * width), 24)
        ticked = wait_for(lambda: (shot := self.screenshot(dialog)).read_text(toggle, None, light_text=True, scale=2)
                          .endswith("Mute audio input") and shot, DISPLAY_TIMEOUT, "the \"Mute audio input\" toggle")
        self.click(dialog, toggle[0] + toggle[2] // 2, toggle[1] + toggle[3] // 2)
        wait_for(lambda: ticked.changed_pixels(self.screenshot(dialog), (toggle[0], toggle[1], 24, toggle[3])) > 20,
                 DISPLAY_TIMEOUT, "the tick to go from the dialog")
        # Without a window manager the settings window lies over the main one, hiding the editor
        # from screenshots: close it before looking.
        subprocess.run([tool("ORVANE_X_CLOSE"), dialog], env=self.env, check=True, timeout=START_TIMEOUT)
        wait_for(lambda: find_window(self.env, "^Audio/MIDI Settings$") is None, START_TIMEOUT, "the settings window to close")
        self.wait_for_display(lambda shot: not shot.muted_notification_shown(), "the notification to go")

    def app_output(self):
        """What the app has written to its standard output and error so far."""
        with open(self.app_log, errors="replace") as f:
            return f.read()

    def close_app(self, timeout=START_TIMEOUT):
        """Closes the main window as a user would and waits for the app to end."""
        subprocess.run([tool("ORVANE_X_CLOSE"), self.window], env=self.env, check=True, timeout=START_TIMEOUT)
        code = self.app.wait(timeout=timeout)
        return code


def open_session(test, seed_jack=True, start=True, **options):
    """A session for a unittest case (made with `options`), ended when the case ends; by default
    with the settings of a user who chose the JACK server with a live input (under Wine, the
    default device), and with the app started."""
    s = Session(**options)
    s.__enter__()
    test.addCleanup(s.__exit__, None, None, None)
    if seed_jack:
        s.seed_jack_settings()
    if start:
        s.start_app()
    return s


def assert_starts_and_tunes_against(test, s, a4):
    """Starts the app, plays an A4 at the given reference and expects it in tune, quits, and
    expects the reference still saved."""
    s.start_app()
    tone = s.hold_tone(a4)
    s.wait_for_note("in tune", "A4")
    tone.stop()
    test.assertEqual(s.close_app(), 0)
    test.assertEqual(s.decode_state(s.read_settings()["filterState"])[1]["a4"], a4)
