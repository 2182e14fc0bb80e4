# Debian packages of everything `cmake --install` installs (CPack's DEB
# generator, `cmake --build BUILD --target package`): imgfilter holds
# imgconv, the modules, the kernel and the host library with their headers,
# pkg-config and CMake files, the Python package, and where gdk-pixbuf's
# development files are, the gdk-pixbuf loader, the MIME type and the
# thumbnailer; imgfilter-qt5, imgfilter-qt6 and imgfilter-gimp hold the
# plug-ins, where they were built. They install under /usr, where the system's
# gdk-pixbuf and MIME database look; configure with
# -DCMAKE_INSTALL_PREFIX=/usr so the libraries go to Debian's multiarch
# folder too.
#
# The caches follow the files: libgdk-pixbuf-2.0-0 and shared-mime-info
# watch the loaders folder and /usr/share/mime/packages with dpkg triggers,
# so installing or removing the package rebuilds gdk-pixbuf's loaders.cache
# and the MIME database; the package's own trigger (packaging/debian/triggers)
# has ldconfig run for its libraries.
#
# What Debian wants of a package beyond the installed files is added to the
# packages' trees alone, by packaging/debian/stage.cmake: the copyright file
# (machine-readable, with the terms of LICENSE), the changelog, the manual
# pages compressed and the lintian overrides. A plain `cmake --install`
# stays as it was.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME imgfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(IMGFILTER_PACKAGE_CONTACT "imgfilter developers <imgfilter@example.org>" CACHE STRING
    "The maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${IMGFILTER_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# One package of the installation's component "imgfilter" (everything but
# the Qt and GIMP plug-ins), and one for each plug-in built, which depends
# on it: a user of imgconv or of the desktop loader installs neither Qt nor
# GIMP. Each description says what this build put in: the gdk-pixbuf
# loader is built only where gdk-pixbuf's development files are, and a
# package without it must not promise one. Lines as they show in the
# package's control file, the summary first, each paragraph's lines
# wrapped by hand.
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's summary is the first line of its own description. CPack
# would put the project's summary before every component's: a summary
# that if() reads as false ("IGNORE") keeps it out.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL imgfilter)
set(CPACK_DEBIAN_IMGFILTER_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(description_lines
    "The imgfilter filter module reads and writes GEM raster IMG files. The"
    "package holds the module (exact and complete profiles), its kernel and"
    "host library with headers, pkg-config and CMake files, the imgconv"
    "command, and the Python package imgfilter with a Pillow plugin (with"
    "python3 and python3-pil).")
# The Python package needs Python, its plugin Pillow; the rest needs
# neither.
set(CPACK_DEBIAN_IMGFILTER_PACKAGE_RECOMMENDS "python3, python3-pil")
if(TARGET pixbufloader_gem)
    set(summary "GEM raster IMG files: filter module, imgconv and desktop loader")
    list(APPEND description_lines
        ""
        "A gdk-pixbuf loader, the MIME type image/x-gem and a thumbnailer entry"
        "let desktop programs open, save and thumbnail IMG files.")
    # The thumbnailer entry runs gdk-pixbuf-thumbnailer; the MIME type
    # needs the database tools.
    string(APPEND CPACK_DEBIAN_IMGFILTER_PACKAGE_RECOMMENDS ", shared-mime-info, libgdk-pixbuf2.0-bin")
else()
    set(summary "GEM raster IMG files: filter module and imgconv")
    message(STATUS "The Debian package holds no desktop loader: gdk-pixbuf-2.0 was not found")
endif()
list(JOIN description_lines "\n" description)
set(CPACK_DEBIAN_IMGFILTER_DESCRIPTION "${summary}\n${description}")

# A plug-in's package: component `component`, package imgfilter-COMPONENT.
function(imgfilter_plugin_package component summary)
    string(TOUPPER ${component} upper)
    list(JOIN ARGN "\n" description)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${CPACK_PACKAGE_NAME}-${component} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
    set(CPACK_COMPONENT_${upper}_DEPENDS imgfilter PARENT_SCOPE)
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()
foreach(major 5 6)
    if(TARGET imgfilter_qt${major}_plugin)
        imgfilter_plugin_package(qt${major} "GEM raster IMG files in Qt ${major} programs"
            "A Qt ${major} image-format plugin lets Qt and KDE programs open, write"
            "and thumbnail GEM raster IMG files through the imgfilter module.")
    endif()
endforeach()
if(TARGET file_gem)
    imgfilter_plugin_package(gimp "GEM raster IMG files in GIMP"
        "A GIMP 2.10 plug-in (file-gem) opens, previews and exports GEM raster"
        "IMG files through the imgfilter module.")
endif()
# What stage.cmake needs to name each package's documentation folder.
set(CPACK_IMGFILTER_PACKAGES "")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    list(APPEND CPACK_IMGFILTER_PACKAGES "${component}=${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
endforeach()

# Dependencies from the libraries the binaries link (dpkg-shlibdeps); the
# package's own libraries are found in its staging tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/imgfilter/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_STRIP_FILES ON)

# The shlibs file, which lets packages built against the libraries depend
# on this version or a later one: one line for each library, with the name
# and major version that make its soname. Written here, not by CPack, which would
# take the loader for a library too and warn that it has no soname.
set(shlibs "")
foreach(library imgfilter imgfilter_complete imgkernel imgfilter_host)
    get_target_property(name ${library} OUTPUT_NAME)
    if(NOT name)
        set(name ${library})
    endif()
    get_target_property(soversion ${library} SOVERSION)
    string(APPEND shlibs "lib${name} ${soversion} ${CPACK_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/shlibs "${shlibs}")
set(CPACK_DEBIAN_IMGFILTER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/shlibs
    ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_IMGFILTER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The copyright file: the holder and the terms from LICENSE (the MIT
# licence, "Expat" in Debian's names), each line of the terms one space in
# and each empty line a full stop, as the format wants.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright ([^\n]+)\n+")
    message(FATAL_ERROR "LICENSE names no copyright holder")
endif()
set(IMGFILTER_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${licence}" "${CMAKE_MATCH_0}" holder_at)
string(LENGTH "${CMAKE_MATCH_0}" holder_length)
math(EXPR terms_at "${holder_at} + ${holder_length}")
string(SUBSTRING "${licence}" ${terms_at} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(IMGFILTER_LICENSE_TERMS " ${terms}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
               ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

# The changelog's newest entry is this version: a new version needs its
# entry first.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog begins '${changelog_head}', "
                        "not an entry for ${CPACK_PACKAGE_NAME} ${PROJECT_VERSION}")
endif()

# What stage.cmake reads when CPack runs it (CPack passes on the CPACK_
# variables only).
set(CPACK_IMGFILTER_COPYRIGHT_FILE ${PROJECT_BINARY_DIR}/packaging/copyright)
set(CPACK_IMGFILTER_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_IMGFILTER_MAN_DIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/stage.cmake)
include(CPack)
