"""Runs the built standalone app for real: a JACK server with the dummy driver, an X server
(Xvfb) and a throwaway home folder, all started here and stopped by process id afterwards,
also when a test fails.

The same tests run the Linux build's app, or the Windows build's Orvane.exe under Wine: CTest
names the Wine wrapper and the build's Wine prefix (ORVANE_WINE_RUN, ORVANE_WINEPREFIX) for the
Windows build, and `Session` and `program()` run the programs accordingly.

One job per module:
    environment  which build is under test, its programs, the environment of a session
    deadlines    waiting for conditions, and for how long
    codec        the build's facts and saved states, from its state_codec
    servers      Xvfb, JACK, and a desktop's sound stack (PipeWire)
    wine         Wine's paths, and a session's Wine prefix: its registry, programs and their cost
    doubles      the doubles of Windows DLLs a session's app runs on under Wine, one object each
    audio_double the audio-endpoint double: Windows' audio endpoints under Wine
    settings     the app's settings file
    xwindows     the X display's windows (xdotool)
    tones        tones played into the app
    facts        what the editor and its notification strip look like, from the build's state_codec
    screen       screenshots: the editor found in them, pixels and colours
    text         text recognition
    session      `Session`: all of the above for one test, and what a user does with the app

Everything here waits for conditions, with deadlines long enough for a busy two-core machine."""

from .audio_double import BUILTIN_IN, BUILTIN_OUT, ENDPOINTS, INTERFACE, USB_IN, USB_OUT, DoubleTone, EndpointDouble
from .codec import about, codec_report, decode_state, editor_size, encode_raw_state, parameters
from .deadlines import DISPLAY_TIMEOUT, START_TIMEOUT, wait_for
from .doubles import DisplayDouble, Double, UiaDouble, VirtualDesktopDouble, read_stats, write_control
from .environment import (ALSA_CONFIG, DESKTOP_ALSA_CONFIG, DESKTOP_ALSA_FILES, KEPT_VARIABLES, UNDER_WINE, WINE_ALSA_CONFIG, WINE_RUN,
                          only_on, platform, program, session_environment, tool)
from .facts import area, band, colour, look, meter_inside, no_audio_prefix, notice, strip
from .screen import NoEditorFound, Screenshot, note_colour_counts, shows_no_note
from .servers import jack_ports, start_xvfb, stop_processes
from .session import Session, assert_starts_and_tunes_against, open_session
from .text import READOUT_SCALE, reading, readout, reads_tone, recognise
from .tones import DesktopPhrase, DesktopTone, Tone, plucked_phrase
from .wine import WinePrefix, native_path, wait_for_wine
from .xwindows import find_window, window_size
