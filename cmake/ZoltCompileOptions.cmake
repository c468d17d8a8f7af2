# Flags every zolt target gets through the interface target zolt_compile_options.
#
# The results are specified to the last bit, so the compiler may not
# reassociate, contract a multiply and an add into one fused operation, or
# keep intermediates in x87 registers with their extra precision.
add_library(zolt_compile_options INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Compiler flags only: a Windows build also compiles a resource script.
  # The source and build folders are left out of every object (debug
  # information, symbol tables), so that builds in different folders give
  # the same bytes; the build folder is mapped last, as it may lie inside
  # the source folder.
  set(zolt_flags
    -ffp-contract=off -fno-fast-math
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wdouble-promotion
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=
    $<$<BOOL:${ZOLT_WARNINGS_AS_ERRORS}>:-Werror>)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "i.86|x86|AMD64|amd64")
    list(APPEND zolt_flags -msse2 -mfpmath=sse)
  endif()
  target_compile_options(zolt_compile_options INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${zolt_flags}>")
  if(MINGW)
    # Nothing beyond system DLLs: libgcc, libstdc++ and winpthread go
    # inside each program (ZOLT.dll links no C or C++ run time at all).
    # The linker's time stamp would make every build's bytes differ.
    target_link_options(zolt_compile_options INTERFACE -static -static-libgcc -static-libstdc++
      -Wl,--no-insert-timestamp)
  endif()
elseif(MSVC)
  target_compile_options(zolt_compile_options INTERFACE /fp:precise /W4
    $<$<BOOL:${ZOLT_WARNINGS_AS_ERRORS}>:/WX>)
endif()
