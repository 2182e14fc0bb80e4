# Warnings for the project's own targets (not for third-party sources).
add_library(imgfilter_warnings INTERFACE)
target_compile_options(imgfilter_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    $<$<BOOL:${IMGFILTER_WERROR}>:-Werror>)

# Sanitizers apply to everything built, third-party test code included, so
# that a report anywhere fails the run.
if(IMGFILTER_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(IMGFILTER_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# The shared libraries are linked with --no-undefined, so that a module
# needing anything beyond its kernel fails to link. Clang's sanitizers
# (and the fuzzers' coverage hooks) leave their runtime to the executable
# that loads the library, so a library built with them keeps those names
# undefined; only there is the check left out.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (IMGFILTER_SANITIZE OR IMGFILTER_BUILD_FUZZERS))
    set(IMGFILTER_MODULE_LINK_CHECK "")
else()
    set(IMGFILTER_MODULE_LINK_CHECK -Wl,--no-undefined)
endif()

include(GNUInstallDirs)
# What `cmake --install` installs belongs to the component imgfilter (the
# Debian package of that name) unless an install rule names another: the
# Qt and GIMP plug-ins have packages of their own (cmake/Package.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME imgfilter)

# Where the installed libraries lie as seen from the installed programs:
# imgconv's run path, and where the host library compiled into it looks
# for the modules.
file(RELATIVE_PATH IMGFILTER_LIBDIR_FROM_BINDIR
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

# The path from an installed folder, `destination` (relative to the prefix,
# or absolute), to the installed library folder: what a plug-in's run path
# and the Python package name to find libimgfilter-host.so wherever the
# prefix is.
function(imgfilter_libdir_from destination out)
    if(IS_ABSOLUTE "${destination}")
        set(folder "${destination}")
    else()
        set(folder "${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    file(RELATIVE_PATH path "${folder}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# What a test adds to the environment of a program not built with the
# sanitizers (Python, PyQt5, GIMP) that loads the sanitizer build's code:
# the sanitizer runtime first, and no leak report of that program's own
# allocations.
set(IMGFILTER_UNINSTRUMENTED_CLIENT_ENVIRONMENT "")
if(IMGFILTER_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE imgfilter_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(IMGFILTER_UNINSTRUMENTED_CLIENT_ENVIRONMENT
        "LD_PRELOAD=${imgfilter_asan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
endif()

# `folder` (where a program of the system reads its plug-ins, as its
# pkg-config or qmake reports it) relative to that program's `prefix`, so
# that an install under another prefix stays under it: with the prefix
# /usr it is the folder the system's program reads. A folder outside the
# prefix stays absolute.
function(imgfilter_relative_to_prefix folder prefix out)
    string(REGEX REPLACE "/+$" "" prefix "${prefix}")
    cmake_path(IS_PREFIX prefix "${folder}" NORMALIZE under_prefix)
    if(NOT prefix STREQUAL "" AND under_prefix)
        file(RELATIVE_PATH relative "${prefix}" "${folder}")
        set(${out} "${relative}" PARENT_SCOPE)
    else()
        set(${out} "${folder}" PARENT_SCOPE)
    endif()
endfunction()
