# Fails if an instruction set's kernel object (OBJECTS, a ;-list, filtered
# by PATTERN) defines any symbol the linker could share with other code,
# besides its kernel: a weak instance of a template, compiled for AVX2, may
# otherwise be the one every caller gets, on CPUs without AVX2 too.
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "${PATTERN}")
    continue()
  endif()
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  # Code that other objects can reach: global (T) and weak (W) functions.
  string(REGEX MATCHALL "[0-9a-fA-F]+ [TW] [^\n]+" shared "${symbols}")
  list(FILTER shared EXCLUDE REGEX " T _?_ZN4zolt6detail17computeSeries(Sse2|Avx2)EPKfiPf$")
  # 32-bit PIC's program-counter thunks are two instructions, the same for
  # every instruction set.
  list(FILTER shared EXCLUDE REGEX " T __x86\\.get_pc_thunk\\.[a-z]+$")
  if(shared)
    message(FATAL_ERROR "${object} shares more than its kernel: ${shared}")
  endif()
  message(STATUS "${object}: only its kernel")
endforeach()
