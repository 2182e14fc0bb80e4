#!/usr/bin/env bash
# Installs every Debian package that building and testing the project needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
    cmake ninja-build g++ gcc g++-multilib gcc-multilib
    googletest libgtest-dev libgmock-dev
    valgrind
    # The 32-bit Windows DLL (preset windows-i686) and its tests under wine.
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32:i386
    # The browser build (clang for wasm32 with wasi-libc) and its tests in
    # chromium, with netpbm's IMG and PNG tools as references.
    clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libclang-rt-14-dev-wasm32
    chromium netpbm
    # The benchmarks (preset bench) and scripts/compare-tools.sh, which
    # also times netpbm and ffmpeg (both listed here) and reads peak memory
    # with GNU time.
    libbenchmark-dev hyperfine python3 time
    # The fuzz targets (preset fuzz, scripts/fuzz.sh): clang with libFuzzer
    # and the sanitizer runtimes; valgrind (above) runs the test suite.
    clang libclang-rt-14-dev llvm
    # imgconv (libpng), its tests (python3; netpbm's gemtopnm and FFmpeg as
    # peers, netpbm's pngtopnm to read PNGs back; script for a terminal)
    # and the install test (pkg-config).
    libpng-dev ffmpeg pkg-config bsdutils
)
# Node.js and npm for the browser tests, unless a Node.js is already there.
if ! command -v node > /dev/null; then
    packages+=(nodejs)
fi
if ! command -v npm > /dev/null; then
    packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
