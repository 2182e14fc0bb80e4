# The module's code as object libraries, declared once for every build
# (native, Windows, wasm):
#   imgfilter_core             header, writer and the reader's code that no
#                              profile decides, shared by both libraries
#   imgfilter_writer_complete  the complete module's writer (every depth,
#                              palettes, shortest codes); the exact module
#                              keeps the one-plane writer of imgfilter_core
#   imgfilter_reader           the reader's profile-bound code, exact profile
#   imgfilter_reader_complete  the same sources with the complete profile
#   imgfilter_module           the entry points of the exact profile
#   imgfilter_module_complete  the entry points of the complete profile
# A library of the module takes imgfilter_core's objects and one profile's
# reader and entry points (imgfilter_module_objects), so that it holds its
# own profile's code alone; the complete library takes the complete writer
# as well. A program that links imgfilter_core as a target (the tests, fuzz
# targets and benchmarks) gets both readers' objects and the complete
# writer's with it, and can call either profile's loadFile and probeFile
# and either writer's save.
function(imgfilter_declare_module_objects root)
    foreach(target imgfilter_core imgfilter_reader imgfilter_reader_complete
                   imgfilter_writer_complete imgfilter_module imgfilter_module_complete)
        add_library(${target} OBJECT)
        target_include_directories(${target} PUBLIC ${root})
        target_compile_definitions(${target} PRIVATE IMGFILTER_BUILDING_MODULE=1)
        target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
        target_link_libraries(${target} PRIVATE imgfilter_warnings)
        set_target_properties(${target} PROPERTIES
            POSITION_INDEPENDENT_CODE ON
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
    # The readers and the complete writer are compiled with whatever options
    # a build adds to imgfilter_core (the fuzz build's coverage
    # instrumentation among them).
    foreach(part imgfilter_reader imgfilter_reader_complete imgfilter_writer_complete)
        target_compile_options(${part} PRIVATE $<TARGET_PROPERTY:imgfilter_core,COMPILE_OPTIONS>)
    endforeach()
    foreach(target imgfilter_reader_complete imgfilter_module_complete)
        target_compile_definitions(${target} PRIVATE IMGFILTER_COMPLETE_PROFILE=1)
    endforeach()
    target_link_libraries(imgfilter_core INTERFACE
        $<TARGET_OBJECTS:imgfilter_reader> $<TARGET_OBJECTS:imgfilter_reader_complete>
        $<TARGET_OBJECTS:imgfilter_writer_complete>)
endfunction()

# Sets `out` to the objects of the module library that reads with
# `profile` (exact or complete).
function(imgfilter_module_objects profile out)
    if(profile STREQUAL "exact")
        set(suffix "")
        set(writer "")
    elseif(profile STREQUAL "complete")
        set(suffix "_complete")
        set(writer $<TARGET_OBJECTS:imgfilter_writer_complete>)
    else()
        message(FATAL_ERROR "imgfilter_module_objects: no profile '${profile}'")
    endif()
    set(${out}
        $<TARGET_OBJECTS:imgfilter_core>
        $<TARGET_OBJECTS:imgfilter_reader${suffix}>
        ${writer}
        $<TARGET_OBJECTS:imgfilter_module${suffix}>
        PARENT_SCOPE)
endfunction()
