"""The LV2 and VST3 builds in real hosts: lilv's lv2info, the jalv host on a JACK server, and a
test host on JUCE's own plug-in hosting code (tests/hosts). The Windows build's VST3 runs in that
host's Windows build under Wine (test_vst3_in_a_host, with ORVANE_WINE_RUN set)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (START_TIMEOUT, Session, about, native_path, only_on, parameters, platform, program, session_environment, start_xvfb,
                     stop_processes, tool, wait_for)

# A value other than the default for each parameter, as a host's user would set it.
CHOSEN = {"a4": "432.5", "gate": "-47", "strict": "0.83", "sens": "13", "window": "7.5", "drive": "true strobe (Hz)"}


def expected():
    """name -> (default, minimum, maximum), as hosts should show them."""
    return {p["name"]: (p["default"], p["start"], p["end"]) for p in parameters().values()}


def lv2_bundle():
    return os.path.dirname(os.path.realpath(os.environ["ORVANE_LV2_BINARY"]))


def vst3_bundle():
    # Orvane.vst3/Contents/x86_64-linux/Orvane.so
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(os.environ["ORVANE_VST3_BINARY"]))))


def lv2_env(base=None):
    return dict(os.environ if base is None else base, LV2_PATH=os.path.dirname(lv2_bundle()))


def number(text):
    return float(re.match(r"\s*(-?[0-9.]+)", text).group(1))


LV2 = "LV2 is the Linux build's plug-in format"


class Plugins(unittest.TestCase):
    @only_on("linux", LV2)
    def test_lv2_metadata_lists_ports_and_parameters(self):
        r = subprocess.run(["lv2info", about()["lv2_uri"]], env=lv2_env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        info = r.stdout
        self.assertIn(f"Name:              {about()['name']}", info)
        self.assertIn(f"Author:            {about()['manufacturer']}", info)
        for symbol in ("audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2"):
            self.assertIn(f"Symbol:      {symbol}", info)
        self.assertEqual(info.count("#AudioPort"), 4)
        self.assertNotIn("MidiEvent", info)

        # The parameters, as the bundle's data declares them to hosts.
        ttl = open(os.path.join(lv2_bundle(), "dsp.ttl")).read()
        found = {}
        for block in re.findall(r"a lv2:Parameter ;(.*?)\s\.\s", ttl, re.S):
            label = re.search(r'rdfs:label "([^"]+)"', block).group(1)
            values = [float(re.search(rf"lv2:{k} (\S+)", block).group(1)) for k in ("default", "minimum", "maximum")]
            found[label] = tuple(values)
        self.assertEqual(set(found), set(expected()))
        for name, values in expected().items():
            for got, want in zip(found[name], values):
                self.assertAlmostEqual(got, want, places=5, msg=name)

    @only_on("linux", LV2)
    def test_lv2_in_jalv_passes_audio_through_sample_for_sample(self):
        with Session() as s:
            jalv = subprocess.Popen(["jalv", "-n", "orvane_lv2", about()["lv2_uri"]], env=lv2_env(s.env),
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            s.processes.append(jalv)
            wait_for(lambda: "orvane_lv2:audio_out_2" in s.jack_ports(), START_TIMEOUT, "jalv's ports")
            result = s.tone(left=440.0, right=660.0, amp=0.5, seconds=1.0,
                            ports=(["orvane_lv2:audio_in_1", "orvane_lv2:audio_in_2"], ["orvane_lv2:audio_out_1", "orvane_lv2:audio_out_2"]))
            self.assertEqual(result["max_difference"], [0, 0], result)
            self.assertAlmostEqual(result["frequency"][0], 440.0, delta=0.05)
            self.assertAlmostEqual(result["frequency"][1], 660.0, delta=0.05)
            self.assertIsNone(jalv.poll(), "jalv must still run")

    def check_in_juce_host(self, kind, where, env=None):
        table = parameters()
        self.assertEqual(set(CHOSEN), set(table))
        chosen = {table[i]["name"]: text for i, text in CHOSEN.items()}
        pairs = [item for pair in chosen.items() for item in pair]
        r = subprocess.run([*program("ORVANE_PLUGIN_HOST"), kind, where, *pairs], env=env or os.environ,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        report = json.loads(r.stdout)

        self.assertEqual(report["name"], about()["name"])
        self.assertEqual(report["manufacturer"], about()["manufacturer"])
        self.assertEqual(report["inputs"], 2)
        self.assertEqual(report["outputs"], 2)
        self.assertFalse(report["instrument"])
        self.assertFalse(report["accepts_midi"])
        self.assertEqual(report["latency"], 0)
        self.assertEqual(report["tail"], 0)
        self.assertTrue(report["has_editor"])
        self.assertEqual(report["samples_changed"], 0, "the audio must pass through unchanged")

        shown = {p["name"]: p for p in report["parameters"] if "bypass" not in p["name"].lower()}
        self.assertEqual(set(shown), set(expected()))
        for p in table.values():
            name, default, low, high = p["name"], p["default"], p["start"], p["end"]
            if p["choices"]:
                self.assertEqual(shown[name]["default"], p["choices"][int(default)])
                self.assertEqual(shown[name]["minimum"], p["choices"][0])
                self.assertEqual(shown[name]["maximum"], p["choices"][-1])
                continue
            self.assertAlmostEqual(number(shown[name]["default"]), default, places=4, msg=name)
            self.assertAlmostEqual(number(shown[name]["minimum"]), low, places=4, msg=name)
            self.assertAlmostEqual(number(shown[name]["maximum"]), high, places=4, msg=name)

        # A state saved by the host and restored into a fresh instance gives back every value.
        self.assertGreater(report["state_bytes"], 0)
        for i, text in CHOSEN.items():
            name = table[i]["name"]
            got = report["restored"][name]
            if table[i]["choices"]:
                self.assertEqual(got, text)
            else:
                self.assertAlmostEqual(number(got), float(text), places=3, msg=f"{name}: {got}")
        return report

    def test_vst3_in_a_host(self):
        # On Windows JUCE's host loads the binary inside the bundle, not the bundle.
        where = native_path(os.path.realpath(os.environ["ORVANE_VST3_BINARY"])) if platform() == "windows" else vst3_bundle()
        report = self.check_in_juce_host("vst3", where)
        self.assertEqual(report["version"], about()["version"])

    @only_on("linux", "the Windows build's runs as Windows.Vst3EditorKeepsItsSizeAt*Percent (tests/windows)")
    def test_vst3_editor_keeps_its_size_at_fractional_scales(self):
        """The VST3's editor embedded in a host's X11 window at 125 and 175 %, where its size is
        not a whole number of pixels, and at 150 %, where it is, opened five times each: the host
        hands its size back and forth, then, the editor still open, changes the scale to 100 % and
        back three times, handing the size back and forth after each change, as when its window
        moves to another screen and back (plugin_host editor-size). At the scale the editor must
        keep the size it had first, its own size times the scale; at 100 %, its own size."""
        processes = []
        with tempfile.TemporaryDirectory() as home:
            try:
                env = dict(session_environment(home), DISPLAY=start_xvfb(processes))
                for scale in ("1.25", "1.50", "1.75"):
                    with self.subTest(scale=scale):
                        r = subprocess.run([*program("ORVANE_PLUGIN_HOST"), "editor-size", os.path.realpath(os.environ["ORVANE_VST3_BINARY"]),
                                            scale, "5"], env=env, capture_output=True, text=True, timeout=300)
                        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
            finally:
                stop_processes(processes)

    @only_on("linux", "speech through speech-dispatcher is the Linux build's")
    @unittest.skipUnless(shutil.which("dbus-daemon"), "needs dbus-daemon")
    def test_vst3_editor_with_speech_off_and_no_screen_reader_leaves_the_host_free_to_unload_it(self):
        """The VST3's editor open in a host while the plug-in hears a steady A4 (its reading changes,
        which is said where speech is heard), then closed and the module unloaded (plugin_host
        editor-unload). With speech off and no screen reader (no session bus; then a bus whose
        screen-reader flag is off), no speech worker runs and the module goes. With the flag on,
        the same playing starts the one worker, which keeps the module loaded: proof that the
        reading did reach the speech."""
        binary = os.path.realpath(os.environ["ORVANE_VST3_BINARY"])
        processes = []
        with tempfile.TemporaryDirectory() as home:
            try:
                env = dict(session_environment(home), DISPLAY=start_xvfb(processes),
                           SPEECHD_ADDRESS="unix_socket:" + os.path.join(home, "no-speech-server"))

                def unload(run_env, *how):
                    r = subprocess.run([*program("ORVANE_PLUGIN_HOST"), "editor-unload", binary, *how], env=run_env,
                                       capture_output=True, text=True, timeout=300)
                    self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
                    return json.loads(r.stdout)

                self.assertEqual(unload(env, "3", "for"), {"still_loaded": False, "speech_workers": 0}, "no session bus")

                bus = os.path.join(home, "run", "bus")
                processes.append(subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"],
                                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                wait_for(lambda: os.path.exists(bus), START_TIMEOUT, "the session bus")
                env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
                for flag, expected in (("off", {"still_loaded": False, "speech_workers": 0}), ("on", {"still_loaded": True, "speech_workers": 1})):
                    with self.subTest(screen_reader=flag):
                        log = os.path.join(home, f"a11y_{flag}.log")
                        with open(log, "w") as out:
                            status = subprocess.Popen([tool("ORVANE_A11Y_STATUS"), flag], env=env, stdout=out, stderr=subprocess.STDOUT)
                        processes.append(status)
                        wait_for(lambda: "ready" in open(log).read(), START_TIMEOUT, "the screen-reader flag on the bus")
                        started = time.monotonic()
                        report = unload(env, "30", "until-speech") if flag == "on" else unload(env, "3", "for")
                        print(f"screen reader {flag}: {report} after {time.monotonic() - started:.1f} s")
                        self.assertIn("read ScreenReaderEnabled", open(log).read(), "the plug-in did not read the flag")
                        self.assertEqual(report, expected)
                        status.terminate()
                        status.wait(timeout=10)
                        processes.remove(status)
            finally:
                stop_processes(processes)

    @only_on("linux", LV2)
    def test_lv2_in_a_host(self):
        self.check_in_juce_host("lv2", about()["lv2_uri"], env=lv2_env())


if __name__ == "__main__":
    unittest.main()
