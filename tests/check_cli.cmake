# The zolt host as a user runs it, on any platform (PROGRAM may start with
# an emulator such as wine):
# - on the bundled sample INPUT it writes exactly EXPECTED, into a new file
#   and over an old one;
# - the sample newest first gives each row the same value;
# - on Windows, NUL is written as the device, not replaced by a file;
# - a malformed file is refused with its line number, and no output file,
#   temporary or final, is left behind;
# - with CHART_EXPECTED, --svg draws exactly that chart, and RSVG_CONVERT
#   renders it.
list(FILTER PROGRAM EXCLUDE REGEX "^$")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${INPUT} DESTINATION ${WORK})
get_filename_component(input_name ${INPUT} NAME)

execute_process(COMMAND ${PROGRAM} ${input_name} -o out.csv
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zolt failed on ${input_name} (${result}): ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/out.csv ${EXPECTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${WORK}/out.csv differs from ${EXPECTED}")
endif()

# Again over the file just written: the replacing path.
execute_process(COMMAND ${PROGRAM} ${input_name} -o out.csv
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/out.csv ${EXPECTED} RESULT_VARIABLE differs)
if(result OR differs)
  message(FATAL_ERROR "zolt did not replace out.csv with the same output (${result}): ${errors}")
endif()

# Newest first: the same rows, the same values, in the input's order.
file(STRINGS ${INPUT} rows)
list(POP_FRONT rows header)
list(REVERSE rows)
list(JOIN rows "\n" body)
file(WRITE ${WORK}/newest-first.csv "${header}\n${body}\n")
execute_process(COMMAND ${PROGRAM} newest-first.csv -o newest-first-out.csv
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
file(STRINGS ${WORK}/newest-first-out.csv got)
file(STRINGS ${EXPECTED} want)
list(POP_FRONT got got_header)
list(POP_FRONT want want_header)
list(REVERSE want)
if(result OR NOT got STREQUAL want OR NOT got_header STREQUAL want_header)
  message(FATAL_ERROR "the sample newest first does not give each row its value (${result}): ${errors}")
endif()
file(REMOVE ${WORK}/newest-first.csv ${WORK}/newest-first-out.csv)

if(WINDOWS_DEVICES)
  execute_process(COMMAND ${PROGRAM} ${input_name} -o NUL --svg nul.svg
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
  file(GLOB made RELATIVE ${WORK} ${WORK}/NUL* ${WORK}/nul* ${WORK}/.NUL* ${WORK}/.nul*)
  if(result OR made)
    message(FATAL_ERROR "-o NUL and --svg nul.svg made files (${result}: ${made}): ${errors}")
  endif()
endif()

file(WRITE ${WORK}/bad.csv "date,close\n2024-01-01,1\n2024-01-02,2\n2024-01-03,two\n2024-01-04,4\n")
execute_process(COMMAND ${PROGRAM} bad.csv -o bad-out.csv
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "zolt accepted a malformed file")
endif()
if(NOT errors MATCHES "bad.csv:4: column 2 \\('close'\\): 'two' is not a number")
  message(FATAL_ERROR "zolt's message does not name the line and the column: ${errors}")
endif()
file(GLOB left RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
list(REMOVE_ITEM left chart.svg chart.png)
list(SORT left)
set(expected_files ${input_name} bad.csv out.csv)
list(SORT expected_files)
if(NOT left STREQUAL expected_files)
  message(FATAL_ERROR "a refused run left files behind: ${left}")
endif()
# The chart of the sample is the one the README shows, and it renders.
if(CHART_EXPECTED)
  execute_process(COMMAND ${PROGRAM} ${input_name} -o out.csv --svg chart.svg
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/chart.svg ${CHART_EXPECTED} RESULT_VARIABLE differs)
  if(result OR differs)
    message(FATAL_ERROR "the sample's chart differs from ${CHART_EXPECTED} (${result}: ${errors}); "
      "if the change is meant, write it again with: zolt data/${input_name} -o /dev/null --svg ${CHART_EXPECTED}"
      " and render it with rsvg-convert")
  endif()
  execute_process(COMMAND ${RSVG_CONVERT} -o ${WORK}/chart.png ${WORK}/chart.svg RESULT_VARIABLE result ERROR_VARIABLE errors)
  file(SIZE ${WORK}/chart.png png_size)
  if(result OR png_size LESS 10000)
    message(FATAL_ERROR "rsvg-convert cannot render the chart: ${errors}")
  endif()
  message(STATUS "the sample's chart is current and renders (${png_size} bytes of PNG)")
endif()
message(STATUS "sample output matches; a malformed file is refused cleanly")
