"""Runs the built standalone app for real: a JACK server with the dummy driver, an X server
(Xvfb) and a throwaway home folder, all started here and stopped by process id afterwards,
also when a test fails.

The same tests run the Linux build's app, or the Windows build's Orvane.exe under Wine: CTest
names the Wine wrapper and the build's Wine prefix (ORVANE_WINE_RUN, ORVANE_WINEPREFIX) for the
Windows build, and `Session` and `program()` run the programs accordingly.

The paths of the programs come from the environment that CTest sets: ORVANE_APP and
ORVANE_STATE_CODEC (built for the platform under test), ORVANE_JACK_TONE and ORVANE_X_CLOSE
(built for this machine).

Everything here waits for conditions, with deadlines long enough for a busy two-core machine."""

import contextlib
import functools
import getpass
import glob
import json
import math
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import uuid
import wave
import xml.etree.ElementTree as ET

# Deadlines, in seconds: for a program or server to come up, and for the display to follow a change
# in what it hears (a fraction of a second on an idle machine).
# Whether the programs under test are the Windows build's, run under Wine (CTest names the wrapper).
UNDER_WINE = bool(os.environ.get("ORVANE_WINE_RUN"))

# Wine on a busy machine is slow to start and to draw.
START_TIMEOUT = 30
DISPLAY_TIMEOUT = 30 if UNDER_WINE else 10

# The editor's colours and areas (editor coordinates: x, y, width, height).
IN_TUNE = (86, 222, 132)
BRIGHT_TEXT = (236, 240, 245)
DIM_TEXT = (116, 126, 138)
NOTE_AREA = (14, 14, 542, 120)
READOUT_AREA = (14, 134, 542, 34)
BAND_X1_ROWS = (14, 230, 504, 20)   # inside bandX1 (period 56), below its caption: 9 whole periods
BAND_X4_ROWS = (14, 300, 540, 20)   # inside bandX4 (period 18): 30 whole periods
A4_BOX = (742, 40, 64, 18)          # the A4 reference's value box
METER_INSIDE = (170, 351, 230, 4)   # inside the level meter's trough (165, 349, 240, 8), clear of its ends

# The app's bar over the editor while the input is muted or no audio arrives.
MUTED_NOTIFICATION = "Audio input is muted to avoid feedback loop"
NO_AUDIO_PREFIX = "No audio:"
NO_AUDIO_STOPPED = "No audio: the input device stopped"
NO_AUDIO_DEVICE = "No audio: no audio device is open"
NOTIFICATION_HEIGHT = 30
NOTIFICATION_BACKGROUND = (250, 250, 210)

# The only variables a session takes from the environment it runs in: nothing that points a
# program at this machine's sound server, session bus or runtime folder (PULSE_SERVER, PIPEWIRE_*,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, ALSA_CONFIG_PATH, JACK_*, LD_PRELOAD, ...).
KEPT_VARIABLES = re.compile(r"^(PATH|LANG|LANGUAGE|LC_[A-Z]+|TZ|TMPDIR|USER|LOGNAME|TERM|[A-Z]+SAN_OPTIONS|ORVANE_[A-Z0-9_]+|PYTHONDONTWRITEBYTECODE)$")

# ALSA reads only this file: no devices at all, whatever this machine has (sound cards, the jack
# and pulse plug-ins of libasound2-plugins, PipeWire's), so the app finds the JACK server the
# session starts. Without a settings file the standalone wrapper opens the first kind of device
# that lists any.
ALSA_CONFIG = "# No ALSA devices in Orvane's end-to-end sessions.\n"

# Under Wine, Windows programs reach the session's JACK server through ALSA's default device
# (Wine's ALSA driver), joined to the dummy driver's silent ports: tones and recordings join the
# app's own ports as well.
WINE_ALSA_CONFIG = """pcm.!default { type plug slave.pcm "jack" }
pcm.jack {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 system:capture_1 1 system:capture_2 }
}
"""

# A desktop session's ALSA, as Debian's pipewire-alsa sets it up (PipeWire's devices, PipeWire as
# the default device) and nothing else of this machine's.
DESKTOP_ALSA_FILES = [f"/usr/share/alsa/alsa.conf.d/{name}" for name in ("50-pipewire.conf", "99-pipewire-default.conf")]
DESKTOP_ALSA_CONFIG = "".join(f"<{path}>\n" for path in DESKTOP_ALSA_FILES)


