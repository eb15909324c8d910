#!/usr/bin/env bash
# Installs the readers and tools the benchmark compares against, when missing
# (Debian, as root). Not part of scripts/deps.sh: the tests do not need them.
set -euo pipefail

packages=(xorriso genisoimage 7zip libarchive-tools libcdio-utils time coreutils)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "bench deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "bench deps: not root; install these packages first: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Install one at a time so that a package this release lacks does not stop the others.
  for p in "${missing[@]}"; do
    apt-get install -y -qq "$p" >/dev/null || echo "bench deps: $p not installable; its reader is skipped" >&2
  done
fi
