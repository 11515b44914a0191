"""Helpers for the Windows build's programs under Wine: paths as they see them, and a session's Wine
prefix (its registry, its programs, their cost)."""

import contextlib
import os
import shutil
import subprocess

from .deadlines import START_TIMEOUT
from .environment import WINE_RUN, tool


def native_path(path):
    """A path as the programs under test name it: a Windows path (Z:\\...) under Wine."""
    if not WINE_RUN:
        return path
    return subprocess.run([WINE_RUN, "winepath", "-w", path], capture_output=True, text=True, check=True, timeout=120).stdout.strip()


def wait_for_wine(prefix):
    """Waits until every Windows program in the Wine prefix has ended and its server has gone."""
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), timeout=120)


class WinePrefix:
    """The build's Wine prefix as a session uses it (`s.wine`): with the session's environment."""

    DESKTOP_KEY = "HKCU\\Control Panel\\Desktop"

    def __init__(self, path, env):
        self.path, self.env = path, env

    def reg(self, *args, check=True):
        """Runs Wine's `reg` with `args` (add, delete, ...) in the prefix."""
        subprocess.run([WINE_RUN, "reg", *args], env=self.env, capture_output=True, check=check, timeout=3 * START_TIMEOUT)

    def set_desktop(self, name, value):
        """Sets a value of the desktop's settings, as Windows' display settings do; None removes it."""
        if value is None:
            self.reg("delete", self.DESKTOP_KEY, "/v", name, "/f", check=False)
        else:
            self.reg("add", self.DESKTOP_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")

    def beside(self, name, folder, dlls):
        """The command that runs the Windows program named by the variable `name` from `folder`,
        beside copies of the DLLs at the paths `dlls`: Wine loads a native DLL only from the
        program's folder."""
        os.makedirs(folder, exist_ok=True)
        for source in (tool(name), *dlls):
            target = os.path.join(folder, os.path.basename(source))
            if os.path.exists(target):  # a second start in the session
                continue
            try:
                os.link(source, target)
            except OSError:
                shutil.copy(source, target)
        return [WINE_RUN, os.path.join(folder, os.path.basename(tool(name)))]

    @contextlib.contextmanager
    def heap_checking(self):
        """For the `with` block, the app started in it runs with Wine's heap checks, as Windows'
        gflags sets them (FLG_HEAP_ENABLE_TAIL_CHECK, FLG_HEAP_ENABLE_FREE_CHECK): a freed block
        is filled with a pattern and kept from reuse for a while, so that a use after free reads
        the pattern rather than the next object allocated there, and fails."""
        key = ("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\"
               + os.path.basename(tool("ORVANE_APP")))
        try:
            self.reg("add", key, "/v", "GlobalFlag", "/t", "REG_DWORD", "/d", "0x30", "/f")
            yield
        finally:
            self.reg("delete", key, "/f", check=False)

    def cpu_seconds(self):
        """CPU time used so far by the programs of the prefix, its server included: what the app
        costs under Wine (the cases run one at a time)."""
        total = 0.0
        mark = f"WINEPREFIX={self.path}".encode()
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
