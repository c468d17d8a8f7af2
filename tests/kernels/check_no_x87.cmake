# Fails if LIBRARY holds any x87 arithmetic: a 32-bit build must do all its
# arithmetic in SSE2, where the host's x87 precision and rounding settings
# cannot reach it. Instructions that only manage the x87 state (the C
# runtime's start-up resets it) are not arithmetic.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY} OUTPUT_VARIABLE code RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "\n[ 0-9a-f]+:\tf[a-z0-9]+[^\n]*" instructions "${code}")
set(x87)
foreach(instruction IN LISTS instructions)
  if(NOT instruction MATCHES "\t(fn?init|fn?clex|fn?stcw|fldcw|fn?stsw|fn?save|frstor|fxsave|fxrstor|fn?stenv|fldenv|fwait)( |$)")
    list(APPEND x87 "${instruction}")
  endif()
endforeach()
if(x87)
  list(SUBLIST x87 0 10 some)
  message(FATAL_ERROR "${LIBRARY} uses the x87 unit:${some}")
endif()
message(STATUS "${LIBRARY}: no x87 instructions")
