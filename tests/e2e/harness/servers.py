"""The servers a session runs: Xvfb, a JACK server with the dummy driver, or a desktop's sound stack
(PipeWire with WirePlumber and its PulseAudio server), each stopped by process id."""

import glob
import os
import shutil
import signal
import struct
import subprocess
import threading
import time

from .deadlines import START_TIMEOUT, wait_for
from .environment import tool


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


def jack_ports(env):
    """The ports of the JACK server that `env` names, one full name each (none while it is not up)."""
    r = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True, timeout=START_TIMEOUT)
    return r.stdout.splitlines() if r.returncode == 0 else []


class Servers:
    """The servers of a `Session`: its audio server and X display."""

    def _start_jack(self):
        self.jackd = self.spawn(
            ["jackd", "--no-realtime", "-n", self.name, "-d", "dummy",
             "-r", str(self.sample_rate), "-p", str(self.period), "-C", "2", "-P", "2"], "jackd.log")
        wait_for(lambda: "system:capture_1" in self.jack_ports(), START_TIMEOUT, "the JACK server")

    def _start_x(self):
        log = open(os.path.join(self.home, "xvfb.log"), "w")
        # -noreset keeps the atoms and properties made below when their maker disconnects.
        width, height = 1280 * self.scale, 800 * self.scale
        self.env["DISPLAY"] = start_xvfb(self.processes, log, ["-noreset"], f"{width}x{height}")
        # A desktop's window manager makes the protocol atoms JUCE needs to receive close requests.
        subprocess.run([tool("ORVANE_X_CLOSE"), "--intern"], env=self.env, check=True, timeout=START_TIMEOUT)
        if self.scale == 1:
            return
        if self.wine_prefix:
            self.wine.set_desktop("LogPixels", 96 * self.scale)
            return
        config = os.path.join(self.home, "xsettingsd.conf")
        with open(config, "w") as f:
            f.write(f"Gdk/WindowScalingFactor {self.scale}\n")
        self.spawn(["xsettingsd", "-c", config], "xsettingsd.log")
        subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32cccc", "-set", "_NET_WORKAREA", f"0, 0, {width}, {height}"],
                       env=self.env, check=True, timeout=START_TIMEOUT)
        # The app reads the scale when it starts: it must be announced by then.
        log = os.path.join(self.home, "xsettingsd.log")
        wait_for(lambda: "Took ownership of selection" in open(log).read(), START_TIMEOUT, "the XSETTINGS manager")

    # -- the desktop's sound stack -------------------------------------------------------------------
    def _start_desktop_audio(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        bus = os.path.join(runtime, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"], "dbus.log")
        wait_for(lambda: os.path.exists(bus), START_TIMEOUT, "the session bus")
        self.pipewire = self.spawn(["pipewire"], "pipewire.log")
        wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), START_TIMEOUT, "PipeWire")
        self.spawn(["wireplumber"], "wireplumber.log")
        self.spawn(["pipewire-pulse"], "pipewire-pulse.log")
        wait_for(lambda: self.pactl("info", check=False).returncode == 0, START_TIMEOUT, "PipeWire's PulseAudio server")
        # A laptop's own devices: an output, and a built-in microphone in a silent room (a desktop
        # computer has none). Plugged in beside them, the audio interface: a microphone that hears
        # what is played into "tonesink", the default input, preferred to the built-in one.
        for sink in ("out", "tonesink") + (("room",) if self.builtin_microphone else ()):
            self.pactl("load-module", "module-null-sink", f"sink_name={sink}")
        self.pactl("set-default-sink", "out")
        if self.builtin_microphone:
            self.spawn(self._virtual_microphone("builtin", "room", 1000), "builtin-mic.log")
            wait_for(lambda: "builtin" in self.pactl("list", "short", "sources").stdout, START_TIMEOUT, "the built-in microphone")
        self.plug_interface()

    def plug_interface(self):
        """The audio interface's microphone arrives and becomes the default input."""
        self.microphone = self.spawn(self._virtual_microphone("tonemic", "tonesink", 2000), "tonemic.log")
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

    def record_output(self, seconds, rate=48000):
        """What the desktop's output ("out") carries over the next `seconds`, as mono floats."""
        proc = subprocess.run(["timeout", str(seconds), "parec", "-d", "out.monitor", "--raw", "--format=float32le",
                               "--channels=1", f"--rate={rate}", "--latency-msec=20"],
                              env=self.env, capture_output=True, timeout=seconds + START_TIMEOUT)
        data = proc.stdout[: len(proc.stdout) // 4 * 4]
        return list(struct.unpack(f"<{len(data) // 4}f", data))

    def start_recording_output(self, rate=48000):
        """Records what the desktop's output ("out") carries from now until `stop()` of the returned
        recording."""
        return OutputRecording(self.env, rate)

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


class OutputRecording:
    """What the desktop's output carries, recorded in the background (parec on "out.monitor") as mono
    floats; each sample's time is known on the clock of time.monotonic() to a few tens of ms."""

    def __init__(self, env, rate):
        self.rate = rate
        self.data = bytearray()
        self.first_at = None  # monotonic time at which the first samples arrived
        self.process = subprocess.Popen(["parec", "-d", "out.monitor", "--raw", "--format=float32le", "--channels=1", f"--rate={rate}",
                                         "--latency-msec=20"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for(lambda: self.first_at is not None, START_TIMEOUT, "the recording of the output to start")

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                return
            if self.first_at is None:
                # The chunk's samples were played before it arrived.
                self.first_at = time.monotonic() - len(chunk) / 4 / self.rate
            self.data += chunk

    def seconds(self):
        """How far the recording reaches, on the monotonic clock."""
        return self.first_at + len(self.data) // 4 / self.rate

    def stop(self):
        """Ends the recording; returns its samples and the monotonic time of the first."""
        self.process.terminate()
        self.process.wait(timeout=START_TIMEOUT)
        self.reader.join(timeout=START_TIMEOUT)
        data = bytes(self.data[: len(self.data) // 4 * 4])
        return list(struct.unpack(f"<{len(data) // 4}f", data)), self.first_at
