# Checks a Windows build with mingw's objdump:
# - LIBRARY exports one name, ZOLT, at ordinal 1;
# - LIBRARY and every one of PROGRAMS import system DLLs only;
# - with STDCALL_BYTES > 0, ZOLT returns with `ret STDCALL_BYTES`, popping
#   its own arguments as __stdcall requires.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()

# objdump lists the export address table ("[   0] +base[   1] 14b0 Export
# RVA": slot, ordinal, address) and the name table ("[   0] ZOLT").
string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" unused "${headers}")
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" ordinals "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" unused "${headers}")
string(REGEX MATCHALL "\\] [^\n]+" names "${CMAKE_MATCH_1}")
if(NOT ordinals MATCHES "^\\+base\\[ *1\\]$" OR NOT names STREQUAL "] ZOLT")
  message(FATAL_ERROR "${LIBRARY} must export ZOLT alone at ordinal 1; it has ordinals [${ordinals}], "
    "names [${names}]:\n${headers}")
endif()
message(STATUS "exports: ZOLT at ordinal 1, nothing else")

foreach(binary ${LIBRARY} ${PROGRAMS})
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE binary_headers)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${binary_headers}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower MATCHES "^(kernel32|msvcrt|ucrtbase|advapi32|user32|ntdll|api-ms-win-[a-z0-9-]+)\\.dll$")
      message(FATAL_ERROR "${binary} imports ${dll}, which a plain Windows machine lacks")
    endif()
  endforeach()
  message(STATUS "${binary} imports: ${imports}")
endforeach()

if(STDCALL_BYTES GREATER 0)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY} OUTPUT_VARIABLE code)
  string(REGEX MATCH "<_?ZOLT@16>:\n(([^\n]+\n)*)" body "${code}")
  if(NOT body)
    message(FATAL_ERROR "no code for ZOLT@16 in ${LIBRARY}")
  endif()
  math(EXPR hex "${STDCALL_BYTES}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX MATCHALL "\tret[^\n]*" returns "${CMAKE_MATCH_1}")
  foreach(instruction IN LISTS returns)
    if(NOT instruction MATCHES "ret +\\$${hex}$")
      message(FATAL_ERROR "ZOLT returns with '${instruction}', not 'ret ${hex}'")
    endif()
  endforeach()
  if(NOT returns)
    message(FATAL_ERROR "ZOLT has no ret instruction:\n${CMAKE_MATCH_1}")
  endif()
  message(STATUS "ZOLT returns with: ${returns}")
endif()
