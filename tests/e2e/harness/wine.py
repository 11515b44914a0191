"""Helpers for the Windows build's programs under Wine: paths as they see them, the Wine prefix's
registry and programs, and the doubles of Windows' display and virtual-desktop manager."""

import contextlib
import os
import shutil
import subprocess

from .deadlines import START_TIMEOUT
from .doubles import read_stats, write_control
from .environment import WINE_RUN, tool


def native_path(path):
    """A path as the programs under test name it: a Windows path (Z:\\...) under Wine."""
    if not WINE_RUN:
        return path
    return subprocess.run([WINE_RUN, "winepath", "-w", path], capture_output=True, text=True, check=True, timeout=120).stdout.strip()


def wait_for_wine(prefix):
    """Waits until every Windows program in the Wine prefix has ended and its server has gone."""
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), timeout=120)


class WineSession:
    """What a `Session` does under Wine: the registry of its prefix and the doubles it runs."""

    def _wine_reg(self, *args):
        """Changes the desktop's settings in the Wine prefix, as Windows' display settings do."""
        subprocess.run([WINE_RUN, "reg", args[0], "HKCU\\Control Panel\\Desktop", *args[1:], "/f"],
                       env=self.env, capture_output=True, check=args[0] == "add", timeout=3 * START_TIMEOUT)

    # -- the display, under Wine -------------------------------------------------------------------
    def _beside_doubles(self, name, doubles):
        """The command that runs the Windows program named by `name` from a folder of the session's
        own, beside the doubles named by the variables `doubles` (ORVANE_DXGI_DOUBLE,
        ORVANE_AUDIO_DOUBLE_DLL): Wine loads a native DLL only from the program's folder."""
        folder = os.path.join(self.home, "bin")
        os.makedirs(folder, exist_ok=True)
        for source in (tool(name), *map(tool, doubles)):
            target = os.path.join(folder, os.path.basename(source))
            if os.path.exists(target):  # a second start in the session
                continue
            try:
                os.link(source, target)
            except OSError:
                shutil.copy(source, target)
        return [WINE_RUN, os.path.join(folder, os.path.basename(tool(name)))]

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
        dll = "Z:" + tool("ORVANE_VIRTUAL_DESKTOP_DOUBLE_DLL").replace("/", "\\")
        reg = [WINE_RUN, "reg"]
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
               + os.path.basename(tool("ORVANE_APP")))
        reg = [WINE_RUN, "reg"]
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
