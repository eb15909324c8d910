#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing (Debian, as root).
set -euo pipefail

packages=(g++-multilib cmake googletest clang libclang-rt-14-dev python3
          xorriso genisoimage udftools udfclient libcli11-dev nlohmann-json3-dev
          libfuse3-dev:i386 fuse3 pkgconf groff-base python3-jsonschema
          zlib1g-dev:i386 libarchive-tools 7zip)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "deps: not root; install these packages first: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # libfuse3-dev:i386 (discfs mount) and zlib1g-dev:i386 (zisofs) come from the
  # i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
