# Libraries for builds the machine's own packages do not fit: a cross build
# for Windows, or a 32-bit build on a 64-bit system.
#
# Header-only libraries (CLI11, fast_float) come from the build machine's
# Debian packages. Only their own folders are put on the include path, by a
# link in the build tree, never the whole of /usr/include, whose C headers
# belong to another target.
function(zolt_header_only_library target folder)
  if(TARGET ${target})
    return()
  endif()
  set(root ${PROJECT_BINARY_DIR}/host-headers/${folder})
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install its Debian package")
  endif()
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()

# GoogleTest built from the sources Debian's googletest package ships in
# /usr/src/googletest, with this build's compiler.
macro(zolt_googletest_from_source)
  if(NOT TARGET GTest::gtest)
    set(ZOLT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZOLT_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
endmacro()
