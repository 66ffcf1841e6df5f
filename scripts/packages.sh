#!/usr/bin/env bash
# Builds nolt's Debian packages with CPack (the runtime package with the shared
# library, the development package with headers, CMake package and nolt.pc),
# installs them with apt into a fresh copy of a minimal Debian root, and there
# builds and runs a consumer through find_package(nolt) and through pkg-config.
#
# The minimal root (debootstrap, with a compiler, cmake and pkg-config) is made
# once into a cache outside the work tree; every run installs into a new copy
# of it, so each run starts from a root that has never seen nolt. Needs root
# (chroot) and the distribution's package mirror, read from the host's apt
# sources.
#
# Usage: scripts/packages.sh [build-dir]     (default build-dir: build-packages)
# Environment: NOLT_DEBROOT_CACHE  cache directory
#                                  (default ${XDG_CACHE_HOME:-$HOME/.cache}/nolt-debroot)
#              NOLT_JOBS           parallel jobs (default: nproc)
set -euo pipefail

case "${1:-}" in
  -h|--help) sed -n 's/^# Usage: /Usage: /p' "$0"; exit 0 ;;
  -*) echo "nolt: unknown option $1" >&2; sed -n 's/^# Usage: /Usage: /p' "$0" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
build=${1:-build-packages}
cache=${NOLT_DEBROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nolt-debroot}
jobs=${NOLT_JOBS:-$(nproc)}

step_start=0
step() { step_start=$SECONDS; echo "nolt-packages: $*"; }
step_done() { echo "nolt-packages: done in $((SECONDS - step_start)) s"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "nolt: scripts/packages.sh needs root (debootstrap and chroot)" >&2
  exit 1
fi
bash scripts/deps.sh debootstrap dpkg-dev

# --- the packages ---------------------------------------------------------------
step "building the packages in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DNOLT_WERROR=ON -DNOLT_BUILD_TESTS=OFF -DNOLT_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
for deb in "${debs[@]}"; do
  echo "nolt-packages: $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Depends | sed 's/^/    /'
done
[ ${#debs[@]} -eq 2 ] || { echo "nolt: expected two packages, got ${#debs[@]}" >&2; exit 1; }
step_done

# --- the minimal root, made once --------------------------------------------------
# The host's own distribution and mirror: the first "deb" source that names the
# host's release.
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror=$(
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v c="$codename" '$1 == "deb" && $0 ~ " " c " " { for (i = 2; i <= NF; i++)
        if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }'
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && awk -v c="$codename" '
        /^$/ { if (deb && suite && uri) { print uri; exit } deb = suite = 0; uri = "" }
        /^Types:/ { deb = ($0 ~ / deb( |$)/) }
        /^Suites:/ { suite = ($0 ~ " " c "( |$)") }
        /^URIs:/ { uri = $2 }
        END { if (deb && suite && uri) print uri }' "$f"
    done; } | head -n 1)
[ -n "$mirror" ] || { echo "nolt: no apt source for $codename found on this host" >&2; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
base=$cache/base-$codename
if [ ! -f "$base/.complete" ]; then
  step "making a minimal $codename root in $base (once)"
  rm -rf "$base"
  debootstrap --variant=minbase --include=g++,cmake,make,pkg-config \
    "$codename" "$base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
  touch "$base/.complete"
  step_done
fi

# --- install into a fresh copy of the root ----------------------------------------
run=$cache/run
step "installing the packages into a fresh copy of the root"
rm -rf "$run"
cp -a "$base" "$run"
cp /etc/resolv.conf "$run/etc/resolv.conf"
mkdir -p "$run/tmp/nolt/debs"
cp "${debs[@]}" "$run/tmp/nolt/debs/"
cp -r tests/consumer "$run/tmp/nolt/consumer"
in_root() { chroot "$run" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
# Downloaded packages (the libraries the development package depends on) are
# kept in the cache, so later runs fetch nothing that has not changed.
mkdir -p "$cache/archives/partial" "$run/var/cache/apt/archives"
mount --bind "$cache/archives" "$run/var/cache/apt/archives"
trap 'umount "$run/var/cache/apt/archives" 2>/dev/null || true' EXIT
in_root apt-get update -qq
in_root sh -c 'apt-get install -y -qq --no-install-recommends /tmp/nolt/debs/*.deb >/tmp/nolt/apt.log 2>&1' ||
  { tail -n 30 "$run/tmp/nolt/apt.log" >&2; exit 1; }
in_root dpkg -l 'libnolt*' | sed -n 's/^ii  /    /p'
for package in $(in_root dpkg-query -W -f '${Package}\n' 'libnolt*'); do
  in_root grep -qx 'License: MIT' "/usr/share/doc/$package/copyright" ||
    { echo "nolt: $package has no copyright file naming its license" >&2; exit 1; }
done
step_done

# --- a consumer in the root ----------------------------------------------------------
step "building and running a consumer in the root"
check() {
  local out
  out=$(in_root "$1")
  if ! [[ $out =~ ^I[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9:.]+\ [0-9a-f]+\ installed\ nolt\ 42$ ]]; then
    echo "nolt: $1 printed: $out" >&2
    exit 1
  fi
  echo "nolt-packages: $1: $out"
}
in_root cmake -S /tmp/nolt/consumer -B /tmp/nolt/cmake-build >/dev/null
in_root cmake --build /tmp/nolt/cmake-build >/dev/null
check /tmp/nolt/cmake-build/consumer
in_root sh -c 'g++ -std=c++17 /tmp/nolt/consumer/main.cpp -o /tmp/nolt/consumer-pc \
  $(pkg-config --cflags --libs nolt) -DNOLT_EXPECT_VERSION="\"$(pkg-config --modversion nolt)\""'
check /tmp/nolt/consumer-pc
step_done

umount "$run/var/cache/apt/archives"
trap - EXIT
rm -rf "$run"
