#!/usr/bin/env bash
# Cross-builds nolt for 32-bit Windows with mingw-w64 and runs its test suite
# under wine. Installs the Debian packages it needs (as root or through sudo),
# builds Boost and GoogleTest for the target once into a cache outside the work
# tree, then configures, builds and tests nolt.
#
# Usage: scripts/windows.sh [build-dir]      (default build-dir: build-win32)
# Environment: NOLT_WIN32_CACHE  cache directory
#                                (default ${XDG_CACHE_HOME:-$HOME/.cache}/nolt-win32)
#              NOLT_JOBS         parallel jobs (default: nproc)
set -euo pipefail

source "$(dirname "$0")/options.sh"

cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win32}
cache=${NOLT_WIN32_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nolt-win32}
prefix=$cache/prefix
jobs=${NOLT_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchain-mingw-w64-i686.cmake
cxx=i686-w64-mingw32-g++-posix

export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEARCH=win32
mkdir -p "$cache"

step_start=0
step() { step_start=$SECONDS; echo "nolt-win32: $*"; }
step_done() { echo "nolt-win32: done in $((SECONDS - step_start)) s"; }

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

# --- packages: cross compiler, wine, b2, GoogleTest sources --------------------
packages=(g++-mingw-w64-i686 wine wine32:i386 libboost-tools-dev googletest cmake make xz-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  command -v apt-get >/dev/null || { echo "nolt: install ${missing[*]}" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  step_done
fi

# Runs that share the cache build Boost and GoogleTest one after the other.
exec 9>"$cache/.lock"
flock 9

# --- Boost for the target, from the distribution's source package --------------
# 64-bit time_t, as MSVC has it, so local times past 2038 convert; the GCC
# runtime is shared (see the toolchain file). A prefix built with other
# settings is built again.
flags=-D__MINGW_USE_VC2005_COMPAT
config="boost1.74 $flags runtime-link=shared"
boost_stamp=$prefix/.boost-done
if [ "$(cat "$boost_stamp" 2>/dev/null)" != "$config" ]; then
  rm -rf "$prefix" "$cache/boost-build" "$cache/gtest-build"
  step "building Boost for i686-w64-mingw32 into $prefix"
  src_list=/etc/apt/sources.list.d/nolt-deb-src.sources
  if ! apt-get source --print-uris boost1.74 >/dev/null 2>&1; then
    # Source entries: the machine's own binary entries with their type changed.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        | "${sudo[@]}" tee "$src_list" >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        | "${sudo[@]}" tee /etc/apt/sources.list.d/nolt-deb-src.list >/dev/null
    fi
    "${sudo[@]}" apt-get update -qq
  fi
  mkdir -p "$cache/src"
  (
    cd "$cache/src"
    ls boost1.74_*.orig.tar.* >/dev/null 2>&1 || apt-get source --download-only -qq boost1.74
    if [ ! -d boost ]; then
      rm -rf boost.tmp && mkdir boost.tmp
      tar -xf boost1.74_*.orig.tar.* -C boost.tmp --strip-components=1
      mv boost.tmp boost
    fi
    cd boost
    echo "using gcc : mingw : $cxx : <compileflags>$flags ;" >"$cache/user-config.jam"
    b2 -q -d0 -j"$jobs" --user-config="$cache/user-config.jam" --build-dir="$cache/boost-build" \
      --prefix="$prefix" --with-thread --with-filesystem --with-system --with-date_time \
      toolset=gcc-mingw target-os=windows address-model=32 threadapi=win32 threading=multi \
      link=static runtime-link=shared variant=release install
  )
  echo "$config" >"$boost_stamp"
  step_done
fi

# --- GoogleTest for the target --------------------------------------------------
gtest_stamp=$prefix/.gtest-done
if [ ! -f "$gtest_stamp" ]; then
  step "building GoogleTest for i686-w64-mingw32 into $prefix"
  cmake -S /usr/src/googletest -B "$cache/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=ON \
    -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$cache/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$cache/gtest-build" >/dev/null
  touch "$gtest_stamp"
  step_done
fi

flock -u 9

# --- wine prefix ------------------------------------------------------------------
# One server for the whole run, so each test program starts in a fraction of a
# second; it ends by itself 10 s after the last program. It is never killed:
# other runs on the same prefix may be using it. A server already running for
# the prefix (another run's) is shared.
wineserver -p10 >/dev/null 2>&1 || true
if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  step "preparing the wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # No display: the null graphics driver spares every test program a failed
  # desktop start. The server writes the registry to disk within 30 s and
  # when it ends.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  step_done
fi

# --- nolt ---------------------------------------------------------------------------
step "building nolt in $build"
mkdir -p "$build"
# Test programs find the library's DLLs in the build directory and the GCC
# runtime's DLLs where the cross compiler keeps them.
search=("$(cd "$build" && pwd)")
for dll in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
  search+=("$(dirname "$(readlink -f "$("$cxx" -print-file-name="$dll")")")")
done
WINEPATH=$(for dir in "${search[@]}"; do winepath -w "$dir"; done | sort -u | paste -sd';')
export WINEPATH
# The compiler flags come from the toolchain file when a build directory is
# first configured: one configured with another version of the file (or of
# the header it forces in) is configured afresh.
toolchain_sum=$(cat "$toolchain" "$root/cmake/mingw-w64-time32.h" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$build/.nolt-toolchain" 2>/dev/null)" != "$toolchain_sum" ]; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLT_WERROR=ON -DNOLT_BUILD_EXAMPLES=ON \
  -DBoost_USE_STATIC_LIBS=ON -DBoost_USE_STATIC_RUNTIME=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
echo "$toolchain_sum" >"$build/.nolt-toolchain"
cmake --build "$build" -j "$jobs"
step_done
step "testing nolt under wine"
# Wine names host files in the locale's character set: UTF-8 holds every name
# the tests use.
export LC_ALL=C.UTF-8
# Only a test that died with wine's own crash at exit is run again; see the
# script.
bash scripts/ctest-wine-retry.sh "$build" -j "$jobs"
step_done
