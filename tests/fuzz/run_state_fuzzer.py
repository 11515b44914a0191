#!/usr/bin/env python3
"""Writes a seed corpus of saved states, valid and broken, and runs the state fuzzer over it for a
bounded time. Usage: run_state_fuzzer.py FUZZER WORKDIR SECONDS"""

import os
import shutil
import struct
import subprocess
import sys

MAGIC = 0x21324356


def wrap(xml):
    """The framework's binary form of an XML state: magic, length, UTF-8 text with a NUL."""
    text = xml.encode("utf-8") + b"\0"
    return struct.pack("<II", MAGIC, len(text)) + text


def params(values, root="PARAMS", tag="PARAM"):
    body = "".join(f'<{tag} id="{k}" value="{v}"/>' for k, v in values)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<{root}>{body}</{root}>'


DEFAULTS = [("a4", 440), ("gate", -65), ("strict", 0.7), ("sens", 6), ("window", 3), ("drive", 0)]

SEEDS = {
    "valid": wrap(params(DEFAULTS)),
    "valid-changed": wrap(params([("a4", 432.5), ("gate", -47), ("strict", 0.83), ("sens", 13), ("window", 7.5), ("drive", 1)])),
    "truncated": wrap(params(DEFAULTS))[:60],
    "length-too-long": struct.pack("<II", MAGIC, 1 << 30) + params(DEFAULTS).encode(),
    "wrong-root": wrap(params(DEFAULTS, root="SOMETHING_ELSE")),
    "wrong-tag": wrap(params(DEFAULTS, tag="VALUE")),
    "unknown-ids": wrap(params([("a5", 1), ("volume", 3), ("", 2), ("gate", -40)])),
    "out-of-range": wrap(params([("a4", 10000), ("gate", 50), ("strict", -3), ("sens", 1e30), ("window", -1e30), ("drive", 7)])),
    "non-numeric": wrap(params([("a4", "abc"), ("gate", "nan"), ("strict", "inf"), ("sens", "-inf"), ("window", "1e999"), ("drive", "")])),
    "not-xml": wrap("this is not xml <<<"),
    "empty": b"",
    "huge": wrap(params(DEFAULTS + [(f"x{i}", i) for i in range(8000)])),
}


def main():
    fuzzer, work, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(corpus)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)

    # The seeds must all load and pass on their own first.
    seeds = [os.path.join(corpus, n) for n in sorted(SEEDS)]
    r = subprocess.run([fuzzer, *seeds], cwd=work)
    if r.returncode != 0:
        print("a seed failed")
        return 1

    r = subprocess.run([fuzzer, corpus, f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048",
                        "-max_len=300000", "-print_final_stats=1"], cwd=work)
    print("fuzzing found nothing" if r.returncode == 0 else "fuzzing found a failing input (see the crash- file above)")
    return r.returncode


if __name__ == "__main__":
    sys.exit(main())
