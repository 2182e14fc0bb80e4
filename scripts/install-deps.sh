#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again:
# packages already present are left as they are.
#
#   scripts/install-deps.sh build   what building imgconv and the modules
#                                   needs (scripts/quickstart.sh)
#   scripts/install-deps.sh [test]  everything building and testing every
#                                   configuration needs (scripts/test-all.sh)
set -euo pipefail

set_name="${1:-test}"
case "${set_name}" in
    build | test) ;;
    *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

# Building imgconv, the modules and the stand-in kernel (tests off);
# imgconv compresses its PNGs' rows with zlib itself.
build_packages=(cmake ninja-build g++ gcc libpng-dev zlib1g-dev pkg-config)

# Everything else the tests of every configuration need.
test_packages=(
    g++-multilib gcc-multilib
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
    # imgconv's tests (python3; netpbm's gemtopnm and FFmpeg as peers,
    # netpbm's pngtopnm to read PNGs back; script for a terminal); libpng
    # and pkg-config, which the install test uses too, are in the build set.
    ffmpeg bsdutils
    # The Python package's Pillow plugin and its tests (pytest).
    python3-pil python3-pytest
    # The gdk-pixbuf loader (built where gdk-pixbuf's development files
    # are), its tests through the thumbnailer, Python's GdkPixbuf, gio and
    # xdg-mime, and the Debian package (dpkg-dev for its dependencies,
    # lintian to check it).
    libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin gir1.2-gdkpixbuf-2.0 python3-gi
    shared-mime-info libglib2.0-bin xdg-utils dpkg-dev lintian
    # The Qt image-format plugin (built for each Qt found) and its tests,
    # with PyQt5 as a client no one here wrote; the GIMP 2.10 plug-in and
    # its tests in GIMP's batch mode.
    qtbase5-dev qt6-base-dev python3-pyqt5
    libgimp2.0-dev gimp
)
# Node.js and npm for the browser tests, unless a Node.js is already there.
if ! command -v node > /dev/null; then
    test_packages+=(nodejs)
fi
if ! command -v npm > /dev/null; then
    test_packages+=(npm)
fi

packages=("${build_packages[@]}")
if [ "${set_name}" = test ]; then
    packages+=("${test_packages[@]}")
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
if [ "${set_name}" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
