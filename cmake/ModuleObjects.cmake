# The module's code as object libraries, declared once for every build
# (native, Windows, wasm):
#   imgfilter_core             reader, writer and header code, shared by both
#   imgfilter_module           the entry points that read with the exact profile
#   imgfilter_module_complete  the entry points that read with the complete profile
# A library or program of the module takes imgfilter_core and one of the two.
function(imgfilter_declare_module_objects root)
    foreach(target imgfilter_core imgfilter_module imgfilter_module_complete)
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
    target_compile_definitions(imgfilter_module_complete PRIVATE IMGFILTER_COMPLETE_PROFILE=1)
endfunction()
