# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/Package.cmake) on the
# package's staging tree, after the installation and before the package is
# made: adds what a Debian package holds beyond the installed files, as
# debhelper would. CPack hands over the CPACK_ variables; the tree is
# CPACK_TEMPORARY_INSTALL_DIRECTORY, the files under the packaging prefix.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "no staging tree at ${root}")
endif()
find_program(gzip gzip REQUIRED)

# gzip -9n: the best compression, and neither a name nor a time in the
# header, so that the same files give the same package.
function(compress file)
    execute_process(COMMAND ${gzip} -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endfunction()

set(doc "${root}/${CPACK_IMGFILTER_DOC_DIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_IMGFILTER_COPYRIGHT_FILE}" "${doc}/copyright")
file(COPY_FILE "${CPACK_IMGFILTER_DEBIAN_DIR}/changelog" "${doc}/changelog")
compress("${doc}/changelog")

file(GLOB_RECURSE manual_pages "${root}/${CPACK_IMGFILTER_MAN_DIR}/*.[1-9]")
foreach(page IN LISTS manual_pages)
    compress("${page}")
endforeach()

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_IMGFILTER_DEBIAN_DIR}/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")

# The added files as a package holds them whatever the modes of their
# sources: readable by all, written by their owner (gzip keeps the modes
# the installation gave the manual pages).
file(GLOB_RECURSE added "${doc}/*" "${overrides}/*")
foreach(file IN LISTS added)
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
