# Builds one of the hosts of tests/hosts/ the way its users build it, runs
# it on the bundled sample from a folder that is neither the library's nor
# the host's, and compares what it wrote with the reference, bit for bit.
#
#   HOST       c-linked, c-dlopen, csharp, pascal, node or python
#   SOURCE     the source tree; LIBRARY_DIR: the folder of libzolt.so*
#   WORK       a folder of its own; REFERENCE: the output every host must
#              write (c-linked writes it, after checking it against
#              REFERENCE_SHA256)
#   C_COMPILER, C_FLAGS, MCS, MONO, FPC, NODE, NPM, PYTHON: the tools
#   EMULATOR   for the C hosts of a Windows build: wine, which finds
#              ZOLT.dll in LIBRARY_DIR through WINEPATH; IMPORT_LIBRARY is
#              libZOLT.dll.a
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/build ${WORK}/run ${WORK}/runtime)
set(hosts ${SOURCE}/tests/hosts)
set(sample ${SOURCE}/data/sp500-2000.csv)
set(output ${WORK}/run/output.f32)

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "IN" "")
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${arg_IN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}) in ${arg_IN}: ${arg_UNPARSED_ARGUMENTS}\n${out}\n${err}")
  endif()
  message(STATUS "${out}${err}")
endfunction()

if(NOT EMULATOR)
  # The hosts find the library on the library path, in a folder that holds
  # only what the runtime package installs, libzolt.so.0 (the linked C host
  # through its rpath alone, as docs/hosts.md builds it).
  file(COPY_FILE ${LIBRARY_DIR}/libzolt.so.0 ${WORK}/runtime/libzolt.so.0)
  set(library_path ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK}/runtime)
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
endif()

if(EMULATOR)
  # Under Wine the programs see this machine's root as drive Z:.
  set(run_host ${CMAKE_COMMAND} -E env WINEPATH=Z:${LIBRARY_DIR} ${EMULATOR} ${WORK}/build/host.exe
    Z:${sample} Z:${output})
  if(HOST STREQUAL "c-linked")
    run(${C_COMPILER} -Wall -Wextra -Werror ${hosts}/linked.c -I ${SOURCE}/include ${IMPORT_LIBRARY} -o host.exe
      IN ${WORK}/build)
  elseif(HOST STREQUAL "c-dlopen")
    run(${C_COMPILER} -Wall -Wextra -Werror ${hosts}/dlopen.c -o host.exe IN ${WORK}/build)
  else()
    message(FATAL_ERROR "no Windows host ${HOST}")
  endif()
  run(${run_host} IN ${WORK}/run)
elseif(HOST STREQUAL "c-linked")
  run(${C_COMPILER} ${c_flags} -Wall -Wextra -Werror ${hosts}/linked.c -I ${SOURCE}/include
    -L ${LIBRARY_DIR} -lzolt -Wl,-rpath,${LIBRARY_DIR} -o host IN ${WORK}/build)
  run(${WORK}/build/host ${sample} ${output} IN ${WORK}/run)
elseif(HOST STREQUAL "c-dlopen")
  run(${C_COMPILER} ${c_flags} -Wall -Wextra -Werror ${hosts}/dlopen.c -ldl -o host IN ${WORK}/build)
  run(${library_path} ${WORK}/build/host ${sample} ${output} IN ${WORK}/run)
elseif(HOST STREQUAL "csharp")
  # DllImport("zolt") finds libzolt.so, the development package's link,
  # and with host.exe.config beside it the runtime's libzolt.so.0.
  run(${MCS} -warnaserror -out:host.exe ${hosts}/host.cs IN ${WORK}/build)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${LIBRARY_DIR} ${MONO} ${WORK}/build/host.exe ${sample} ${output}
    IN ${WORK}/run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${output} ${REFERENCE} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${HOST} with libzolt.so: ${output} differs from the C host's ${REFERENCE}")
  endif()
  file(REMOVE ${output})
  file(COPY ${hosts}/host.exe.config DESTINATION ${WORK}/build)
  run(${library_path} ${MONO} ${WORK}/build/host.exe ${sample} ${output} IN ${WORK}/run)
elseif(HOST STREQUAL "pascal")
  # The Linux linker needs the libzolt.so link, as for -lzolt in C.
  run(${FPC} -vw -Sew -FE${WORK}/build -Fl${LIBRARY_DIR} ${hosts}/host.pas IN ${WORK}/build)
  run(${library_path} ${WORK}/build/host ${sample} ${output} IN ${WORK}/run)
elseif(HOST STREQUAL "node")
  # koffi from the npm registry, into the host's own folder, where Node's
  # require() looks first.
  file(COPY ${hosts}/host.js DESTINATION ${WORK}/build)
  run(${NPM} install --no-audit --no-fund --no-save --no-package-lock koffi IN ${WORK}/build)
  run(${library_path} ${NODE} ${WORK}/build/host.js ${sample} ${output} IN ${WORK}/run)
elseif(HOST STREQUAL "python")
  run(${library_path} ${PYTHON} -B ${hosts}/host.py ${sample} ${output} IN ${WORK}/run)
else()
  message(FATAL_ERROR "no host ${HOST}")
endif()

if(HOST STREQUAL "c-linked")
  file(SHA256 ${output} sum)
  if(NOT sum STREQUAL REFERENCE_SHA256)
    message(FATAL_ERROR "the C host's output has SHA-256 ${sum}, not ${REFERENCE_SHA256}")
  endif()
  file(COPY_FILE ${output} ${REFERENCE})
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${output} ${REFERENCE} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${HOST}: ${output} differs from the C host's ${REFERENCE}")
  endif()
endif()
