# Checks a Linux shared library (LIBRARY) with binutils' nm and objdump:
# - it exports exactly the symbols named in EXPECTED (a ;-list);
# - it carries the SONAME given in SONAME;
# - it needs every library in NEEDED (a ;-list), libc.so.6 for one: glibc's
#   loader trips over a library that needs nothing when some hosts exit;
# - with NO_INITIALISERS, the dynamic loader finds no code of the library
#   to run at load or unload: no DT_INIT or DT_FINI, no init, fini or
#   preinit arrays (a sanitizer build's instrumentation brings its own);
# - with NO_IRELATIVE, the loader runs no resolver of the library's while
#   relocating it (GNU ifunc, an IRELATIVE relocation).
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

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
string(REGEX MATCH "Dynamic Section:\n(([ \t]+[^\n]*\n)*)" unused "${headers}")
set(dynamic "${CMAKE_MATCH_1}")

if(SONAME)
  if(NOT dynamic MATCHES "SONAME +${SONAME}\n")
    message(FATAL_ERROR "${LIBRARY} has no SONAME ${SONAME}:\n${dynamic}")
  endif()
  message(STATUS "SONAME: ${SONAME}")
endif()

foreach(library IN LISTS NEEDED)
  string(REPLACE "." "\\." pattern "${library}")
  if(NOT dynamic MATCHES "NEEDED +${pattern}\n")
    message(FATAL_ERROR "${LIBRARY} does not declare ${library} as needed:\n${dynamic}")
  endif()
  message(STATUS "needs: ${library}")
endforeach()

if(NO_INITIALISERS)
  string(REGEX MATCHALL "(^|\n) +(INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY) +[^\n]+" entries "${dynamic}")
  if(entries)
    string(REPLACE "\n" "" entries "${entries}")
    message(FATAL_ERROR "${LIBRARY} has code the loader runs at load or unload: ${entries}")
  endif()
  message(STATUS "no initialiser or finaliser")
endif()

if(NO_IRELATIVE)
  execute_process(COMMAND ${OBJDUMP} -R ${LIBRARY} OUTPUT_VARIABLE relocations RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -R ${LIBRARY} failed")
  endif()
  string(REGEX MATCHALL "[^\n]*_IRELATIVE[^\n]*" resolved "${relocations}")
  if(resolved)
    message(FATAL_ERROR "${LIBRARY} has resolvers the loader runs while relocating it (GNU ifunc): ${resolved}")
  endif()
  message(STATUS "no IRELATIVE relocation")
endif()
