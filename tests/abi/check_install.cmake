# Installs the build at BUILD into WORK/installed, moves the tree elsewhere,
# as a user who unpacks the tarball where they like does, then builds the C
# host tests/abi/c_consumer.c against it both ways a project would, and runs
# it:
# - with CMake: find_package(zolt) and the target zolt::zolt;
# - with pkg-config: the flags of zolt.pc, which must point into the moved
#   tree.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/moved/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/installed)
file(MAKE_DIRECTORY ${WORK}/moved)
file(RENAME ${WORK}/installed ${prefix})

# C_FLAGS: the build's own, such as -m32, which its consumers need too.
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/abi/consumer -B ${WORK}/with-cmake -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/with-cmake)
run(${WORK}/with-cmake/consumer)
message(STATUS "find_package(zolt): ${last_output}")

file(GLOB_RECURSE pc_files ${prefix}/*/zolt.pc)
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs zolt)
string(STRIP "${last_output}" flags)
if(NOT flags STREQUAL "-I${pc_dir}/../../include -L${pc_dir}/../../lib -lzolt")
  message(FATAL_ERROR "pkg-config zolt in the moved tree: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${C_FLAGS} ${flags}")
run(${C_COMPILER} ${SOURCE}/tests/abi/c_consumer.c ${flags} -o ${WORK}/with-pkg-config)
get_filename_component(libdir "${pc_dir}" DIRECTORY)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/with-pkg-config)
message(STATUS "pkg-config zolt: ${last_output}")