def _tool(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        raise RuntimeError(f"{name} does not name a built program (run the tests through ctest)")
    return path


def platform():
    """The platform of the build under test: "windows" when CTest names a Wine wrapper for it."""
    return "windows" if UNDER_WINE else "linux"


def only_on(name, why):
    """Marks a test case or class as one for the Linux or the Windows build only, and says why:
    the other platform's build neither lists it (list_cases.py) nor runs it."""
    def mark(target):
        target.orvane_platform = name
        return unittest.skipUnless(platform() == name, why)(target)
    return mark


def program(name):
    """The command that runs the built program named by an environment variable: under Wine when
    the tests are of the Windows build (ORVANE_WINE_RUN names its wrapper)."""
    wine = os.environ.get("ORVANE_WINE_RUN")
    return [wine, _tool(name)] if wine else [_tool(name)]


def native_path(path):
    """A path as the programs under test name it: a Windows path (Z:\\...) under Wine."""
    wine = os.environ.get("ORVANE_WINE_RUN")
    if not wine:
        return path
    return subprocess.run([wine, "winepath", "-w", path], capture_output=True, text=True, check=True, timeout=120).stdout.strip()


def stop_processes(processes):
    """Ends the processes, the last started first: a polite signal, then a kill after 10 s."""
    for proc in reversed(processes):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
    processes.clear()


def start_xvfb(processes, log=subprocess.DEVNULL, extra_args=(), size="1280x800"):
    """Starts an X server on a free display, adds it to `processes` and returns its DISPLAY."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), *extra_args, "-nolisten", "tcp", "-screen", "0", f"{size}x24"],
                            pass_fds=(write_fd,), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    processes.append(proc)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        number = r.readline().strip()
    if not number:
        raise AssertionError("Xvfb did not start")
    return f":{number}"


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def session_environment(home, visible_home=None, alsa_config=ALSA_CONFIG):
    """The environment of everything a session starts: a throwaway home folder (seen by the
    programs as `visible_home`, for programs in a chroot), its own runtime folder and ALSA
    configuration, and only the harmless variables of the caller's environment."""
    visible_home = visible_home or home
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    with open(os.path.join(home, "alsa.conf"), "w") as f:
        f.write(alsa_config)
    env = {k: v for k, v in os.environ.items() if KEPT_VARIABLES.match(k)}
    env.update(HOME=visible_home, XDG_RUNTIME_DIR=os.path.join(visible_home, "run"),
               ALSA_CONFIG_PATH=os.path.join(visible_home, "alsa.conf"),
               JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
    return env


def _codec_report(command):
    """What the build's state_codec prints for `command`, as JSON. It is kept beside the program
    and used while the program is not newer: under Wine, each run costs seconds."""
    codec = _tool("ORVANE_STATE_CODEC")
    kept = f"{codec}.{command}.json"
    if os.path.exists(kept) and os.path.getmtime(kept) >= os.path.getmtime(codec):
        with open(kept) as f:
            return json.load(f)
    r = subprocess.run([*program("ORVANE_STATE_CODEC"), command], capture_output=True, text=True, check=True, timeout=60)
    report = json.loads(r.stdout)
    with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(codec), delete=False) as f:
        json.dump(report, f)
    os.replace(f.name, kept)  # whole or not at all, whoever else reads it
    return report


@functools.lru_cache(maxsize=None)
def parameters():
    """The tuner's parameter table, as the code has it: id -> dict with id, name, start, end,
    interval, default and choices (labels; empty for a number)."""
    return {p["id"]: p for p in _codec_report("table")}


@functools.lru_cache(maxsize=None)
def about():
    """The product's name, manufacturer, version and LV2 URI, as the build sets them."""
    return _codec_report("about")


def write_control(folder, name, text):
    """Writes a test double's control file whole: a new file renamed over the old one, so that the
    double never reads half of it."""
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False) as f:
        f.write(text)
    os.replace(f.name, os.path.join(folder, name))


def read_stats(folder):
    """A test double's stats file, lines of "name value", as a dict of strings ({} while there is none)."""
    path = os.path.join(folder, "stats")
    if not os.path.exists(path):
        return {}
    return dict(line.split(None, 1) for line in open(path).read().splitlines() if " " in line)


def wait_for_wine(prefix):
    """Waits until every Windows program in the Wine prefix has ended and its server has gone."""
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), timeout=120)


def decode_state(value, env=None):
    """The root's name and the parameter values (id -> float) of a saved state as the settings
    file holds it ("filterState"), decoded by the build's state_codec in the environment `env`
    (under Wine, that of the app it runs beside)."""
    r = subprocess.run([*program("ORVANE_STATE_CODEC"), "decode", value], env=env, capture_output=True, text=True, check=True,
                       timeout=3 * START_TIMEOUT)
    pairs = dict(line.split("=", 1) for line in r.stdout.split())
    root = pairs.pop("root")
    return root, {k: float(v) for k, v in pairs.items()}


def editor_size():
    """The editor's width and height at a scale of 1, as the build sets them."""
    a = about()
    return a["editor_width"], a["editor_height"]


def find_window(env, name, min_width=0, min_height=0):
    """A visible top-level window whose name matches `name` and that is at least that large (Wine
    also maps small helper windows named after the app), or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           env=env, capture_output=True, text=True, timeout=START_TIMEOUT).stdout.split()
    for window in found:
        width, height = window_size(env, window)
        if width >= min_width and height >= min_height:
            return window
    return None


def window_size(env, window):
    """A window's width and height on the screen, in pixels ((0, 0) once it has gone)."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                              env=env, capture_output=True, text=True, timeout=START_TIMEOUT).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def open_session(test, seed_jack=True, start=True):
    """A session for a unittest case, ended when the case ends; by default with the settings of
    a user who chose the JACK server with a live input, and with the app started."""
    s = Session()
    s.__enter__()
    test.addCleanup(s.__exit__, None, None, None)
    if seed_jack:
        s.seed_jack_settings()
    if start:
        s.start_app()
    return s


