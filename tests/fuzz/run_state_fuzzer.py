#!/usr/bin/env python3
"""Writes a seed corpus of saved states, valid and broken, and runs the state fuzzer over it for a
bounded time. The parameters' IDs, ranges and defaults come from the parameter table, printed by
`state_codec table`. Usage: run_state_fuzzer.py FUZZER STATE_CODEC WORKDIR SECONDS"""

import json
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


def seeds(table):
    ids = [p["id"] for p in table]
    defaults = [(p["id"], p["default"]) for p in table]
    # Valid values other than the defaults (each range's end, or its start), values far outside
    # each range, and values that are no numbers.
    changed = [(p["id"], p["end"] if p["default"] != p["end"] else p["start"]) for p in table]
    out_of_range = [(p["id"], p["start"] - 1000 * (p["end"] - p["start"]) if i % 2 else p["end"] + 1e4)
                    for i, p in enumerate(table)]
    not_numbers = list(zip(ids, ["abc", "nan", "inf", "-inf", "1e999", "", "0x1p3"]))
    return {
        "valid": wrap(params(defaults)),
        "valid-changed": wrap(params(changed)),
        "truncated": wrap(params(defaults))[:60],
        "length-too-long": struct.pack("<II", MAGIC, 1 << 30) + params(defaults).encode(),
        "wrong-root": wrap(params(defaults, root="SOMETHING_ELSE")),
        "wrong-tag": wrap(params(defaults, tag="VALUE")),
        "unknown-ids": wrap(params([(i + "x", 1) for i in ids] + [("", 2), (ids[0], changed[0][1])])),
        "out-of-range": wrap(params(out_of_range)),
        "huge-values": wrap(params([(i, 1e30 if n % 2 else -1e30) for n, i in enumerate(ids)])),
        "non-numeric": wrap(params(not_numbers)),
        "not-xml": wrap("this is not xml <<<"),
        "empty": b"",
        "huge": wrap(params(defaults + [(f"x{i}", i) for i in range(8000)])),
    }


def main():
    fuzzer, state_codec, work, seconds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    table = json.loads(subprocess.run([state_codec, "table"], capture_output=True, text=True, check=True, timeout=60).stdout)
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(corpus)
    corpus_seeds = seeds(table)
    for name, data in corpus_seeds.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)

    # The seeds must all load and pass on their own first.
    seed_files = [os.path.join(corpus, n) for n in sorted(corpus_seeds)]
    r = subprocess.run([fuzzer, *seed_files], cwd=work)
    if r.returncode != 0:
        print("a seed failed")
        return 1

    r = subprocess.run([fuzzer, corpus, f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048",
                        "-max_len=300000", "-print_final_stats=1"], cwd=work)
    print("fuzzing found nothing" if r.returncode == 0 else "fuzzing found a failing input (see the crash- file above)")
    return r.returncode


if __name__ == "__main__":
    sys.exit(main())
