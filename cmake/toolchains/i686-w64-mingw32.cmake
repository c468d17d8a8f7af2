# Cross-builds zolt for Windows (i686) with Debian's mingw-w64
# (g++-mingw-w64-i686); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZOLT_MINGW_TRIPLET i686-w64-mingw32)
# The posix thread model gives std::thread to the tests; winpthread is
# linked statically like the rest of the runtime.
set(CMAKE_C_COMPILER ${ZOLT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOLT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOLT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOLT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
