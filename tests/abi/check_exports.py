#!/usr/bin/env python3
"""Compares the dynamic symbols a shared library defines with the list of its
External interfaces: nothing exported that is not listed, and every name of
the required sections present."""
import argparse
import subprocess
import sys

# Symbols every ELF shared object defines; not part of any interface.
LINKER_SYMBOLS = {"_init", "_fini", "__bss_start", "_edata", "_end"}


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
    for n in extra:
        print("exported but not an External interface:", n)
    for n in missing:
        print("External interface missing:", n)
    print(f"{len(have)} exported symbols checked; {len(extra)} extra, {len(missing)} missing")
    return 1 if extra or missing else 0


if __name__ == "__main__":
    sys.exit(main())
