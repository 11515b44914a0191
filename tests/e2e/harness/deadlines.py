"""Waiting for conditions, with deadlines long enough for a busy two-core machine."""

import time

from .environment import UNDER_WINE

# Deadlines, in seconds: for a program or server to come up, and for the display to follow a change
# in what it hears (a fraction of a second on an idle machine). Wine on a busy machine is slow to
# start and to draw.
START_TIMEOUT = 30
DISPLAY_TIMEOUT = 30 if UNDER_WINE else 10


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")
