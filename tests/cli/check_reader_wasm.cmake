# The command's reading and computing part (the zolt_reader target) needs
# neither the file system nor the platform layer: each of its SOURCES
# (relative to TOOLS) compiles for wasm32-wasi with COMPILER and the
# SYSROOT, warnings as errors, and calls nothing but pure C library
# functions. FAST_FLOAT is the folder that holds fast_float/.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/include)
file(COPY ${FAST_FLOAT}/fast_float DESTINATION ${WORK}/include)
set(objects)
foreach(source IN LISTS SOURCES)
  string(MAKE_C_IDENTIFIER ${source} object)
  execute_process(COMMAND ${COMPILER} --target=wasm32-wasi --sysroot=${SYSROOT} -std=c++17 -O2
      -ffp-contract=off -fno-fast-math -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wdouble-promotion -Werror -I${TOOLS}/zolt -I${INCLUDE} -isystem ${WORK}/include
      -c ${TOOLS}/${source} -o ${WORK}/${object}.o
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(result)
    message(FATAL_ERROR "${source} does not compile for wasm32-wasi:\n${errors}")
  endif()
  list(APPEND objects ${WORK}/${object}.o)
endforeach()
execute_process(COMMAND ${NM} -u ${objects} OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
string(REGEX MATCHALL "U [A-Za-z_][A-Za-z0-9_]*" calls "${undefined}")
list(TRANSFORM calls REPLACE "^U " "")
list(FILTER calls EXCLUDE REGEX "^(_Z|__cxa_|_Unwind_|__wasm|__stack_pointer$|__assert_fail$|abort$)")
list(FILTER calls EXCLUDE REGEX "^(mem(cpy|move|set|chr|cmp)|strlen|snprintf|isalpha|tolower|pow|log10|floor|ceil)$")
list(REMOVE_DUPLICATES calls)
if(calls)
  message(FATAL_ERROR "zolt_reader calls more than pure C library functions: ${calls}")
endif()
list(LENGTH objects count)
message(STATUS "${count} sources of zolt_reader compile for wasm32-wasi")
