#!/usr/bin/env bash
# Builds the Debian packages (imgfilter, and one for each Qt and GIMP
# plug-in built), checks them with lintian (any error or warning fails:
# the tags the main package accepts are overridden, each with its reason,
# in packaging/debian/lintian-overrides), installs them on this
# machine, checks that the system's own gdk-pixbuf-thumbnailer thumbnails a
# sample and a 1-plane XIMG file through the installed loader (the pixels
# imgconv decodes), that gio names their type and that the installed
# imgconv runs, that PyQt5 and GIMP read the sample through the installed
# Qt plugin and GIMP plug-in (where they were built), then removes the
# package and checks that gdk-pixbuf's loader cache, the MIME database and
# the plug-in folders forgot it. The package is purged on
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
# Purging imgfilter purges the plug-ins' packages, which depend on it.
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
packages=("$(cd "${build_dir}" && pwd)"/imgfilter*.deb)
printf '   %s\n' "${packages[@]}"

echo "== checking it with lintian"
command -v lintian > /dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --fail-on error,warning "${packages[@]}" || fail "lintian reports errors or warnings"

echo "== installing it"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" \
    > "${work}/install.log" 2>&1 || { cat "${work}/install.log"; fail "installing ${packages[*]}"; }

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

# The Qt plugins, where the build had a Qt: in each Qt's own plugin folder,
# and a Qt program no one here wrote (PyQt5) reads the sample through the
# installed one by its content, with the pixels imgconv decodes.
qt_plugins=()
for major in 5 6; do
    if grep -q "^IMGFILTER_QT${major}_PLUGINDIR:" "${build_dir}/CMakeCache.txt"; then
        folder="$(sed -n "s/^IMGFILTER_QT${major}_PLUGINDIR:[A-Z]*=//p" "${build_dir}/CMakeCache.txt")"
        qt_plugins+=("/usr/${folder}/libimgfilter-gem.so")
    fi
done
for plugin in "${qt_plugins[@]}"; do
    [ -f "${plugin}" ] || fail "no Qt plugin installed at ${plugin}"
done
if [ "${#qt_plugins[@]}" -gt 0 ] && /usr/bin/python3 -c 'import PyQt5.QtGui' 2> /dev/null; then
    /usr/bin/python3 - "${sample}" "${work}/sample.ppm" <<'EOF' || fail "PyQt5 cannot read ${sample} as imgconv does"
import sys

from PyQt5.QtGui import QImage, QImageReader

reader = QImageReader(sys.argv[1])
if bytes(reader.format()) != b"img":
    sys.exit(f"PyQt5 does not take {sys.argv[1]} for an IMG file")
image = reader.read()
if image.isNull():
    sys.exit(f"PyQt5 did not read {sys.argv[1]} through the plugin: {reader.errorString()}")
decoded = QImage(sys.argv[2]).convertToFormat(QImage.Format_RGB888)
if image.convertToFormat(QImage.Format_RGB888) != decoded:
    sys.exit("PyQt5's picture differs from imgconv's")
print(f"   {sys.argv[1]}: PyQt5 reads {image.width()} x {image.height()}, the pixels imgconv decodes")
EOF
fi

# The GIMP plug-in, where the build had GIMP's development files: in the
# system's GIMP plug-in folder, and the system's GIMP opens the sample
# through it in batch mode, with a profile folder of this run's own.
gimp_plugin=""
if grep -q '^IMGFILTER_GIMP_PLUGINDIR:' "${build_dir}/CMakeCache.txt"; then
    folder="$(sed -n 's/^IMGFILTER_GIMP_PLUGINDIR:[A-Z]*=//p' "${build_dir}/CMakeCache.txt")"
    gimp_plugin="/usr/${folder}/file-gem"
    [ -x "${gimp_plugin}" ] || fail "no GIMP plug-in installed at ${gimp_plugin}"
fi
if [ -n "${gimp_plugin}" ] && command -v gimp-console-2.10 > /dev/null; then
    mkdir -p "${work}/gimp-profile"
    GIMP2_DIRECTORY="${work}/gimp-profile" HOME="${work}" timeout 120 gimp-console-2.10 -i -d -f -n \
        -b "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"${sample}\" \"${sample}\")))) (file-png-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-layer image)) \"${work}/gimp.png\" \"gimp.png\" 0 9 0 0 0 1 0) (gimp-image-delete image))" \
        -b '(gimp-quit 0)' > "${work}/gimp.log" 2>&1 < /dev/null ||
        { cat "${work}/gimp.log"; fail "the system's GIMP cannot open ${sample}"; }
    thumbnail_is_decoded_picture "${work}/gimp.png" "${work}/sample.ppm" "GIMP's ${sample}" ||
        fail "GIMP's picture of ${sample} differs from imgconv's"
fi

echo "== removing it"
apt-get purge -y -qq imgfilter > "${work}/remove.log" 2>&1 || { cat "${work}/remove.log"; fail "removing"; }
for package in "${packages[@]}"; do
    name="$(dpkg-deb -f "${package}" Package)"
    ! dpkg-query -W "${name}" > /dev/null 2>&1 || fail "${name} is still known to dpkg after removing imgfilter"
done
installed=0
if grep -q 'libpixbufloader-gem.so' "${loaders_cache}"; then
    fail "${loaders_cache} still lists the loader after removing"
fi
[ "$(content_type "${sample}")" != "image/x-gem" ] || fail "the MIME database still knows image/x-gem after removing"
for plugin in "${qt_plugins[@]}" ${gimp_plugin:+"${gimp_plugin}"}; do
    [ ! -e "${plugin}" ] || fail "${plugin} is still there after removing"
done
echo "test-package: passed"
