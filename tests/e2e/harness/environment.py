"""The environment policy: which build is under test (the Linux one, or the Windows one under Wine),
how its programs are found and run, and the environment everything a session starts runs in.

The paths of the programs come from the environment that CTest sets: ORVANE_APP and
ORVANE_STATE_CODEC (built for the platform under test), ORVANE_JACK_TONE and ORVANE_X_CLOSE
(built for this machine)."""

import os
import re
import unittest

# The Wine wrapper CTest names for the Windows build's programs, or None for the Linux build's:
# whether the programs under test are the Windows build's, run under Wine.
WINE_RUN = os.environ.get("ORVANE_WINE_RUN") or None
UNDER_WINE = bool(WINE_RUN)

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


def tool(name):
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
    return [WINE_RUN, tool(name)] if WINE_RUN else [tool(name)]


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
