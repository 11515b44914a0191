"""The Windows binaries as shipped: the version record and icon of the app, and imports of
Windows system DLLs only (no MinGW runtime, no zlib/libpng/libjpeg DLLs to ship beside them).

    check_binaries.py SYSTEM32_DIR APP.exe [OTHER.exe|.dll|.vst3 ...]

A DLL counts as a system DLL when Windows (here: the Wine prefix's system32) has it."""

import os
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import about  # noqa: E402


def string_table(pe):
    values = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []) or []:
                values.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return values


def main():
    system32, app, *others = sys.argv[1:]
    system_dlls = {name.lower() for name in os.listdir(system32)}
    failures = []

    pe = pefile.PE(app)
    strings = string_table(pe)
    product = about()
    expected = {
        "ProductName": product["name"],
        "FileDescription": product["name"],
        "CompanyName": product["manufacturer"],
        "FileVersion": product["version"],
        "ProductVersion": product["version"],
    }
    for key, value in expected.items():
        if strings.get(key) != value:
            failures.append(f"{app}: {key} is {strings.get(key)!r}, not {value!r}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16)
    if version != tuple(int(part) for part in product["version"].split(".")):
        failures.append(f"{app}: fixed file version {version}")
    resource_types = {entry.id for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    if pefile.RESOURCE_TYPE["RT_GROUP_ICON"] not in resource_types:
        failures.append(f"{app}: no icon")

    for binary in [app, *others]:
        pe = pefile.PE(binary, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
            failures.append(f"{binary}: not x64")
        imports = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
        if not imports:
            failures.append(f"{binary}: no imports read")
        for dll in imports:
            if dll not in system_dlls or dll.startswith(("libstdc++", "libgcc", "libwinpthread", "zlib", "libpng", "libjpeg")):
                failures.append(f"{binary}: imports {dll}, not a Windows system DLL")
        print(f"{os.path.basename(binary)}: {', '.join(sorted(imports))}")

    print(f"version record: {strings}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
