#!/usr/bin/env python3
"""Lists test cases, for CMake to register one CTest test per case: unittest's own discovery over
the modules matching PATTERN (default test_*.py) in FOLDER (default this one), printed as
"<name>=<module.Class.method>" lines, where <name> is the method's name without its "test_"
prefix. With PLATFORM (linux or windows), cases marked for the other platform only (harness's
`only_on`) are left out. Fails on a module that does not import and on two cases of the same name.

    list_cases.py [FOLDER [PATTERN [PLATFORM]]]"""

import os
import sys
import unittest


def cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from cases(item)
        else:
            yield item


def main():
    here = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    pattern = sys.argv[2] if len(sys.argv) > 2 else "test_*.py"
    wanted = sys.argv[3] if len(sys.argv) > 3 else None
    sys.dont_write_bytecode = True  # nothing left behind in the source tree
    sys.path.insert(0, here)
    names = {}
    for case in cases(unittest.defaultTestLoader.discover(here, pattern=pattern, top_level_dir=here)):
        if isinstance(case, unittest.loader._FailedTest):
            print(f"cannot load {case.id()}: {case._exception}", file=sys.stderr)
            return 1
        method = getattr(case, case._testMethodName)
        marked = getattr(method, "orvane_platform", None) or getattr(type(case), "orvane_platform", None)
        if wanted and marked and marked != wanted:
            continue
        case_id = case.id()
        name = case_id.rsplit(".", 1)[1].removeprefix("test_")
        if name in names:
            print(f"two end-to-end cases named {name}: {names[name]} and {case_id}", file=sys.stderr)
            return 1
        names[name] = case_id
    for name, case_id in names.items():
        print(f"{name}={case_id}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
