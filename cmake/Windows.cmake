# The 32-bit Windows build: imgfilter.dll with the kernel's fixed export
# table (filter/imgfilter.def), importing the eight kernel services from
# OSMIDE.dll by ordinal through an import library made here from
# kernel/osmide.def, and the project's stand-in OSMIDE.dll. The DLLs and the
# Windows test host are placed together in bin/, where the Windows loader
# finds OSMIDE.dll next to the program that loads imgfilter.dll.
if(NOT MINGW OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "The Windows build is 32-bit x86 with mingw-w64 (preset windows-i686)")
endif()
if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()

set(IMGFILTER_WINDOWS_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# No C++ runtime or libgcc DLL: what the code needs of them is linked in.
set(IMGFILTER_WINDOWS_STATIC_RUNTIME -static-libgcc -static-libstdc++)

# Import library for OSMIDE.dll: ordinals only, no names.
set(IMGFILTER_OSMIDE_IMPORTS ${CMAKE_BINARY_DIR}/kernel/libosmide_ordinals.a)
add_custom_command(
    OUTPUT ${IMGFILTER_OSMIDE_IMPORTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/kernel
    COMMAND ${CMAKE_DLLTOOL} --machine i386
            --input-def ${PROJECT_SOURCE_DIR}/kernel/osmide.def
            --output-lib ${IMGFILTER_OSMIDE_IMPORTS}
    DEPENDS ${PROJECT_SOURCE_DIR}/kernel/osmide.def
    COMMENT "Import library for OSMIDE.dll (by ordinal)"
    VERBATIM)
add_custom_target(imgfilter_osmide_imports DEPENDS ${IMGFILTER_OSMIDE_IMPORTS})

# imgfilter.dll. Linked as C: the module needs nothing of the C++ runtime,
# and linking fails if it ever does. CMake would otherwise add the C++
# compiler's implicit libraries (libstdc++ and the libgcc_s DLL) to a C link
# of C++ objects; libgcc itself comes in statically through the C driver.
list(REMOVE_ITEM CMAKE_CXX_IMPLICIT_LINK_LIBRARIES stdc++ gcc_s)
# imgfilter.dll reads with the exact profile, imgfilter-complete.dll with
# the complete one; both have the same export table.
foreach(profile exact complete)
    if(profile STREQUAL "exact")
        set(library imgfilter)
        set(output_name imgfilter)
    else()
        set(library imgfilter_complete)
        set(output_name imgfilter-complete)
    endif()
    imgfilter_module_objects(${profile} module_objects)
    add_library(${library} SHARED ${module_objects} ${PROJECT_SOURCE_DIR}/filter/imgfilter.def)
    target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${library} PRIVATE ${IMGFILTER_OSMIDE_IMPORTS})
    target_link_options(${library} PRIVATE ${IMGFILTER_WINDOWS_STATIC_RUNTIME})
    add_dependencies(${library} imgfilter_osmide_imports)
    set_target_properties(${library} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${output_name}
        LINKER_LANGUAGE C
        RUNTIME_OUTPUT_DIRECTORY ${IMGFILTER_WINDOWS_BIN_DIR}
        LINK_DEPENDS "${PROJECT_SOURCE_DIR}/filter/imgfilter.def;${IMGFILTER_OSMIDE_IMPORTS}")
endforeach()

# The stand-in OSMIDE.dll over the C runtime.
add_library(imgkernel SHARED
    ${PROJECT_SOURCE_DIR}/host/kernel/kernel_dispatch.cpp
    ${PROJECT_SOURCE_DIR}/host/kernel/standin_kernel_win.cpp
    ${PROJECT_SOURCE_DIR}/host/kernel/standin_memory.cpp
    ${PROJECT_SOURCE_DIR}/host/kernel/osmide_standin.def)
target_include_directories(imgkernel PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_compile_definitions(imgkernel PRIVATE IMGKERNEL_BUILDING=1)
target_compile_options(imgkernel PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(imgkernel PRIVATE imgfilter_warnings)
target_link_options(imgkernel PRIVATE ${IMGFILTER_WINDOWS_STATIC_RUNTIME})
set_target_properties(imgkernel PROPERTIES
    PREFIX ""
    OUTPUT_NAME OSMIDE
    RUNTIME_OUTPUT_DIRECTORY ${IMGFILTER_WINDOWS_BIN_DIR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/host/kernel/osmide_standin.def)

# The host library's sessions and in-memory kernel for Windows hosts, as a
# static library over OSMIDE.dll's import library. Hosts bind the DLL's entry
# points themselves (LoadLibrary, GetProcAddress): the loader of the Linux
# build (module_library.cpp) is not part of it.
add_library(imgfilter_host STATIC
    ${PROJECT_SOURCE_DIR}/host/session.cpp
    ${PROJECT_SOURCE_DIR}/host/memory_kernel.cpp)
target_include_directories(imgfilter_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(imgfilter_host PUBLIC imgkernel PRIVATE imgfilter_warnings)

if(IMGFILTER_BUILD_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
