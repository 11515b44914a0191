"""The Windows packages: the zip's files, and the installer run silently under Wine. It puts
Orvane.exe, the licence and the uninstaller under Program Files\\Orvane, a Start-menu entry, and
the VST3 bundle under Common Files\\VST3; the installed app starts; the uninstaller removes them.

Environment (set by CTest): ORVANE_WINE_RUN (the Wine wrapper), ORVANE_WINEPREFIX, ORVANE_PACKAGES
(the folder cpack wrote the installer and zip to)."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import about, editor_size, find_window, start_xvfb, stop_processes, wait_for, wait_for_wine  # noqa: E402

VST3_BINARY = "Orvane.vst3/Contents/x86_64-win/Orvane.vst3"


class Installer(unittest.TestCase):
    def setUp(self):
        self.wine_run = os.environ["ORVANE_WINE_RUN"]
        self.prefix = os.environ["ORVANE_WINEPREFIX"]
        self.packages = os.environ["ORVANE_PACKAGES"]
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.processes = []

    def tearDown(self):
        stop_processes(self.processes)
        self.wine_wait()

    def wine_wait(self):
        """Waits until every Windows process of the prefix has ended."""
        wait_for_wine(self.prefix)

    def wine(self, *args, timeout=120):
        result = subprocess.run([self.wine_run, *args], capture_output=True, text=True, timeout=timeout)
        self.wine_wait()
        return result

    def package(self, suffix):
        name = f"{about()['name']}-{about()['version']}-win64{suffix}"
        found = glob.glob(os.path.join(self.packages, name))
        self.assertEqual(len(found), 1, f"no {name} in {self.packages}")
        return found[0]

    def test_zip_holds_the_installed_files(self):
        with zipfile.ZipFile(self.package(".zip")) as z:
            names = {n.split("/", 1)[1] for n in z.namelist() if "/" in n}
        for expected in ["Orvane.exe", "LICENSE.txt", f"VST3/{VST3_BINARY}"]:
            self.assertIn(expected, names)

    def test_installer_installs_starts_and_uninstalls(self):
        installer = self.package(".exe")
        program = os.path.join(self.drive_c, "Program Files", "Orvane")
        vst3 = os.path.join(self.drive_c, "Program Files", "Common Files", "VST3", "Orvane.vst3")
        start_menu = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Orvane")
        shutil.rmtree(program, ignore_errors=True)
        shutil.rmtree(vst3, ignore_errors=True)

        result = self.wine(installer, "/S")
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        for path in [os.path.join(program, "Orvane.exe"), os.path.join(program, "LICENSE.txt"),
                     os.path.join(program, "Uninstall.exe"), os.path.join(start_menu, "Orvane.lnk"),
                     os.path.join(vst3, "Contents", "x86_64-win", "Orvane.vst3")]:
            self.assertTrue(os.path.isfile(path), f"{path} not installed")
        self.assertFalse(os.path.exists(os.path.join(program, "VST3")), "VST3 bundle left in Program Files")

        self.start_installed_app(os.path.join(program, "Orvane.exe"))

        result = self.wine(os.path.join(program, "Uninstall.exe"), "/S")
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        wait_for(lambda: not os.path.exists(os.path.join(program, "Orvane.exe")), 60, "the uninstaller")
        for path in [program, vst3, start_menu]:
            self.assertFalse(os.path.exists(path), f"{path} left after uninstalling")

    def start_installed_app(self, exe):
        """The installed app opens its window on an X display of its own, then quits on SIGTERM."""
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = dict(os.environ, DISPLAY=start_xvfb(self.processes), HOME=home)
        app = subprocess.Popen([self.wine_run, exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(app)

        def main_window():
            return find_window(env, "^Orvane$", *editor_size())

        wait_for(main_window, 90, "the installed app's window")
        self.assertIsNone(app.poll())
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=30)
        self.wine_wait()


if __name__ == "__main__":
    unittest.main()
