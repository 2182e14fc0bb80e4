# Installs the build into a fresh prefix, then builds the consumer host
# against it twice (CMake package and pkg-config) and runs it and the
# installed imgconv on a bundled sample.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect text want what)
    string(FIND "${text}" "${want}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what}: have '${text}', want it to contain '${want}'")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(sample "${SOURCE_DIR}/samples/bullseye-1plane.img")
# The pixels draw_samples.py inks for the bullseye.
set(want "128 x 96, 96 lines, 4500 set pixels, 2 colours")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file include/imgfilter/filter/records.h include/imgfilter/kernel/kernel_services.h
             include/imgfilter/host/kernel/imgkernel.h bin/imgconv share/man/man1/imgconv.1
             share/bash-completion/completions/imgconv)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()
file(GLOB_RECURSE exact_modules "${prefix}/*/libimgfilter.so.*")
file(GLOB_RECURSE complete_modules "${prefix}/*/libimgfilter-complete.so.*")
if(NOT exact_modules OR NOT complete_modules)
    message(FATAL_ERROR "libimgfilter.so or libimgfilter-complete.so is not installed")
endif()
file(GLOB_RECURSE configs "${prefix}/*/imgfilterConfig.cmake")
file(GLOB_RECURSE pcfiles "${prefix}/*/imgfilter.pc")
if(NOT configs OR NOT pcfiles)
    message(FATAL_ERROR "imgfilterConfig.cmake or imgfilter.pc is not installed")
endif()

# The CMake package.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/imgconv/consumer" -B "${WORK_DIR}/cmake-build"
    -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer" "${sample}")
expect("${output}" "${want}" "consumer built with find_package")

# pkg-config, with the installed libraries found at run time through
# LD_LIBRARY_PATH as for any library outside the system folders.
list(GET pcfiles 0 pcfile)
get_filename_component(pcdir "${pcfile}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(pkg-config --cflags imgfilter)
string(STRIP "${output}" cflags)
run(pkg-config --libs imgfilter)
string(STRIP "${output}" libs)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
run(cc ${cflags} "${SOURCE_DIR}/tests/imgconv/consumer/consumer.c" -o "${WORK_DIR}/pc-consumer" ${libs})
run(pkg-config --variable=libdir imgfilter)
string(STRIP "${output}" libdir)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run("${WORK_DIR}/pc-consumer" "${sample}")
expect("${output}" "${want}" "consumer built with pkg-config")
unset(ENV{LD_LIBRARY_PATH})

# The installed imgconv finds the installed modules by itself: the complete
# one by default, which reads 2-plane files, the exact one with --exact.
run("${prefix}/bin/imgconv" info "${sample}")
expect("${output}" "128 x 96, 1 bit per pixel" "installed imgconv")
run("${prefix}/bin/imgconv" decode "${sample}" "${WORK_DIR}/bullseye.png")
set(two_planes "${SOURCE_DIR}/tests/fixtures/variants/planes-2.img")
run("${prefix}/bin/imgconv" info "${two_planes}")
expect("${output}" "21 x 3, 4 bits per pixel" "installed imgconv, complete module")
execute_process(COMMAND "${prefix}/bin/imgconv" --exact info "${two_planes}"
                RESULT_VARIABLE status ERROR_VARIABLE err)
expect("${status}: ${err}" "1: imgconv: ${two_planes}: has 2 planes" "installed imgconv --exact")
run("${prefix}/bin/imgconv" --exact decode "${sample}" "${WORK_DIR}/bullseye-exact.png")

file(REMOVE_RECURSE "${WORK_DIR}")
