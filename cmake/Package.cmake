# A Debian package of everything `cmake --install` installs, every
# component in one package (CPack's DEB generator, `cmake --build BUILD
# --target package`): imgconv, the modules, the kernel and the host library
# with their headers, pkg-config and CMake files, the gdk-pixbuf loader,
# the MIME type and the thumbnailer. It installs under /usr, where the
# system's gdk-pixbuf and MIME database look; configure with
# -DCMAKE_INSTALL_PREFIX=/usr so the libraries go to Debian's multiarch
# folder too.
#
# The caches follow the files: libgdk-pixbuf-2.0-0 and shared-mime-info
# watch the loaders folder and /usr/share/mime/packages with dpkg triggers,
# so installing or removing the package rebuilds gdk-pixbuf's loaders.cache
# and the MIME database. CPack's maintainer scripts run ldconfig for the
# package's libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME imgfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GEM raster IMG files: filter module, imgconv and desktop loader")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The imgfilter filter module reads and writes GEM raster IMG files. The
 package holds the module (exact and complete profiles), its kernel and
 host library with headers, pkg-config and CMake files, the imgconv
 command, and a gdk-pixbuf loader with the MIME type image/x-gem and a
 thumbnailer entry, so that desktop programs open and thumbnail IMG files.")
set(IMGFILTER_PACKAGE_CONTACT "imgfilter developers <imgfilter@example.org>" CACHE STRING
    "The maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${IMGFILTER_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Dependencies from the libraries the binaries link (dpkg-shlibdeps); the
# package's own libraries are found in its staging tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/usr/${CMAKE_INSTALL_LIBDIR}")
# The thumbnailer entry runs gdk-pixbuf-thumbnailer; the MIME type needs
# the database tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
