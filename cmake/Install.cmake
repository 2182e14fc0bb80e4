# Installation: the modules, their public headers, the kernel and the host
# library with their headers, and imgconv, in the usual places, with a
# CMake package (find_package(imgfilter) gives imgfilter::imgfilter,
# imgfilter::imgfilter_complete, imgfilter::imgkernel and
# imgfilter::imgfilter_host) and pkg-config files (imgfilter.pc for the
# module, imgfilter-host.pc for the host library).
include(CMakePackageConfigHelpers)

set(IMGFILTER_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/imgfilter" CACHE STRING
    "Where imgfilterConfig.cmake is installed, relative to the prefix")

# The targets name include/imgfilter as their installed include folder.
install(TARGETS imgfilter imgfilter_complete imgkernel imgfilter_host
    EXPORT imgfilterTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET imgconv)
    install(TARGETS imgconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Its manual page, and its bash completion where bash-completion looks
    # for the completions of commands under the prefix: both as the build
    # wrote them from imgconv's tables (imgconv/CMakeLists.txt).
    get_target_property(imgconv_manual_page imgconv IMGCONV_MANUAL_PAGE)
    get_target_property(imgconv_completion imgconv IMGCONV_COMPLETION)
    install(FILES ${imgconv_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${imgconv_completion}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME imgconv)
endif()

# The headers keep their folders: records.h includes filter/export.h and
# kernel/kernel_services.h.
install(FILES filter/records.h filter/export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgfilter/filter)
install(FILES kernel/kernel_services.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgfilter/kernel)
install(FILES host/kernel/imgkernel.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgfilter/host/kernel)
install(FILES host/imgfilter_host.h host/session.h host/memory_kernel.h host/module_library.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgfilter/host)
install(FILES host/messages/result_texts.h host/messages/result_text.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgfilter/host/messages)
# The facts every host shares, which imgfilter_host.h includes.
file(GLOB imgfilter_host_facts ${PROJECT_SOURCE_DIR}/host/facts/*.h)
install(FILES ${imgfilter_host_facts}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgfilter/host/facts)

install(EXPORT imgfilterTargets
    NAMESPACE imgfilter::
    DESTINATION ${IMGFILTER_INSTALL_CMAKEDIR})
configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/imgfilterConfig.cmake.in
    ${PROJECT_BINARY_DIR}/imgfilterConfig.cmake
    INSTALL_DESTINATION ${IMGFILTER_INSTALL_CMAKEDIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/imgfilterConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/imgfilterConfig.cmake
    ${PROJECT_BINARY_DIR}/imgfilterConfigVersion.cmake
    DESTINATION ${IMGFILTER_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own place, so an
# installed tree can be moved, or installed with `cmake --install --prefix`.
file(RELATIVE_PATH IMGFILTER_PC_PREFIX_FROM_PCDIR
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" IMGFILTER_PC_PREFIX_FROM_PCDIR "${IMGFILTER_PC_PREFIX_FROM_PCDIR}")
set(IMGFILTER_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(IMGFILTER_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/imgfilter")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(IMGFILTER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(IMGFILTER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/imgfilter")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/imgfilter.pc.in ${PROJECT_BINARY_DIR}/imgfilter.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/imgfilter-host.pc.in ${PROJECT_BINARY_DIR}/imgfilter-host.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/imgfilter.pc ${PROJECT_BINARY_DIR}/imgfilter-host.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package of all of it.
include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
