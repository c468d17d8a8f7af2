# Fails unless the shared library at LIBRARY exports exactly the symbols
# named in EXPECTED (a ;-list) and carries the SONAME given in SONAME.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  # "address type name"; absolute symbols (type A) are version nodes.
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ ]+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND exported "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT exported STREQUAL EXPECTED)
  message(FATAL_ERROR "${LIBRARY} exports [${exported}], not [${EXPECTED}]:\n${listing}")
endif()
message(STATUS "exports: ${exported}")

if(SONAME)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers)
  if(NOT headers MATCHES "SONAME +${SONAME}\n")
    message(FATAL_ERROR "${LIBRARY} has no SONAME ${SONAME}:\n${headers}")
  endif()
  message(STATUS "SONAME: ${SONAME}")
endif()
