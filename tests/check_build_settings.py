#!/usr/bin/env python3
"""Checks that every consumer of the library compiles with the JUCE settings the app uses.

Reads compile_commands.json and compares the preprocessor definitions and JUCE include paths of
the standalone wrapper's sources with those of the library's own sources, the tests, the tools
and the benchmarks. A mismatch (say, JUCE_DEBUG on one side only) silently breaks the
one-definition rule, so it fails here instead."""
import json
import os
import shlex
import sys

# Definitions that legitimately belong to one side only.
LOCAL_ONLY = ("-DJUCE_SHARED_CODE=", "-DGTEST_", "-DBENCHMARK_", "-DORVANE_ANALYZE_PATH=")


def settings(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    defs = {a for a in args if a.startswith("-D") and not a.startswith(LOCAL_ONLY)}
    includes = {a for a in args if a.startswith("-I") and "juce" in a.lower()}
    return defs, includes


def main():
    commands, root = sys.argv[1], os.path.realpath(sys.argv[2])
    entries = json.load(open(commands))

    reference = None
    groups = {}
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path.endswith("juce_audio_plugin_client_Standalone.cpp"):
            reference = (path, settings(e))
        elif path.startswith(root + os.sep):
            rel = os.path.relpath(path, root)
            top = rel.split(os.sep)[0]
            defs, includes = settings(e)
            # Sources built without JUCE's headers (small helpers that speak to JACK or X) are
            # not consumers of the library.
            # tests/hosts hosts the built plug-ins the way a DAW does, with a JUCE of its own.
            if rel.startswith(os.path.join("tests", "hosts") + os.sep):
                continue
            if top in ("processor", "editor", "tests", "tools", "bench") and includes:
                groups.setdefault(top, []).append((rel, (defs, includes)))

    if reference is None:
        print("the standalone wrapper's source is not in compile_commands.json")
        return 1
    if "tests" not in groups or "processor" not in groups:
        print("expected the library's and the tests' sources in compile_commands.json")
        return 1

    failures = 0
    ref_defs, ref_includes = reference[1]
    for top, files in sorted(groups.items()):
        for rel, (defs, includes) in files:
            if defs != ref_defs or includes != ref_includes:
                failures += 1
                print(f"{rel}: differs from the app")
                for d in sorted(ref_defs - defs):
                    print(f"  missing {d}")
                for d in sorted(defs - ref_defs):
                    print(f"  extra   {d}")
                for i in sorted(ref_includes ^ includes):
                    print(f"  include {i}")

    checked = sum(len(f) for f in groups.values())
    print(f"{checked} sources checked against the app's settings: {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
