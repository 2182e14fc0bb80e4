# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/Package.cmake) on the
# packages' staging trees, after the installation and before the packages
# are made: adds what a Debian package holds beyond the installed files, as
# debhelper would. CPack hands over the CPACK_ variables; each package's
# tree is its component's folder in CPACK_TEMPORARY_INSTALL_DIRECTORY, the
# files under the packaging prefix. CPACK_IMGFILTER_PACKAGES pairs the
# components with their packages' names ("qt5=imgfilter-qt5").
find_program(gzip gzip REQUIRED)

# gzip -9n: the best compression, and neither a name nor a time in the
# header, so that the same files give the same package.
function(compress file)
    execute_process(COMMAND ${gzip} -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endfunction()

# The added files as a package holds them whatever the modes of their
# sources: readable by all, written by their owner (gzip keeps the modes
# the installation gave the manual pages).
function(make_readable)
    foreach(file IN LISTS ARGN)
        file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
endfunction()

# Every package: its copyright file and changelog in its own documentation
# folder, its manual pages compressed.
function(stage_package root package)
    set(doc "${root}/share/doc/${package}")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY_FILE "${CPACK_IMGFILTER_COPYRIGHT_FILE}" "${doc}/copyright")
    file(COPY_FILE "${CPACK_IMGFILTER_DEBIAN_DIR}/changelog" "${doc}/changelog")
    compress("${doc}/changelog")
    file(GLOB_RECURSE manual_pages "${root}/${CPACK_IMGFILTER_MAN_DIR}/*.[1-9]")
    foreach(page IN LISTS manual_pages)
        compress("${page}")
    endforeach()
    file(GLOB_RECURSE added "${doc}/*")
    make_readable(${added})
endfunction()

foreach(pair IN LISTS CPACK_IMGFILTER_PACKAGES)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 component)
    list(GET pair 1 package)
    set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
    if(NOT IS_DIRECTORY "${root}")
        message(FATAL_ERROR "no staging tree for ${package} at ${root}")
    endif()
    stage_package("${root}" "${package}")
    # The main package's lintian overrides (the plug-ins' packages need
    # none).
    if(package STREQUAL CPACK_PACKAGE_NAME)
        set(overrides "${root}/share/lintian/overrides")
        file(MAKE_DIRECTORY "${overrides}")
        file(COPY_FILE "${CPACK_IMGFILTER_DEBIAN_DIR}/lintian-overrides" "${overrides}/${package}")
        make_readable("${overrides}/${package}")
    endif()
endforeach()
