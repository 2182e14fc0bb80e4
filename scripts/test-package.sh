#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (any error or warning
# fails: the tags the package accepts are overridden, each with its
# reason, in packaging/debian/lintian-overrides), installs it on this
# machine, checks that the system's own gdk-pixbuf-thumbnailer thumbnails a
# sample and a 1-plane XIMG file through the installed loader (the pixels
# imgconv decodes), that gio names their type and that the installed
# imgconv runs, then removes the package and checks that gdk-pixbuf's
# loader cache and the MIME database forgot it. The package is purged on
# every way out once its installation has begun.
#
#   scripts/test-package.sh [BUILD_DIR]   (default build/package)
#
# Installing needs root (CI runs as root); as anyone else the script says
# so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "test-package: skipped: installing a Debian package needs root (run as root, as CI does)"
    exit 0
fi
if dpkg-query -W -f='${Status}' imgfilter 2>/dev/null | grep -q 'install ok installed'; then
    echo "test-package: the package imgfilter is installed already; remove it first" >&2
    exit 1
fi

build_dir="${1:-build/package}"
work="$(mktemp -d)"
installed=0
# Purges the package if its installation began and dpkg still knows it (a
# stop in the middle of the removal leaves nothing to purge).
cleanup() {
    if [ "${installed}" -eq 1 ] && dpkg-query -W imgfilter > /dev/null 2>&1; then
        apt-get purge -y -qq imgfilter > /dev/null || true
    fi
    rm -rf "${work}"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "test-package: FAILED: $*" >&2
    exit 1
}

# The machine's own setup only: no private loader cache or MIME folders.
unset GDK_PIXBUF_MODULE_FILE XDG_DATA_HOME XDG_DATA_DIRS
loaders_cache="$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)"
sample=samples/bullseye-1plane.img
ximg="${work}/two-greys.img"

content_type() {
    gio info -a standard::content-type "$1" | sed -n 's/.*standard::content-type: //p'
}

echo "== building the package in ${build_dir}"
cmake -S . -B "${build_dir}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DIMGFILTER_BUILD_TESTS=OFF > "${work}/configure.log" 2>&1 ||
    { cat "${work}/configure.log"; fail "configuring"; }
cmake --build "${build_dir}" --target package > "${work}/build.log" 2>&1 ||
    { cat "${work}/build.log"; fail "building the package"; }
package="$(ls "${build_dir}"/imgfilter_*.deb)"
echo "   ${package}"

echo "== checking it with lintian"
command -v lintian > /dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --fail-on error,warning "${package}" || fail "lintian reports errors or warnings"

echo "== installing it"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./${package}" \
    > "${work}/install.log" 2>&1 || { cat "${work}/install.log"; fail "installing ${package}"; }

echo "== checking the installed package"
grep -q 'libpixbufloader-gem.so' "${loaders_cache}" ||
    fail "${loaders_cache} does not list the loader after installing"
[ -f /usr/share/thumbnailers/imgfilter-gem.thumbnailer ] || fail "no thumbnailer entry installed"

/usr/bin/imgconv info "${sample}" || fail "the installed imgconv cannot read ${sample}"
# A 1-plane XIMG file (a 17-word header, whose bytes 2-3 are those of TeX
# font metrics): the sample in two greys in place of black and white.
/usr/bin/imgconv -q decode "${sample}" "${work}/sample.ppm" || fail "the installed imgconv cannot decode"
/usr/bin/python3 - "${work}/sample.ppm" "${work}/two-greys.ppm" <<'EOF'
import sys

with open(sys.argv[1], "rb") as black_and_white, open(sys.argv[2], "wb") as greys:
    greys.write(black_and_white.read().translate(bytes.maketrans(b"\0\xff", b"\x30\xc0")))
EOF
/usr/bin/imgconv -q encode "${work}/two-greys.ppm" "${ximg}" || fail "the installed imgconv cannot encode"
/usr/bin/imgconv info "${ximg}" | grep -q '17-word XIMG header, 1 plane' ||
    fail "$(/usr/bin/imgconv info "${ximg}") is not a 1-plane XIMG file"

# Whether the thumbnail (PNG) has the pixels imgconv decoded (PPM).
thumbnail_is_decoded_picture() {
    /usr/bin/python3 - "$@" <<'EOF'
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf


def packed(pixbuf):
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride, pixels = pixbuf.get_n_channels(), pixbuf.get_rowstride(), pixbuf.get_pixels()
    rows = (pixels[y * stride:y * stride + width * channels] for y in range(height))
    return width, height, b"".join(bytes(b for i, b in enumerate(row) if i % channels < 3) for row in rows)


thumbnail, decoded = (GdkPixbuf.Pixbuf.new_from_file(path) for path in sys.argv[1:3])
if packed(thumbnail) != packed(decoded):
    sys.exit(f"thumbnail {thumbnail.get_width()} x {thumbnail.get_height()} differs from imgconv's picture")
print(f"   {sys.argv[3]}: thumbnail {thumbnail.get_width()} x {thumbnail.get_height()}, the pixels imgconv decodes")
EOF
}

for file in "${sample}" "${ximg}"; do
    type="$(content_type "${file}")"
    [ "${type}" = "image/x-gem" ] || fail "gio names ${file} ${type}, not image/x-gem"
    name="$(basename "${file}" .img)"
    /usr/bin/imgconv -q decode "${file}" "${work}/${name}-decoded.ppm" ||
        fail "the installed imgconv cannot decode ${file}"
    /usr/bin/gdk-pixbuf-thumbnailer -s 128 "${file}" "${work}/${name}-thumbnail.png" ||
        fail "gdk-pixbuf-thumbnailer cannot thumbnail ${file}"
    thumbnail_is_decoded_picture "${work}/${name}-thumbnail.png" "${work}/${name}-decoded.ppm" "${file}" ||
        fail "the thumbnail of ${file} differs from imgconv's picture"
done

echo "== removing it"
apt-get purge -y -qq imgfilter > "${work}/remove.log" 2>&1 || { cat "${work}/remove.log"; fail "removing"; }
installed=0
if grep -q 'libpixbufloader-gem.so' "${loaders_cache}"; then
    fail "${loaders_cache} still lists the loader after removing"
fi
[ "$(content_type "${sample}")" != "image/x-gem" ] || fail "the MIME database still knows image/x-gem after removing"
echo "test-package: passed"
