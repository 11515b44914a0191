"""Runs the built standalone app for real: a JACK server with the dummy driver, an X server
(Xvfb) and a throwaway home folder, all started here and stopped by process id afterwards,
also when a test fails.

The paths of the app and of the helper tools come from the environment that CTest sets:
ORVANE_APP, ORVANE_JACK_TONE, ORVANE_X_CLOSE, ORVANE_STATE_CODEC."""

import glob
import json
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid
import xml.etree.ElementTree as ET


def _tool(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        raise RuntimeError(f"{name} does not name a built program (run the tests through ctest)")
    return path


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Session:
    """One JACK server, one X display and one home folder, for the length of a `with` block."""

    def __init__(self, sample_rate=48000, period=512):
        self.sample_rate = sample_rate
        self.period = period
        self.name = f"orvane-e2e-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.processes = []  # everything started here, stopped in reverse order
        self.app = None
        self.app_log = None

    # -- set-up and tear-down -----------------------------------------------------------------
    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        self.env = dict(os.environ, HOME=self.home, JACK_DEFAULT_SERVER=self.name, JACK_NO_AUDIO_RESERVATION="1")
        self.env.pop("XDG_CONFIG_HOME", None)
        try:
            self._start_jack()
            self._start_x()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.processes):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        self.processes.clear()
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
        wait_for(lambda: "system:capture_1" in self.jack_ports(), 20, "the JACK server")

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.home, "xvfb.log"), "w")
        # -noreset keeps the atoms made below when their maker disconnects.
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "1280x800x24"],
                                pass_fds=(write_fd,), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.processes.append(proc)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        # A desktop's window manager makes the protocol atoms JUCE needs to receive close requests.
        subprocess.run([_tool("ORVANE_X_CLOSE"), "--intern"], env=self.env, check=True, timeout=20)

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
        r = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout.split() if r.returncode == 0 else []

    def tone(self, left=440.0, right=660.0, amp=0.5, settle=0.5, seconds=1.0, target="Orvane", in_prefix="in_", out_prefix="out_"):
        r = subprocess.run([_tool("ORVANE_JACK_TONE"), "--name", "tone", "--target", target,
                            "--in-prefix", in_prefix, "--out-prefix", out_prefix,
                            "--left", str(left), "--right", str(right), "--amp", str(amp),
                            "--settle", str(settle), "--seconds", str(seconds)],
                           env=self.env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"jack_tone failed: {r.stderr}")
        return json.loads(r.stdout)

    # -- settings ---------------------------------------------------------------------------------
    @property
    def settings_path(self):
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
        root = ET.parse(self.settings_path).getroot()
        out = {}
        for e in root.findall("VALUE"):
            children = list(e)
            out[e.get("name")] = children[0] if children else e.get("val")
        return out

    def jack_device_setup(self):
        return ET.Element("DEVICESETUP", deviceType="JACK", audioOutputDeviceName="system",
                          audioInputDeviceName="system", audioDeviceRate=f"{self.sample_rate}.0",
                          audioDeviceBufferSize=str(self.period))

    def encode_state(self, **values):
        args = [f"{k}={v}" for k, v in values.items()]
        r = subprocess.run([_tool("ORVANE_STATE_CODEC"), "encode", *args], capture_output=True, text=True, check=True, timeout=20)
        return r.stdout.strip()

    def decode_state(self, value):
        r = subprocess.run([_tool("ORVANE_STATE_CODEC"), "decode", value], capture_output=True, text=True, check=True, timeout=20)
        pairs = dict(line.split("=", 1) for line in r.stdout.split())
        root = pairs.pop("root")
        return root, {k: float(v) for k, v in pairs.items()}

    # -- the app ----------------------------------------------------------------------------------
    def start_app(self):
        self.app_log = os.path.join(self.home, "app.log")
        self.app = self._spawn([_tool("ORVANE_APP")], "app.log")
        wait_for(lambda: all(f"Orvane:{p}" in self.jack_ports() for p in ("in_1", "in_2", "out_1", "out_2")),
                 30, "the app's JACK ports")
        self.window = wait_for(self._app_window, 30, "the app's window")
        return self.app

    def _app_window(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                           env=self.env, capture_output=True, text=True, timeout=20)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=20)

    def set_a4(self, text):
        """Types a new A4 reference into its value box, as a user would."""
        origin = self.screenshot().origin  # the a4 value box is at editor (742, 40, 64, 18)
        self.xdotool("mousemove", "--window", self.window, str(origin[0] + 774), str(origin[1] + 49), "click", "1")
        time.sleep(0.3)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", text)
        self.xdotool("key", "Return")
        time.sleep(0.3)

    def screenshot(self):
        """The app's window as it is on screen now."""
        path = os.path.join(self.home, f"shot-{uuid.uuid4().hex[:6]}.png")
        subprocess.run(["import", "-window", self.window, path], env=self.env, check=True, timeout=30)
        return Screenshot(path)

    def close_app(self, timeout=20):
        """Closes the main window as a user would and waits for the app to end."""
        subprocess.run([_tool("ORVANE_X_CLOSE"), self.window], env=self.env, check=True, timeout=20)
        code = self.app.wait(timeout=timeout)
        return code


class Screenshot:
    """An RGB picture of a window, with the editor's origin found inside it (the window adds its
    own title bar and border around the editor)."""

    BACKGROUND = (14, 18, 23)
    ACCENT = (255, 199, 44)

    def __init__(self, path):
        self.path = path
        ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True, timeout=30).stdout
        parts = ppm.split(maxsplit=4)
        if parts[0] != b"P6" or parts[3] != b"255":
            raise AssertionError("unexpected screenshot format")
        self.width, self.height, self.data = int(parts[1]), int(parts[2]), parts[4]
        self.origin = self._find_editor()

    def pixel(self, x, y):
        """Pixel at editor coordinates."""
        x, y = x + self.origin[0], y + self.origin[1]
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def _raw(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def _find_editor(self):
        # Pinned by the centre marker over the bands: a 3 px accent bar at editor x 284..286
        # reaching down to y 341, on the background at the editor's top-left corner.
        for oy in range(0, 60):
            for ox in range(0, 8):
                if (ox + 820 <= self.width and oy + 470 <= self.height
                        and self._raw(ox + 3, oy + 3) == self.BACKGROUND
                        and self._raw(ox + 284, oy + 300) == self.ACCENT
                        and self._raw(ox + 286, oy + 300) == self.ACCENT
                        and self._raw(ox + 283, oy + 300) != self.ACCENT
                        and self._raw(ox + 287, oy + 300) != self.ACCENT
                        and self._raw(ox + 285, oy + 341) == self.ACCENT
                        and self._raw(ox + 285, oy + 342) != self.ACCENT):
                    return ox, oy
        raise AssertionError(f"no editor found in the {self.width}x{self.height} screenshot {self.path}")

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

    def read_text(self, area):
        """OCR of large light text on the dark display, limited to the characters of note names."""
        x, y, w, h = area
        crop = self.path + ".crop.png"
        subprocess.run(["/usr/bin/convert", self.path, "-crop", f"{w}x{h}+{x + self.origin[0]}+{y + self.origin[1]}",
                        "+repage", "-colorspace", "gray", "-negate", "-threshold", "60%",
                        "-bordercolor", "white", "-border", "20", crop], check=True, timeout=30)
        r = subprocess.run(["tesseract", crop, "-", "--psm", "7", "-c", "tessedit_char_whitelist=ABCDEFG#0123456789-"],
                           capture_output=True, text=True, timeout=60)
        return r.stdout.strip()