def jack_ports(env):
    """The ports of the JACK server that `env` names, one full name each (none while it is not up)."""
    r = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True, timeout=START_TIMEOUT)
    return r.stdout.splitlines() if r.returncode == 0 else []


class Session:
    """One audio server, one X display and one home folder, for the length of a `with` block. The
    audio server is a JACK server with the dummy driver, or, with `desktop`, the sound stack of
    Debian's desktops: PipeWire with WirePlumber and its PulseAudio server on a session bus of its
    own, reached through ALSA's default device, with a virtual microphone that `hold_tone` plays
    into and a silent output; or, without `audio_server`, none at all.

    The app is the Linux build's, or the Windows build's under Wine (ORVANE_WINE_RUN): there it
    keeps its settings in the build's Wine prefix and reaches the JACK server through Wine's ALSA
    driver and ALSA's default device.

    With `scale` 2 the display is a 200 % screen: on Linux, as a desktop announces it (an XSETTINGS
    manager's Gdk/WindowScalingFactor, and the work area a window manager sets on the root window);
    under Wine, as Windows sets it (LogPixels 192, taken back when the session ends).

    Under Wine the app paints as on Windows, on the vertical blank of the monitor, here the display
    double (tests/doubles/dxgi, beside a copy of the program): `display` is the state it starts in
    ("60hz", "asleep", "failing", "gone"; see `set_display`), or None for Wine's own, which has no
    vertical blank."""

    def __init__(self, sample_rate=None, period=None, desktop=False, audio_server=True, scale=1, display="60hz"):
        self.wine_prefix = os.environ.get("ORVANE_WINEPREFIX") if UNDER_WINE else None
        self.display = display if self.wine_prefix else None
        if desktop and self.wine_prefix:
            raise unittest.SkipTest("the desktop's sound stack is a Linux app's")
        self.desktop = desktop
        self.audio_server = audio_server
        self.scale = scale
        # Under Wine, the app runs at the rate of Wine's mixer, 44.1 kHz, and ALSA's plug layer
        # converts to the server's rate: inexactly, so that at 48 kHz a tone reads 0.09 % (1.6
        # cents) sharp. At the mixer's own rate the route is exact.
        self.sample_rate = sample_rate or (44100 if self.wine_prefix else 48000)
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
            about(), parameters()
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        alsa_config = DESKTOP_ALSA_CONFIG if self.desktop else WINE_ALSA_CONFIG if self.wine_prefix else ALSA_CONFIG
        self.env = session_environment(self.home, alsa_config=alsa_config)
        self.env["JACK_DEFAULT_SERVER"] = self.name
        if self.wine_prefix:
            self.env["WINEPREFIX"] = self.wine_prefix
            # A program that crashes ends at once, instead of waiting in Wine's debugger.
            self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winedbg.exe=d"
            if self.display:
                self.display_folder = os.path.join(self.home, "display")
                os.makedirs(self.display_folder)
                self.set_display(self.display)
            # The prefix outlives the session: so would its settings.
            if os.path.exists(self.settings_path):
                os.remove(self.settings_path)
        try:
            if self.desktop:
                self._start_desktop_audio()
            elif self.audio_server:
                self._start_jack()
            self._start_x()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        stop_processes(self.processes)
        if self.wine_prefix:
            if self.scale != 1:
                self._wine_reg("delete", "/v", "LogPixels")
            wait_for_wine(self.wine_prefix)
        self._remove_jack_leftovers()
        if exc[0] is not None and self.app_log and os.path.exists(self.app_log):
            print("---- app output ----")
            print(open(self.app_log, errors="replace").read()[-4000:])
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def _spawn(self, args, log_name, env=None):
        log = open(os.path.join(self.home, log_name), "w")
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env or self.env)
        self.processes.append(proc)
        return proc

    def _start_jack(self):
        self.jackd = self._spawn(
            ["jackd", "--no-realtime", "-n", self.name, "-d", "dummy",
             "-r", str(self.sample_rate), "-p", str(self.period), "-C", "2", "-P", "2"], "jackd.log")
        wait_for(lambda: "system:capture_1" in self.jack_ports(), START_TIMEOUT, "the JACK server")

    def _start_x(self):
        log = open(os.path.join(self.home, "xvfb.log"), "w")
        # -noreset keeps the atoms and properties made below when their maker disconnects.
        width, height = 1280 * self.scale, 800 * self.scale
        self.env["DISPLAY"] = start_xvfb(self.processes, log, ["-noreset"], f"{width}x{height}")
        # A desktop's window manager makes the protocol atoms JUCE needs to receive close requests.
        subprocess.run([_tool("ORVANE_X_CLOSE"), "--intern"], env=self.env, check=True, timeout=START_TIMEOUT)
        if self.scale == 1:
            return
        if self.wine_prefix:
            self._wine_reg("add", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(96 * self.scale))
            return
        config = os.path.join(self.home, "xsettingsd.conf")
        with open(config, "w") as f:
            f.write(f"Gdk/WindowScalingFactor {self.scale}\n")
        self._spawn(["xsettingsd", "-c", config], "xsettingsd.log")
        subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32cccc", "-set", "_NET_WORKAREA", f"0, 0, {width}, {height}"],
                       env=self.env, check=True, timeout=START_TIMEOUT)
        # The app reads the scale when it starts: it must be announced by then.
        log = os.path.join(self.home, "xsettingsd.log")
        wait_for(lambda: "Took ownership of selection" in open(log).read(), START_TIMEOUT, "the XSETTINGS manager")

    def _wine_reg(self, *args):
        """Changes the desktop's settings in the Wine prefix, as Windows' display settings do."""
        subprocess.run([os.environ["ORVANE_WINE_RUN"], "reg", args[0], "HKCU\\Control Panel\\Desktop", *args[1:], "/f"],
                       env=self.env, capture_output=True, check=args[0] == "add", timeout=3 * START_TIMEOUT)

    # -- the desktop's sound stack -------------------------------------------------------------------
    def _start_desktop_audio(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        bus = os.path.join(runtime, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"], "dbus.log")
        wait_for(lambda: os.path.exists(bus), START_TIMEOUT, "the session bus")
        self.pipewire = self._spawn(["pipewire"], "pipewire.log")
        wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), START_TIMEOUT, "PipeWire")
        self._spawn(["wireplumber"], "wireplumber.log")
        self._spawn(["pipewire-pulse"], "pipewire-pulse.log")
        wait_for(lambda: self.pactl("info", check=False).returncode == 0, START_TIMEOUT, "PipeWire's PulseAudio server")
        # A laptop's own devices: an output, and a built-in microphone in a silent room. Plugged in
        # beside them, the audio interface: a microphone that hears what is played into "tonesink",
        # the default input, preferred to the built-in one.
        for sink in ("out", "room", "tonesink"):
            self.pactl("load-module", "module-null-sink", f"sink_name={sink}")
        self.pactl("set-default-sink", "out")
        self._spawn(self._virtual_microphone("builtin", "room", 1000), "builtin-mic.log")
        wait_for(lambda: "builtin" in self.pactl("list", "short", "sources").stdout, START_TIMEOUT, "the built-in microphone")
        self.plug_interface()

    def plug_interface(self):
        """The audio interface's microphone arrives and becomes the default input."""
        self.microphone = self._spawn(self._virtual_microphone("tonemic", "tonesink", 2000), "tonemic.log")
        wait_for(lambda: "tonemic" in self.pactl("list", "short", "sources").stdout, START_TIMEOUT, "the microphone")
        self.pactl("set-default-source", "tonemic")

    @staticmethod
    def _virtual_microphone(name, sink, priority):
        return ["pw-loopback", "-n", name, f"--capture-props=stream.capture.sink=true target.object={sink} node.passive=true",
                f"--playback-props=media.class=Audio/Source node.name={name} priority.session={priority}"]

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, check=check, timeout=START_TIMEOUT)

    def unplug_interface(self):
        """The audio interface's microphone goes away, as a USB interface does when it is unplugged;
        the desktop falls back on the built-in microphone."""
        self.microphone.kill()
        self.microphone.wait(timeout=10)
        self.processes.remove(self.microphone)
        wait_for(lambda: "tonemic" not in self.pactl("list", "short", "sources").stdout, START_TIMEOUT, "the microphone to go")

    # -- JACK -------------------------------------------------------------------------------------
    def kill_jack(self):
        """The audio server dies under the app, as a crashed server would."""
        self.jackd.kill()
        self.jackd.wait(timeout=10)
        self.processes.remove(self.jackd)
        self._remove_jack_leftovers()

    def restart_jack(self):
        self._start_jack()

    def _remove_jack_leftovers(self):
        # A JACK server leaves shared-memory files named after it behind.
        leftovers = glob.glob(f"/dev/shm/jack*_{self.name}_*") + glob.glob(f"/dev/shm/jack-*/{self.name}")
        # A killed server also stays in JACK's registry of servers, which holds only a few; once no
        # server runs on this machine at all, the registry and its files can go.
        if subprocess.run(["pgrep", "-x", "jackd|jackdbus"], capture_output=True).returncode != 0:
            leftovers += glob.glob("/dev/shm/jack-shm-registry") + glob.glob("/dev/shm/jack-[0-9]*") + glob.glob("/dev/shm/jack_db-*")
        for leftover in leftovers:
            if os.path.isdir(leftover):
                shutil.rmtree(leftover, ignore_errors=True)
            elif os.path.exists(leftover):
                try:
                    os.remove(leftover)
                except OSError:
                    pass

    def jack_ports(self):
        return jack_ports(self.env)

    def app_ports(self):
        """The app's two JACK input ports and its two output ports, once it has opened its device.
        Under Wine they are those of Wine's ALSA driver: ALSA's JACK plug-in names its client
        after the program's path and its ports in_000, in_001, out_000 and out_001."""
        names = ("in_000", "in_001", "out_000", "out_001") if self.wine_prefix else ("in_1", "in_2", "out_1", "out_2")
        client = "" if self.wine_prefix else "Orvane"

        def found():
            ports = [[p for p in self.jack_ports() if p.startswith(client) and p.endswith(f":{name}")] for name in names]
            return all(len(p) == 1 for p in ports) and ([ports[0][0], ports[1][0]], [ports[2][0], ports[3][0]])
        return wait_for(found, START_TIMEOUT, "the app's ports on the JACK server")

    def tone(self, left=440.0, right=660.0, amp=0.5, settle=0.5, seconds=1.0, ports=None):
        """Plays into the app's inputs (or the two input ports of `ports`, a pair of input and
        output port lists) and measures what comes back from its outputs."""
        to, back = ports or self.app_ports()
        r = subprocess.run([_tool("ORVANE_JACK_TONE"), "--name", "tone", "--to", ",".join(to), "--from", ",".join(back),
                            "--left", str(left), "--right", str(right), "--amp", str(amp),
                            "--settle", str(settle), "--seconds", str(seconds)],
                           env=self.env, capture_output=True, text=True, timeout=settle + seconds + 60)
        if r.returncode != 0:
            raise AssertionError(f"jack_tone failed: {r.stderr}")
        return json.loads(r.stdout)

    def hold_tone(self, hz):
        """Plays `hz` into both inputs of the app until the returned tone is stopped (at the
        latest when the session ends)."""
        return DesktopTone(self, hz) if self.desktop else Tone(self, hz, self.app_ports()[0])

    # -- settings ---------------------------------------------------------------------------------
    @property
    def settings_path(self):
        if self.wine_prefix:
            return os.path.join(self.wine_prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Orvane", "Orvane.settings")
        return os.path.join(self.home, ".config", "Orvane.settings")

    def write_settings(self, values):
        """values: key -> str (an attribute value) or ET.Element (an XML value)."""
        root = ET.Element("PROPERTIES")
        for key, value in values.items():
            e = ET.SubElement(root, "VALUE", name=key)
            if isinstance(value, ET.Element):
                e.append(value)
            else:
                e.set("val", value)
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        ET.ElementTree(root).write(self.settings_path, encoding="UTF-8", xml_declaration=True)

    def read_settings(self):
        """The settings file's values; the app replaces the file whole, so any read sees all of one version."""
        root = ET.parse(self.settings_path).getroot()
        out = {}
        for e in root.findall("VALUE"):
            children = list(e)
            out[e.get("name")] = children[0] if children else e.get("val")
        return out

    def seed_jack_settings(self, **values):
        """Settings of a user who chose this session's JACK server with a live input (under Wine,
        the default device, which is routed to it)."""
        device = {} if self.wine_prefix else {"audioSetup": self.jack_device_setup()}
        self.write_settings({**device, "shouldMuteInput": "0", **values})

    def jack_device_setup(self):
        return ET.Element("DEVICESETUP", deviceType="JACK", audioOutputDeviceName="system",
                          audioInputDeviceName="system", audioDeviceRate=f"{self.sample_rate}.0",
                          audioDeviceBufferSize=str(self.period))

    def device_type(self):
        """The kind of device the app is expected to have opened on this session's JACK server, as
        its saved setup names it: None under Wine, where it is the default device, which the app
        saves as an empty setup."""
        return None if self.wine_prefix else "JACK"

    @staticmethod
    def saved_device_type(settings):
        setup = settings["audioSetup"]
        return setup.get("deviceType") if isinstance(setup, ET.Element) else None

    def encode_state(self, **values):
        args = [f"{k}={v}" for k, v in values.items()]
        r = subprocess.run([*program("ORVANE_STATE_CODEC"), "encode", *args], env=self.env, capture_output=True, text=True, check=True,
                           timeout=3 * START_TIMEOUT)
        return r.stdout.strip()

    def decode_state(self, value):
        return decode_state(value, self.env)

    # -- the app ----------------------------------------------------------------------------------
    def start_app(self, window_timeout=3 * START_TIMEOUT):
        self.app_log = os.path.join(self.home, "app.log")
        if self.display:
            self.app = self._spawn(self._beside_display_double("ORVANE_APP"), "app.log", env=dict(
                self.env, ORVANE_DISPLAY_DOUBLE=self.display_folder, WINEDLLOVERRIDES=self.env["WINEDLLOVERRIDES"] + ";dxgi=n"))
        else:
            self.app = self._spawn(program("ORVANE_APP"), "app.log")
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

    # -- the display, under Wine -------------------------------------------------------------------
    def _beside_display_double(self, name):
        """The command that runs the Windows program named by `name` from a folder of the session's
        own, beside the display double: Wine loads a native dxgi.dll only from the program's folder."""
        folder = os.path.join(self.home, "bin")
        os.makedirs(folder, exist_ok=True)
        for source in (_tool(name), _tool("ORVANE_DXGI_DOUBLE")):
            target = os.path.join(folder, os.path.basename(source))
            if os.path.exists(target):  # a second start in the session
                continue
            try:
                os.link(source, target)
            except OSError:
                shutil.copy(source, target)
        return [os.environ["ORVANE_WINE_RUN"], os.path.join(folder, os.path.basename(_tool(name)))]

    def set_display(self, mode):
        """What the monitor does from now on: "60hz" refreshes; "asleep" is switched off, its wait
        for a vertical blank returning at once; "failing" fails that wait; "gone" is unplugged
        (and back with any other mode), the app told so as Windows tells it."""
        write_control(self.display_folder, "mode", mode)

    def set_display_scale(self, percent):
        """The monitor's scale changes, as when the user sets another in Windows' display settings."""
        write_control(self.display_folder, "dpi", str(96 * percent // 100))

    def display_stats(self):
        """What the display double has counted: "waits" for a vertical blank, those that were "ok",
        the "mode" it is in and the scale changes it has sent ("dpi_sent")."""
        stats = read_stats(self.display_folder) or {"waits": "0", "ok": "0", "mode": "", "dpi_sent": "0"}
        return {k: v if k == "mode" else int(v) for k, v in stats.items()}

    # -- the virtual-desktop manager, under Wine ----------------------------------------------------
    VIRTUAL_DESKTOP_CLASS = "HKLM\\Software\\Classes\\CLSID\\{AA509086-5CA9-4C25-8F95-589D3C07B48A}"

    @contextlib.contextmanager
    def virtual_desktop_double(self, limit=None):
        """For the `with` block, programs started in it make the virtual-desktop double
        (tests/doubles/virtual_desktop) their virtual-desktop manager: it answers that every window
        is on the current desktop and, while it is asked about a visible window, lets a scale change
        through (WM_DPICHANGED, 150 % and 100 % in turn), as Windows may when the window has just
        been dragged to another monitor; `limit` scale changes in all (None: no end; see
        `set_virtual_desktop_limit`). Wine 8 reads COM classes from the machine's registry only
        (HKCU\\Software\\Classes is not part of its HKEY_CLASSES_ROOT), where it has no class of its
        own for the manager: the double is registered there, and removed again at the end."""
        folder = os.path.join(self.home, "virtual-desktop")
        os.makedirs(folder, exist_ok=True)
        self.virtual_desktop_folder = folder
        if limit is not None:
            self.set_virtual_desktop_limit(limit)
        dll = "Z:" + _tool("ORVANE_VIRTUAL_DESKTOP_DOUBLE_DLL").replace("/", "\\")
        reg = [os.environ["ORVANE_WINE_RUN"], "reg"]
        key = self.VIRTUAL_DESKTOP_CLASS + "\\InprocServer32"
        try:
            for value in (["/ve", "/d", dll], ["/v", "ThreadingModel", "/d", "Both"]):
                subprocess.run([*reg, "add", key, *value, "/f"], env=self.env, capture_output=True, check=True,
                               timeout=3 * START_TIMEOUT)
            self.env["ORVANE_VIRTUAL_DESKTOP_DOUBLE"] = folder
            yield
        finally:
            self.env.pop("ORVANE_VIRTUAL_DESKTOP_DOUBLE", None)
            subprocess.run([*reg, "delete", self.VIRTUAL_DESKTOP_CLASS, "/f"], env=self.env, capture_output=True,
                           timeout=3 * START_TIMEOUT)

    @contextlib.contextmanager
    def heap_checking(self):
        """For the `with` block, the app started in it runs with Wine's heap checks, as Windows'
        gflags sets them (FLG_HEAP_ENABLE_TAIL_CHECK, FLG_HEAP_ENABLE_FREE_CHECK): a freed block
        is filled with a pattern and kept from reuse for a while, so that a use after free reads
        the pattern rather than the next object allocated there, and fails."""
        key = ("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\"
               + os.path.basename(_tool("ORVANE_APP")))
        reg = [os.environ["ORVANE_WINE_RUN"], "reg"]
        try:
            subprocess.run([*reg, "add", key, "/v", "GlobalFlag", "/t", "REG_DWORD", "/d", "0x30", "/f"], env=self.env,
                           capture_output=True, check=True, timeout=3 * START_TIMEOUT)
            yield
        finally:
            subprocess.run([*reg, "delete", key, "/f"], env=self.env, capture_output=True, timeout=3 * START_TIMEOUT)

    def set_virtual_desktop_limit(self, limit):
        """How many scale changes the virtual-desktop double lets through in all, from now on."""
        write_control(self.virtual_desktop_folder, "limit", str(limit))

    def virtual_desktop_stats(self):
        """What the virtual-desktop double has counted: the questions ("calls"), those asked while a
        scale change was handled ("nested"), the "scale_changes" let through, the "dpi" of the last
        and the (width, height) it suggested ("size")."""
        stats = read_stats(self.virtual_desktop_folder) or {
            "calls": "0", "nested": "0", "scale_changes": "0", "dpi": "0", "size": "0x0"}
        return {k: tuple(map(int, v.split("x"))) if k == "size" else int(v) for k, v in stats.items()}

    def wine_cpu_seconds(self):
        """CPU time used so far by the programs of the session's Wine prefix, its server included:
        what the app costs under Wine (the cases run one at a time)."""
        total = 0.0
        mark = f"WINEPREFIX={self.wine_prefix}".encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:  # ended in between
                continue
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return total

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=START_TIMEOUT)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def set_a4(self, text):
        """Types a new A4 reference into its value box, as a user would, and waits until the box
        shows it."""
        box = A4_BOX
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
            return self.screenshot().read_text(A4_BOX, "0123456789.", scale=4)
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
                note is None or shot.read_text(NOTE_AREA) == note)
        return self.wait_for_display(shown, f"the note {note or ''} in {colour}", timeout)

    def unmute_in_settings(self):
        """Unmutes the input as a user would: the notification's "Settings..." button, then the
        "Mute audio input" toggle in the settings window, which is then closed."""
        shot = self.wait_for_display(lambda shot: shot.notification() is not None, "the notification")
        x, y = shot.origin
        self.click(self.window, x + editor_size()[0] - 40, y - NOTIFICATION_HEIGHT // 2)  # "Settings..."
        dialog = wait_for(lambda: find_window(self.env, "^Audio/MIDI Settings$"), START_TIMEOUT, "the settings window")
        # The wrapper puts the toggle in the top row, at 35 % to 95 % of the panel's width, tick
        # box first (which the text recognition may read as a character or two).
        toggle = (round(0.35 * 500), 12, round(0.6 * 500), 24)
        ticked = wait_for(lambda: (shot := self.screenshot(dialog)).read_text(toggle, None, light_text=True, scale=2)
                          .endswith("Mute audio input") and shot, DISPLAY_TIMEOUT, "the \"Mute audio input\" toggle")
        self.click(dialog, toggle[0] + toggle[2] // 2, toggle[1] + toggle[3] // 2)
        wait_for(lambda: ticked.changed_pixels(self.screenshot(dialog), (toggle[0], toggle[1], 24, toggle[3])) > 20,
                 DISPLAY_TIMEOUT, "the tick to go from the dialog")
        # Without a window manager the settings window lies over the main one, hiding the editor
        # from screenshots: close it before looking.
        subprocess.run([_tool("ORVANE_X_CLOSE"), dialog], env=self.env, check=True, timeout=START_TIMEOUT)
        wait_for(lambda: find_window(self.env, "^Audio/MIDI Settings$") is None, START_TIMEOUT, "the settings window to close")
        self.wait_for_display(lambda shot: not shot.muted_notification_shown(), "the notification to go")

    def saved_values(self):
        """(shouldMuteInput, the saved parameter values) as the settings file holds them now, or None
        while it holds no parameters yet."""
        if not os.path.exists(self.settings_path):
            return None
        settings = self.read_settings()
        if "filterState" not in settings:
            return None
        return settings.get("shouldMuteInput"), self.decode_state(settings["filterState"])[1]

    def close_app(self, timeout=START_TIMEOUT):
        """Closes the main window as a user would and waits for the app to end."""
        subprocess.run([_tool("ORVANE_X_CLOSE"), self.window], env=self.env, check=True, timeout=START_TIMEOUT)
        code = self.app.wait(timeout=timeout)
        return code


class Tone:
    """A tone played into two JACK input ports (the app's, say) until `stop()`: jack_tone --hold,
    stopped by closing its standard input. `session` is anything with the `env` and `processes`
    of a Session."""

    def __init__(self, session, hz, ports, amp=0.3, name="held_tone"):
        self.process = subprocess.Popen([_tool("ORVANE_JACK_TONE"), "--hold", "--name", name, "--to", ",".join(ports),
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
        self.process = session._spawn(["pw-play", "--target", "tonesink", path], "pw-play.log")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=START_TIMEOUT)
        self.session.processes.remove(self.process)
        return time.monotonic()


def note_colour_counts(shot):
    return {name: shot.count(NOTE_AREA, colour) for name, colour in
            (("in tune", IN_TUNE), ("bright", BRIGHT_TEXT), ("dim", DIM_TEXT))}


def shows_no_note(shot):
    """"--" in the dim colour, as before any detection or after the hold."""
    counts = note_colour_counts(shot)
    return counts["dim"] > 100 and counts["in tune"] == 0 and counts["bright"] == 0


# How far the readout line is enlarged for the text recognition: Wine draws the same font a little
# differently, and reads best at another size.
READOUT_SCALE = 2 if UNDER_WINE else 3


def readout(shot):
    return shot.read_text(READOUT_AREA, None, scale=READOUT_SCALE)


def reading(shot):
    """The hertz and cents that the readout line shows ("443.02 Hz +11.8 cents"), as numbers, or
    None. The cents come without their sign, a small glyph that the text recognition misreads
    (the hertz tell sharp from flat anyway); the line is read at more than one size, as a decimal
    point can vanish at one of them."""
    for scale in (4, 3):
        text = shot.read_text(READOUT_AREA, "0123456789.+-Hzcents", scale=scale)
        found = re.search(r"(\d+\.\d\d)\s*Hz\D*?(\d+\.\d)\s*cents", text)
        if found:
            return float(found[1]), float(found[2])
    return None


def reads_tone(shot, hz):
    """Whether the readout gives a tone of `hz` (against A4 = 440 Hz) to a tenth of a cent, in
    hertz and in cents off the nearest note."""
    exact = 1200 * math.log2(hz / 440.0)
    exact -= 100 * round(exact / 100)
    shown = reading(shot)
    return bool(shown) and abs(1200 * math.log2(shown[0] / hz)) <= 0.1 and abs(shown[1] - abs(exact)) <= 0.1


def assert_starts_and_tunes_against(test, s, a4):
    """Starts the app, plays an A4 at the given reference and expects it in tune, quits, and
    expects the reference still saved."""
    s.start_app()
    tone = s.hold_tone(a4)
    s.wait_for_note("in tune", "A4")
    tone.stop()
    test.assertEqual(s.close_app(), 0)
    test.assertEqual(s.decode_state(s.read_settings()["filterState"])[1]["a4"], a4)


class NoEditorFound(AssertionError):
    pass


class Screenshot:
    """An RGB picture of a window, with the editor's origin found inside it (the window adds its
    own title bar and border around the editor)."""

    BACKGROUND = (14, 18, 23)
    ACCENT = (255, 199, 44)

    def __init__(self, path, find_editor=True, scale=1):
        self.scale = scale
        self.path = path
        ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True, timeout=START_TIMEOUT).stdout
        parts = ppm.split(maxsplit=4)
        if parts[0] != b"P6" or parts[3] != b"255":
            raise AssertionError("unexpected screenshot format")
        self.width, self.height, self.data = int(parts[1]), int(parts[2]), parts[4]
        self.origin = self._find_editor() if find_editor else (0, 0)

    def pixel(self, x, y):
        """Pixel at editor coordinates (the top-left one of those it covers on a scaled screen)."""
        x, y = self.scale * x + self.origin[0], self.scale * y + self.origin[1]
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def _raw(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def _find_editor(self):
        # Pinned by the centre marker over the bands: a 3 px accent bar at editor x 284..286
        # reaching down to y 341, on the background at the editor's top-left corner.
        # Below the title bar JUCE draws without a window manager, and the muted notification.
        # On a scaled screen every length is that many times longer, and the marker as sharp.
        k = self.scale
        width, height = k * editor_size()[0], k * editor_size()[1]
        for oy in range(0, 120 * k):
            for ox in range(0, 8 * k):
                if (ox + width <= self.width and oy + height <= self.height
                        and self._raw(ox + 3, oy + 3) == self.BACKGROUND
                        and self._raw(ox + 284 * k, oy + 300 * k) == self.ACCENT
                        and self._raw(ox + 287 * k - 1, oy + 300 * k) == self.ACCENT
                        and self._raw(ox + 284 * k - 1, oy + 300 * k) != self.ACCENT
                        and self._raw(ox + 287 * k, oy + 300 * k) != self.ACCENT
                        and self._raw(ox + 285 * k, oy + 342 * k - 1) == self.ACCENT
                        and self._raw(ox + 285 * k, oy + 342 * k) != self.ACCENT):
                    return ox, oy
        raise NoEditorFound(f"no editor found in the {self.width}x{self.height} screenshot {self.path}")

    def count(self, area, colour):
        x0, y0, w, h = area
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if self.pixel(x, y) == colour)

    def changed_pixels(self, other, area, threshold=40):
        x0, y0, w, h = area
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                   if max(abs(a - b) for a, b in zip(self.pixel(x, y), other.pixel(x, y))) > threshold)

    def stripe_offset(self, area, period):
        """Sub-pixel position of a stripe pattern of the given period within `area`, in pixels
        modulo the period: the phase of the pattern's fundamental."""
        x0, y0, w, h = area
        re = im = 0.0
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                v = sum(self.pixel(x, y))
                angle = 2 * math.pi * x / period
                re += v * math.cos(angle)
                im += v * math.sin(angle)
        return (math.atan2(im, re) / (2 * math.pi) * period) % period

    def notification(self):
        """The text of the notification bar over the editor, or None while there is none."""
        x, y = self.origin
        if y < NOTIFICATION_HEIGHT * self.scale or self._raw(x + 3, y - 3) != NOTIFICATION_BACKGROUND:
            return None
        return self.read_text((5, -NOTIFICATION_HEIGHT + 5, editor_size()[0] - 80, NOTIFICATION_HEIGHT - 10), None,
                              light_text=False, scale=3)

    def muted_notification_shown(self):
        """Whether the muted-input bar is over the editor, reading as it should."""
        return self.notification() == MUTED_NOTIFICATION

    def meter_empty(self):
        """Whether the level meter shows no level at all: no bar, lit or dim, in its trough."""
        return self.count(METER_INSIDE, IN_TUNE) == 0 and self.count(METER_INSIDE, DIM_TEXT) == 0

    def read_text(self, area, characters="ABCDEFG#0123456789-", light_text=True, scale=1):
        """OCR of one line of text (light on dark, or dark on light), limited to `characters`
        (None: any), enlarged `scale` times (counting the screen's own scale) before it is read."""
        k = self.scale
        x, y, w, h = area
        crop = self.path + f".crop-{uuid.uuid4().hex[:6]}.png"
        subprocess.run(["/usr/bin/convert", self.path, "-crop", f"{k * w}x{k * h}+{k * x + self.origin[0]}+{k * y + self.origin[1]}",
                        "+repage", "-colorspace", "gray", *(["-negate"] if light_text else []),
                        "-resize", f"{100 * scale / k:g}%", "-threshold", "60%",
                        "-bordercolor", "white", "-border", "20", crop], check=True, timeout=START_TIMEOUT)
        whitelist = ["-c", f"tessedit_char_whitelist={characters}"] if characters else []
        r = subprocess.run(["tesseract", crop, "-", "--psm", "7", *whitelist],
                           capture_output=True, text=True, timeout=60)
        return " ".join(r.stdout.split())
