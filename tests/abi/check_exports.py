#!/usr/bin/env python3
"""Compares the dynamic symbols a shared library defines with the list of its
External interfaces: nothing exported that is not listed, and every name of
the required sections present. The section [extension] holds the additions
beyond the published interface: names with the prefix discfs_, and no such
name elsewhere."""
import argparse
import subprocess
import sys

# Symbols every ELF shared object defines; not part of any interface.
LINKER_SYMBOLS = {"_init", "_fini", "__bss_start", "_edata", "_end"}
# The section of additions and the prefix every addition carries.
EXTENSION_SECTION = "extension"
EXTENSION_PREFIX = "discfs_"


def load(path):
    sections, current = {}, None
    for raw in open(path, encoding="utf-8"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            sections.setdefault(current, set())
            continue
        sections.setdefault(current, set()).add(line)
    return sections


def exported(lib):
    out = subprocess.run(["nm", "-DC", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            names.add(parts[2])
    return names - LINKER_SYMBOLS


def misplaced(sections):
    """Names of the published sections with the extension prefix, and names of
    the extension section without it."""
    wrong = []
    for section, names in sections.items():
        extension = section == EXTENSION_SECTION
        wrong += [(section, n) for n in sorted(names) if n.startswith(EXTENSION_PREFIX) != extension]
    return wrong


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("exports")
    ap.add_argument("--require", default="", help="comma-separated sections that must be complete; 'all' for every one")
    args = ap.parse_args()
    sections = load(args.exports)
    listed = set().union(*sections.values())
    have = exported(args.library)
    extra = sorted(have - listed)
    required = sections.keys() if args.require == "all" else [s for s in args.require.split(",") if s]
    missing = sorted(n for s in required for n in sections.get(s, ()) if n not in have)
    wrong = misplaced(sections)
    for n in extra:
        print("exported but not an External interface:", n)
    for n in missing:
        print("External interface missing:", n)
    for section, n in wrong:
        if section == EXTENSION_SECTION:
            print(f"listed as an extension without the prefix {EXTENSION_PREFIX}:", n)
        else:
            print(f"extension prefix in the published section [{section}]:", n)
    print(f"{len(have)} exported symbols checked; {len(extra)} extra, {len(missing)} missing, {len(wrong)} misplaced")
    return 1 if extra or missing or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
