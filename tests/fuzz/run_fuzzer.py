#!/usr/bin/env python3
"""Runs a fuzz target over the inputs kept in the repository, then fuzzes for a bounded time.

Kept under tests/fuzz, for each target NAME:
    seeds/NAME        hand-made inputs, valid and broken (a small file of each format)
    corpus/NAME       what fuzzing grew, merged: only inputs that reach code the others do not
    regressions/NAME  every input that ever failed, kept for good
    findings/NAME     inputs that still fail, not replayed until their fault is fixed

    run_fuzzer.py FUZZER FUZZDIR NAME WORKDIR SECONDS [RUNS]
        Every kept input must pass on its own first. Then the fuzzer grows a copy of the corpus
        in WORKDIR/corpus from all of them for SECONDS, or until it has tried RUNS inputs. A failing input is left in WORKDIR as
        crash-*, oom-*, timeout-* or leak-*: fix the fault, then add it to regressions/NAME.

        The mutations follow a fixed seed (ORVANE_FUZZ_SEED, default 1), so with RUNS given, runs
        of the test suite on any machine try much the same inputs (the order of equally long
        files and JUCE's threads still vary them a little; a slow machine stops at
        SECONDS, having tried fewer). To search further, give another seed and more time, then
        fold what was found back with --merge.

    run_fuzzer.py --merge FUZZER FUZZDIR NAME WORKDIR
        Replaces corpus/NAME with the inputs of corpus/NAME and WORKDIR/corpus that add coverage
        (libFuzzer's -merge=1), so that the corpus stays small."""

import glob
import os
import shutil
import subprocess
import sys

OPTIONS = ["-timeout=10", "-rss_limit_mb=2048"]

# Leaks inside system libraries (libsndfile's codecs) are reported to their makers, not failed here.
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan-suppressions.txt")
os.environ["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS", ""), f"suppressions={SUPPRESSIONS}"]))


def kept(fuzzdir, name):
    return [os.path.join(fuzzdir, k, name) for k in ("seeds", "corpus", "regressions")]


def run(fuzzer, fuzzdir, name, work, seconds, runs=None):
    fuzzer, fuzzdir, work = (os.path.abspath(p) for p in (fuzzer, fuzzdir, work))
    seeds, corpus, regressions = kept(fuzzdir, name)
    grown = os.path.join(work, "corpus")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(grown)
    for f in glob.glob(os.path.join(corpus, "*")):
        shutil.copy(f, grown)

    inputs = sorted(f for d in (seeds, corpus, regressions) for f in glob.glob(os.path.join(d, "*")))
    r = subprocess.run([fuzzer, *OPTIONS, *inputs], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        print(r.stderr[-20000:])
        print("an input kept in the repository fails")
        return 1
    print(f"{len(inputs)} kept inputs pass")

    seed = int(os.environ.get("ORVANE_FUZZ_SEED", "1"))
    r = subprocess.run([fuzzer, grown, seeds, regressions, *OPTIONS, f"-seed={seed}", f"-max_total_time={seconds}",
                        *([f"-runs={runs}"] if runs else []), "-print_final_stats=1"], cwd=work)
    print("fuzzing found nothing" if r.returncode == 0 else "fuzzing found a failing input (see the crash- file above)")
    return r.returncode


def merge(fuzzer, fuzzdir, name, work):
    fuzzer, fuzzdir, work = (os.path.abspath(p) for p in (fuzzer, fuzzdir, work))
    corpus = os.path.join(fuzzdir, "corpus", name)
    merged = os.path.join(work, "merged")
    shutil.rmtree(merged, ignore_errors=True)
    os.makedirs(merged)
    os.makedirs(corpus, exist_ok=True)
    subprocess.run([fuzzer, "-merge=1", *OPTIONS, merged, corpus, os.path.join(work, "corpus")], cwd=work, check=True)
    for f in glob.glob(os.path.join(corpus, "*")):
        os.remove(f)
    for f in glob.glob(os.path.join(merged, "*")):
        shutil.copy(f, corpus)
    print(f"{len(os.listdir(corpus))} inputs in {corpus}")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--merge":
        sys.exit(merge(*sys.argv[2:6]))
    sys.exit(run(*sys.argv[1:5], *(int(a) for a in sys.argv[5:7])))
