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

# Where the installed libraries lie as seen from the installed programs:
# imgconv's run path, and where the host library compiled into it looks
# for the modules.
file(RELATIVE_PATH IMGFILTER_LIBDIR_FROM_BINDIR
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
