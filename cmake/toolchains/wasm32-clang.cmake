# WebAssembly (wasm32) with Debian's clang and wasm-ld (packages clang-14,
# lld): freestanding, with no C library and no sysroot. Only the browser
# modules are built this way (the preset wasm).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(ZOLT_WASM_CLANG NAMES clang-14 clang REQUIRED)
find_program(ZOLT_WASM_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${ZOLT_WASM_CLANG})
set(CMAKE_CXX_COMPILER ${ZOLT_WASM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET wasm32)
set(CMAKE_CXX_COMPILER_TARGET wasm32)

# There is nothing to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(ZOLT_WASM ON CACHE BOOL "Build the WebAssembly modules only" FORCE)
