#!/usr/bin/env python3
"""Checks that every consumer of the library compiles with the JUCE settings the library and the
app are built with.

Reads compile_commands.json and compares the preprocessor definitions and JUCE include paths of
the library's own sources (the reference) with those of the plug-in wrappers (the standalone app,
LV2 and VST3), the tests, the tools and the benchmarks. A mismatch (say, JUCE_DEBUG on one side
only) silently breaks the one-definition rule, so it fails here instead."""
import json
import os
import shlex
import sys

# Definitions that legitimately belong to one side only.
LOCAL_ONLY = ("-DJUCE_SHARED_CODE=", "-DGTEST_", "-DBENCHMARK_", "-DORVANE_ANALYZE_PATH=")
# Each plug-in wrapper switches on its own format; all else must match.
WRAPPER_ONLY = ("-DJucePlugin_Build_",)


def settings(entry, ignore=()):
    args = entry.get("arguments") or shlex.split(entry["command"])
    defs = {a for a in args if a.startswith("-D") and not a.startswith(LOCAL_ONLY + ignore) and not a.endswith("_EXPORTS")}
    includes = {a for a in args if a.startswith("-I") and "juce" in a.lower()}
    return defs, includes


def main():
    commands, root = sys.argv[1], os.path.realpath(sys.argv[2])
    entries = json.load(open(commands))

    reference = None
    checked = []  # (label, entry, ignore)
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        output = e.get("output", "") or e.get("command", "")
        if path.endswith(os.path.join("processor", "PluginProcessor.cpp")):
            reference = e
        if "juce_audio_plugin_client" in path and any(f"Orvane_{k}.dir" in output for k in ("Standalone", "LV2", "VST3")):
            checked.append((os.path.basename(path) + " (" + output.split(".dir")[0].split("/")[-1] + ")", e, WRAPPER_ONLY))
        elif path.startswith(root + os.sep):
            rel = os.path.relpath(path, root)
            top = rel.split(os.sep)[0]
            # tests/hosts hosts the built plug-ins the way a DAW does, with a JUCE of its own.
            if rel.startswith(os.path.join("tests", "hosts") + os.sep):
                continue
            # Sources built without JUCE's headers (small helpers that speak to JACK or X) are
            # not consumers of the library.
            if top in ("processor", "editor", "tests", "tools", "bench") and settings(e)[1]:
                checked.append((rel, e, ()))

    if reference is None or not any(label.startswith("tests") for label, _, _ in checked):
        print("expected the library's and the tests' sources in compile_commands.json")
        return 1

    failures = 0
    for label, entry, ignore in checked:
        ref_defs, ref_includes = settings(reference, ignore)
        defs, includes = settings(entry, ignore)
        if defs != ref_defs or includes != ref_includes:
            failures += 1
            print(f"{label}: differs from the library")
            for d in sorted(ref_defs - defs):
                print(f"  missing {d}")
            for d in sorted(defs - ref_defs):
                print(f"  extra   {d}")
            for i in sorted(ref_includes ^ includes):
                print(f"  include {i}")

    print(f"{len(checked)} sources checked against the library's settings: {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
