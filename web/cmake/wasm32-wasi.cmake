# Toolchain for the browser build: clang with the wasm32-wasi target.
# Debian's wasi-libc supplies memcpy and memset; nothing else of a C
# runtime is linked, and no WASI start-up code, so the module's only
# imports are the kernel services and the web host's routines.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(IMGFILTER_WASM_CLANG NAMES clang-14 clang REQUIRED)
find_program(IMGFILTER_WASM_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${IMGFILTER_WASM_CLANG})
set(CMAKE_CXX_COMPILER ${IMGFILTER_WASM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

# A wasm executable cannot be run during configuration; test the compilers
# by building a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
