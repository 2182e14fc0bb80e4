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

include(GNUInstallDirs)
