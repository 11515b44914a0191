"""The doubles of Windows DLLs that a session's app runs on under Wine (tests/doubles/NAME, whose
NAME.cpp says what each control file does): one object each, owned by the `Session`, that holds
everything about its double (the DLL, how a run asks Wine for it, its control folder, its
registration, what its probe sees without it) and is the test's only way to drive it and read what
it counted.

    s.display     the monitor (dxgi.dll): its mode and scale
    s.endpoints   Windows' audio endpoints (mmdevapi.dll; audio_double.py)
    s.uia         UI Automation (uiautomationcore.dll): the notifications raised
    s.virtual_desktop  the virtual-desktop manager (virtual_desktop.dll, a registered COM class)"""

import os
import subprocess
import tempfile

from .deadlines import START_TIMEOUT
from .environment import WINE_RUN, tool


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


class Without:
    """What a double's probe (tests/doubles/run_probe.py) sees when it does not ask for the double:
    its `command`, alone in a folder of its own when `alone`, must print every text of `shows` and
    none of `never`, and end with status 0; `why` says what it then gets."""

    def __init__(self, command, why, shows=(), never=(), alone=False):
        self.command, self.why, self.shows, self.never, self.alone = command, why, shows, never, alone


class Double:
    """A double of the Windows DLL `dll` (dll.dll), controlled through a folder of its own that the
    variable `folder_variable` names to it. CTest names the built DLL by `dll_variable`.

    With `override`, a run loads it only when it asks Wine to (WINEDLLOVERRIDES=dll=n), and only
    from the program's own folder: the session runs the app from a folder beside it
    (`Session.start_app`). Without, it is a COM class the session registers for its run."""

    dll = folder_variable = dll_variable = without = None
    override = True

    @staticmethod
    def named(dll):
        """The double of the Windows DLL `dll`."""
        return next(d for d in Double.__subclasses__() if d.dll == dll)

    def __init__(self, home, env):
        self.env = env
        self.folder = os.path.join(home, self.dll)
        os.makedirs(self.folder)

    @classmethod
    def built(cls):
        """The built DLL."""
        return tool(cls.dll_variable)

    @classmethod
    def override_entry(cls):
        return f"{cls.dll}=n"

    def environment(self):
        """What the app's environment must hold for the double to be loaded and controlled."""
        return {self.folder_variable: self.folder}

    def write(self, name, text):
        write_control(self.folder, name, text)

    def stats(self):
        return read_stats(self.folder)

    def open(self):
        """Set up before the app starts."""

    def close(self):
        """Taken down when the session ends."""


class DisplayDouble(Double):
    """The monitor under the app's window (tests/doubles/dxgi), in the state `mode` from the start."""

    dll, folder_variable, dll_variable = "dxgi", "ORVANE_DISPLAY_DOUBLE", "ORVANE_DXGI_DOUBLE_DLL"
    # Wine's own answers with an adapter of its own making.
    without = Without("which", "Wine's own dxgi.dll", shows=["adapter: "], never=["adapter: Orvane display double"])

    def __init__(self, home, env, mode):
        super().__init__(home, env)
        self.set_mode(mode)

    def set_mode(self, mode):
        """What the monitor does from now on: "60hz" refreshes; "asleep" is switched off, its wait
        for a vertical blank returning at once; "failing" fails that wait; "gone" is unplugged
        (and back with any other mode), the app told so as Windows tells it."""
        self.write("mode", mode)

    def set_scale(self, percent):
        """The monitor's scale changes, as when the user sets another in Windows' display settings."""
        self.write("dpi", str(96 * percent // 100))

    def stats(self):
        """What the double has counted: "waits" for a vertical blank, those that were "ok", the
        "mode" it is in and the scale changes it has sent ("dpi_sent")."""
        stats = read_stats(self.folder) or {"waits": "0", "ok": "0", "mode": "", "dpi_sent": "0"}
        return {k: v if k == "mode" else int(v) for k, v in stats.items()}


class UiaDouble(Double):
    """UI Automation (tests/doubles/uiautomationcore), which writes down each notification the app
    raises. Wine loads a UIAutomationCore.dll that lies beside the program even without the
    override: a session without this double has none there, and gets Wine's own."""

    dll, folder_variable, dll_variable = "uiautomationcore", "ORVANE_UIA_DOUBLE", "ORVANE_UIA_DOUBLE_DLL"
    # A program with none beside it gets Wine's own, which has no UiaRaiseNotificationEvent.
    without = Without("which", "with no double beside it, Wine's own UIAutomationCore.dll, with no notifications",
                      shows=["notifications: no", "system32"], alone=True)

    def loaded(self):
        """Whether the app has loaded the double (it writes so as it is loaded)."""
        return os.path.exists(os.path.join(self.folder, "loaded"))

    def notifications(self):
        """The notifications raised so far, each as (text, element's name, processing)."""
        path = os.path.join(self.folder, "notifications")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [tuple(line.split("\t")) for line in f.read().split("\n") if line]


class VirtualDesktopDouble(Double):
    """The virtual-desktop manager (tests/doubles/virtual_desktop). It answers that every window is
    on the current desktop and, while it is asked about a visible window, lets a scale change
    through (WM_DPICHANGED, 150 % and 100 % in turn), as Windows may when the window has just been
    dragged to another monitor; none before `set_limit` allows them. Wine 8 has no manager of its
    own and reads COM classes from the machine's registry only: the DLL registers itself there
    (its DllRegisterServer) for the session, and is removed again at its end."""

    dll, folder_variable, dll_variable = "virtual_desktop", "ORVANE_VIRTUAL_DESKTOP_DOUBLE", "ORVANE_VIRTUAL_DESKTOP_DOUBLE_DLL"
    override = False
    # Without its folder the double only answers, so that a registration left behind changes no
    # other program's scale.
    without = Without("passive", "without its folder, the double only answers", shows=["PASSED"])

    def open(self):
        self.set_limit(0)
        self._regsvr32()

    def close(self):
        self._regsvr32("/u")

    def _regsvr32(self, *flags):
        dll = "Z:" + self.built().replace("/", "\\")
        subprocess.run([WINE_RUN, "regsvr32", "/s", *flags, dll], env=self.env, capture_output=True, check=not flags,
                       timeout=3 * START_TIMEOUT)

    def set_limit(self, limit):
        """How many scale changes the double lets through in all, from now on (None: no end)."""
        self.write("limit", "" if limit is None else str(limit))

    def stats(self):
        """What the double has counted: the questions ("calls"), those asked while a scale change
        was handled ("nested"), the "scale_changes" let through, the "dpi" of the last and the
        (width, height) it suggested ("size")."""
        stats = read_stats(self.folder) or {"calls": "0", "nested": "0", "scale_changes": "0", "dpi": "0", "size": "0x0"}
        return {k: tuple(map(int, v.split("x"))) if k == "size" else int(v) for k, v in stats.items()}
