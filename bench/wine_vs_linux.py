#!/usr/bin/env python3
"""The detector's time per voiced hop at 48 kHz, for each difference kernel, from the Linux build's
benchmark and from the Windows build's run under Wine on the same machine, taking turns, and the
ratios between them. Wine runs the Windows code natively, so what differs is the compilers' code.

    python3 bench/wine_vs_linux.py [BUILD_DIR] [WINDOWS_BUILD_DIR] [ROUNDS]

(defaults build, build-windows and 3 rounds). Run it on a machine that is otherwise idle."""

import json
import os
import statistics
import subprocess
import sys
import tempfile

HOPS = "^VoicedHop/48000/"
KERNELS = ["plain", "sse2", "avx2", "avx512"]


def times(command):
    with tempfile.TemporaryDirectory() as folder:
        # A file name relative to the working folder reads the same to Linux and Windows programs.
        subprocess.run([*command, f"--benchmark_filter={HOPS}", "--benchmark_out=times.json", "--benchmark_out_format=json",
                        "--benchmark_min_time=1", "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                       cwd=folder, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(folder, "times.json")) as f:
            report = json.load(f)
    result = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median" and not b.get("error_occurred"):
            result[b["run_name"].rsplit("/", 1)[1]] = b["real_time"]  # microseconds
    return result


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    windows = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build-windows")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    linux_command = [os.path.abspath(os.path.join(build, "bench", "orvane_bench"))]
    wine_command = [os.path.abspath(os.path.join(windows, "wine-run.sh")), os.path.abspath(os.path.join(windows, "bench", "orvane_bench.exe"))]

    linux, wine = {}, {}
    for _ in range(rounds):
        for command, into in ((linux_command, linux), (wine_command, wine)):
            for kernel, us in times(command).items():
                into.setdefault(kernel, []).append(us)

    print("Time per voiced hop at 48 kHz, median of %d rounds (us)" % rounds)
    print("%-8s %10s %10s %12s %14s %14s" % ("kernel", "Linux", "Wine", "Wine/Linux", "Linux vs plain", "Wine vs plain"))
    lp, wp = statistics.median(linux["plain"]), statistics.median(wine["plain"])
    for kernel in KERNELS:
        if kernel not in linux or kernel not in wine:
            continue
        l, w = statistics.median(linux[kernel]), statistics.median(wine[kernel])
        print("%-8s %10.1f %10.1f %12.2f %14s %14s" % (kernel, l, w, w / l, "1/%.2f" % (lp / l), "1/%.2f" % (wp / w)))


if __name__ == "__main__":
    main()
