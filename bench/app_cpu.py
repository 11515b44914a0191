#!/usr/bin/env python3
"""The whole app's CPU use as a user runs it: a 440 Hz tone plays into the standalone app through
a JACK dummy server while its window is open under Xvfb; prints the app's CPU time over the run as
a percentage of one core, split by thread, its voluntary context switches (wake-ups) per second
and its peak resident memory.

    python3 bench/app_cpu.py [--app PATH] [--seconds 20] [--rate 48000|96000]

Uses the end-to-end test harness and the helper tools of a build (default: build/). Run it with
nothing else busy on the machine, so that nothing competes for the cores."""

import argparse
import os
import sys
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))

from harness import Session  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(stat_path):
    fields = open(stat_path).read().rsplit(")", 1)[1].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / TICK


def voluntary_switches(status_path):
    for line in open(status_path):
        if line.startswith("voluntary_ctxt_switches:"):
            return int(line.split()[1])
    return 0


def thread_name(pid, tid):
    if tid == pid:
        return "message thread"
    name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
    # JACK's client threads, the audio thread among them, keep the process's name.
    return "JACK (audio)" if name == open(f"/proc/{pid}/comm").read().strip() else name


def snapshot(pid):
    """CPU seconds and voluntary context switches per thread id (threads that end in between are
    lost from the split but still count in the whole-process figure)."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            base = f"/proc/{pid}/task/{tid}"
            threads[int(tid)] = (thread_name(pid, int(tid)), cpu_seconds(base + "/stat"), voluntary_switches(base + "/status"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return cpu_seconds(f"/proc/{pid}/stat"), threads


def peak_rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--app", help="the standalone app (default: the build's)")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--rate", type=int, default=48000, choices=[48000, 96000], help="the JACK server's sample rate")
    args = parser.parse_args()

    tools = os.path.join(args.build, "tests")
    os.environ.setdefault("ORVANE_APP", args.app or os.path.join(args.build, "app", "Orvane_artefacts", "Release", "Standalone", "Orvane"))
    if args.app:
        os.environ["ORVANE_APP"] = args.app
    os.environ.setdefault("ORVANE_JACK_TONE", os.path.join(tools, "jack_tone"))
    os.environ.setdefault("ORVANE_X_CLOSE", os.path.join(tools, "x_close"))
    os.environ.setdefault("ORVANE_STATE_CODEC", os.path.join(tools, "state_codec"))

    with Session(sample_rate=args.rate) as s:
        s.seed_jack_settings()
        app = s.start_app()
        player = threading.Thread(target=s.tone, kwargs=dict(left=440.0, right=440.0, amp=0.3,
                                                           settle=args.seconds + 3.0, seconds=0.05))
        player.start()
        time.sleep(2.0)  # the tone reaches the app and the display settles

        (cpu0, threads0), t0 = snapshot(app.pid), time.monotonic()
        time.sleep(args.seconds)
        (cpu1, threads1), t1 = snapshot(app.pid), time.monotonic()
        rss = peak_rss_kib(app.pid)
        player.join()
        s.close_app()

    elapsed = t1 - t0
    print(f"app CPU: {100.0 * (cpu1 - cpu0) / elapsed:.2f} % of one core over {elapsed:.1f} s at {args.rate} Hz "
          f"({os.environ['ORVANE_APP']})")

    # Threads of the same name (e.g. JACK's) are added up.
    split = {}
    for tid, (name, cpu, switches) in threads1.items():
        if tid in threads0:
            old = threads0[tid]
            total = split.setdefault(name, [0.0, 0])
            total[0] += cpu - old[1]
            total[1] += switches - old[2]
    for name, (cpu, switches) in sorted(split.items(), key=lambda kv: -kv[1][0]):
        print(f"  {name:<20} {100.0 * cpu / elapsed:6.2f} %   {switches / elapsed:7.1f} wake-ups/s")
    print(f"peak RSS: {rss / 1024.0:.1f} MiB")


if __name__ == "__main__":
    main()
