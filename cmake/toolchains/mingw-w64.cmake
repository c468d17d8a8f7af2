# What both mingw-w64 toolchain files share; each sets ZOLT_MINGW_TRIPLET
# and CMAKE_SYSTEM_PROCESSOR first. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives std::thread to the tests; winpthread is
# linked statically like the rest of the runtime.
set(CMAKE_C_COMPILER ${ZOLT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOLT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOLT_MINGW_TRIPLET}-windres)
# strip with a fixed time stamp (see the script).
set(CMAKE_STRIP ${CMAKE_CURRENT_LIST_DIR}/${ZOLT_MINGW_TRIPLET}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOLT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
