# Installation (CMake package config, pkg-config file, licence, the sample)
# and CPack: a .tar.gz on Linux, a .zip for each Windows architecture, each
# with a SHA256SUMS of what it holds. The Debian packages are made from
# debian/ with dpkg-buildpackage, in a copy of the tree, by
# packaging/debian/build-debs.sh (the target `debs`).
include(CMakePackageConfigHelpers)

option(ZOLT_PKGCONFIG_RELOCATABLE
  "zolt.pc finds the installation from its own folder (off: it names CMAKE_INSTALL_PREFIX, as a distribution's package does)"
  ON)

set(zolt_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zolt)
install(EXPORT zoltTargets NAMESPACE zolt:: DESTINATION ${zolt_cmake_dir} FILE zoltTargets.cmake)
configure_package_config_file(cmake/zoltConfig.cmake.in ${PROJECT_BINARY_DIR}/zoltConfig.cmake
  INSTALL_DESTINATION ${zolt_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zoltConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zoltConfig.cmake ${PROJECT_BINARY_DIR}/zoltConfigVersion.cmake
  DESTINATION ${zolt_cmake_dir})

if(WIN32)
  set(ZOLT_LINK_NAME ZOLT)
else()
  set(ZOLT_LINK_NAME zolt)
endif()
# A tarball can be unpacked anywhere, so its zolt.pc counts from its own
# folder; pkg-config then prints paths such as .../lib/pkgconfig/../../include,
# which are right wherever the tree lies. A distribution's package names
# /usr, and pkg-config prints -I/usr/include (or nothing, for the system's
# own folders).
if(ZOLT_PKGCONFIG_RELOCATABLE)
  file(RELATIVE_PATH zolt_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" zolt_pc_to_prefix "${zolt_pc_to_prefix}")
  set(ZOLT_PC_PREFIX "\${pcfiledir}/${zolt_pc_to_prefix}")
else()
  set(ZOLT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(cmake/zolt.pc.in ${PROJECT_BINARY_DIR}/zolt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zolt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence, and the bundled sample with its own licence beside it.
if(WIN32)
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  install(FILES data/sp500-2000.csv data/README.md DESTINATION sample)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES data/sp500-2000.csv data/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The Python module, for a distribution's package only: pip installs it
# anywhere else (python/).
if(NOT WIN32)
  install(DIRECTORY python/zolt DESTINATION lib/python3/dist-packages COMPONENT python EXCLUDE_FROM_ALL
    PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
endif()

set(CPACK_PACKAGE_NAME zolt)
set(CPACK_PACKAGE_VENDOR "the zolt authors")
set(CPACK_PACKAGE_CONTACT "zolt authors <zolt-authors@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/sha256sums.cmake)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(ZOLT_WINDOWS_ARCHITECTURE "32-bit x86")
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(ZOLT_WINDOWS_ARCHITECTURE "64-bit x64")
    set(CPACK_SYSTEM_NAME win64)
  endif()
  configure_file(packaging/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  find_program(ZOLT_DPKG_BUILDPACKAGE dpkg-buildpackage)
  if(ZOLT_DPKG_BUILDPACKAGE)
    add_custom_target(debs
      COMMAND ${PROJECT_SOURCE_DIR}/packaging/debian/build-debs.sh ${PROJECT_BINARY_DIR}/debs
      COMMENT "Building the Debian packages into ${PROJECT_BINARY_DIR}/debs"
      USES_TERMINAL VERBATIM)
  endif()
endif()
include(CPack)
