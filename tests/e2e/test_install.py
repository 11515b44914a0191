"""Installing Orvane: `cmake --install` into a prefix, and the .deb into a fresh Debian root where
the installed app then starts under Xvfb with a JACK dummy server."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import START_TIMEOUT, only_on, session_environment, wait_for

BUILD = os.environ.get("ORVANE_BUILD_DIR", "")


def run(args, **kwargs):
    r = subprocess.run(args, capture_output=True, text=True, timeout=kwargs.pop("timeout", 600), **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed:\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    return r.stdout


def debian_mirror():
    """The Debian mirror this machine's apt uses."""
    for path in glob.glob("/etc/apt/sources.list.d/*.sources"):
        text = open(path).read()
        for stanza in text.split("\n\n"):
            if re.search(r"^Suites:.*\bbookworm\b", stanza, re.M) and "security" not in stanza:
                match = re.search(r"^URIs:\s*(\S+)", stanza, re.M)
                if match:
                    return match.group(1)
    for path in ["/etc/apt/sources.list"] + glob.glob("/etc/apt/sources.list.d/*.list"):
        if os.path.exists(path):
            for line in open(path):
                match = re.match(r"\s*deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+bookworm\s", line)
                if match:
                    return match.group(1)
    raise unittest.SkipTest("no Debian bookworm mirror in this machine's apt sources")


@only_on("linux", "the Linux build's installation and .deb; the Windows installer has tests of its own")
class Install(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="orvane-install-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def test_install_puts_each_format_in_its_place(self):
        system = os.path.join(self.work, "usr-local")
        run(["cmake", "--install", BUILD, "--prefix", system], env=dict(os.environ, HOME=os.path.join(self.work, "root-home")))
        for path in ("bin/Orvane", "share/applications/orvane.desktop", "share/icons/hicolor/scalable/apps/orvane.svg",
                     "lib/lv2/Orvane.lv2/manifest.ttl", "lib/lv2/Orvane.lv2/dsp.ttl", "lib/lv2/Orvane.lv2/libOrvane.so",
                     "lib/vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so"):
            self.assertTrue(os.path.exists(os.path.join(system, path)), path)
        self.assertTrue(os.access(os.path.join(system, "bin/Orvane"), os.X_OK))
        desktop = open(os.path.join(system, "share/applications/orvane.desktop")).read()
        self.assertIn("Exec=Orvane", desktop)
        self.assertIn("Icon=orvane", desktop)

        # For one user: the plug-in folders set where hosts look for a user's own, the rest into a
        # prefix in the home folder. The build's own settings are put back afterwards.
        home = os.path.join(self.work, "home")
        self.addCleanup(run, ["cmake", BUILD, "-UORVANE_LV2_INSTALL_DIR", "-UORVANE_VST3_INSTALL_DIR"])
        run(["cmake", BUILD, f"-DORVANE_LV2_INSTALL_DIR={home}/.lv2", f"-DORVANE_VST3_INSTALL_DIR={home}/.vst3"])
        run(["cmake", "--install", BUILD, "--prefix", os.path.join(home, ".local")], env=dict(os.environ, HOME=home))
        self.assertTrue(os.path.exists(os.path.join(home, ".local/bin/Orvane")))
        self.assertTrue(os.path.exists(os.path.join(home, ".lv2/Orvane.lv2/manifest.ttl")))
        self.assertTrue(os.path.exists(os.path.join(home, ".vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so")))
        self.assertFalse(os.path.exists(os.path.join(home, ".local/lib/lv2")))

    def test_deb_installs_into_a_fresh_debian_root_and_runs(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("making a Debian root needs root")

        out = os.path.join(self.work, "package")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        deb = glob.glob(os.path.join(out, "*.deb"))[0]
        contents = run(["dpkg-deb", "-c", deb])
        for path in ("./usr/bin/Orvane", "./usr/lib/lv2/Orvane.lv2/libOrvane.so",
                     "./usr/lib/vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so", "./usr/share/applications/orvane.desktop"):
            self.assertIn(path, contents)

        root = os.path.join(self.work, "root")
        run(["debootstrap", "--variant=minbase", "bookworm", root, debian_mirror()])
        shutil.copy(deb, os.path.join(root, "tmp", "orvane.deb"))

        # apt resolves every dependency from Debian's own repositories, or the install fails.
        subprocess.run(["chroot", root, "debconf-set-selections"], input="jackd2 jackd/tweak_rt_limits boolean false\n",
                       text=True, check=True, timeout=60)
        run(["chroot", root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "--no-install-recommends",
             "/tmp/orvane.deb", "jackd2", "xvfb", "x11-utils", "libjack-jackd2-0"])

        # The same controlled environment as every session's, with its home inside the root.
        home = os.path.join(root, "tmp", "home")
        os.makedirs(home, exist_ok=True)
        env = dict(session_environment(home, visible_home="/tmp/home"), JACK_DEFAULT_SERVER="fresh", DISPLAY=":91")
        processes = []
        try:
            def start(args, log):
                p = subprocess.Popen(["chroot", root, *args], env=env, stdout=open(os.path.join(self.work, log), "w"),
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                processes.append(p)
                return p

            def in_root(*args):
                return subprocess.run(["chroot", root, *args], env=env, capture_output=True, text=True, timeout=START_TIMEOUT).stdout

            start(["jackd", "--no-realtime", "-n", "fresh", "-d", "dummy", "-r", "48000", "-p", "512"], "jackd.log")
            wait_for(lambda: "system:capture_1" in in_root("jack_lsp"), START_TIMEOUT, "the JACK server in the fresh root")
            start(["Xvfb", ":91", "-noreset", "-nolisten", "tcp"], "xvfb.log")
            wait_for(lambda: "root window" in in_root("xwininfo", "-root"), START_TIMEOUT, "Xvfb in the fresh root")

            app = start(["/usr/bin/Orvane"], "app.log")
            wait_for(lambda: "Orvane:out_2" in in_root("jack_lsp"), START_TIMEOUT, "the installed app's JACK ports")
            wait_for(lambda: '"Orvane"' in in_root("xwininfo", "-root", "-tree"), START_TIMEOUT, "the installed app's window")
            self.assertIsNone(app.poll())
        finally:
            for p in reversed(processes):
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(timeout=START_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()


if __name__ == "__main__":
    unittest.main()
