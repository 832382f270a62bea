#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing (python3-yt
# for the test of the yt lines that read a snapshot).
set -euo pipefail
packages=(build-essential cmake ninja-build mpich libmpich-dev libgtest-dev googletest
          libbenchmark-dev python3 python3-yt clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
