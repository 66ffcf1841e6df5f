#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building nolt needs, when missing.
# Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail

packages=(g++ make cmake pkg-config tzdata
          libboost1.74-dev libboost-thread1.74-dev libboost-filesystem1.74-dev
          libboost-system1.74-dev libboost-date-time1.74-dev
          libgtest-dev libgmock-dev
          rsyslog rsyslog-relp  # the syslog sinker's tests run private daemons
          "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "nolt: please install these packages with your system's package manager: ${missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "nolt: run as root or install sudo; missing packages: ${missing[*]}" >&2
  exit 1
fi
echo "nolt: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# Installing rsyslog must not start the system's own daemon: where no
# policy-rc.d says otherwise, one that refuses every service start stands
# during the install.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
