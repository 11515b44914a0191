#!/usr/bin/env python3
"""The whole app's CPU use as a user runs it: a 440 Hz tone plays into the standalone app through
a JACK dummy server at 48 kHz while its window is open under Xvfb; prints the app's CPU time
over the run as a percentage of one core.

    python3 bench/app_cpu.py [--app PATH] [--seconds 20]

Uses the end-to-end test harness and the helper tools of a build (default: build/)."""

import argparse
import os
import sys
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))

from harness import Session  # noqa: E402


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--app", help="the standalone app (default: the build's)")
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()

    tools = os.path.join(args.build, "tests")
    os.environ.setdefault("ORVANE_APP", args.app or os.path.join(args.build, "app", "Orvane_artefacts", "Release", "Standalone", "Orvane"))
    if args.app:
        os.environ["ORVANE_APP"] = args.app
    os.environ.setdefault("ORVANE_JACK_TONE", os.path.join(tools, "jack_tone"))
    os.environ.setdefault("ORVANE_X_CLOSE", os.path.join(tools, "x_close"))
    os.environ.setdefault("ORVANE_STATE_CODEC", os.path.join(tools, "state_codec"))

    with Session() as s:
        s.write_settings({"audioSetup": s.jack_device_setup(), "shouldMuteInput": "0"})
        app = s.start_app()
        player = threading.Thread(target=s.tone, kwargs=dict(left=440.0, right=440.0, amp=0.3,
                                                           settle=args.seconds + 3.0, seconds=0.05))
        player.start()
        time.sleep(2.0)  # the tone reaches the app and the display settles

        cpu0, t0 = cpu_seconds(app.pid), time.monotonic()
        time.sleep(args.seconds)
        cpu1, t1 = cpu_seconds(app.pid), time.monotonic()
        player.join()
        s.close_app()

    print(f"app CPU: {100.0 * (cpu1 - cpu0) / (t1 - t0):.2f} % of one core over {t1 - t0:.1f} s "
          f"({os.environ['ORVANE_APP']})")


if __name__ == "__main__":
    main()
