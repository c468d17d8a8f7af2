# The zolt host as a user runs it, on any platform (PROGRAM may start with
# an emulator such as wine):
# - on the bundled sample INPUT it writes exactly EXPECTED, into a new file
#   and over an old one;
# - the sample newest first gives each row the same value;
# - a file with a second hard link is rewritten, so both names see it;
# - --svg - is standard output, and -o - with it is refused;
# - on Windows, NUL (and CON, given a console) is written as the device,
#   not replaced by a file;
# - a malformed file is refused with its line number, and no output file,
#   temporary or final, is left behind;
# - with CHART_EXPECTED, --svg draws exactly that chart, and RSVG_CONVERT
#   renders it.
cmake_policy(SET CMP0007 NEW)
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

# A second name on the output file sees the new contents too.
file(WRITE ${WORK}/linked.csv "old contents, longer than nothing\n")
file(CREATE_LINK ${WORK}/linked.csv ${WORK}/other-name.csv RESULT link_result)
if(link_result STREQUAL "0")
  execute_process(COMMAND ${PROGRAM} ${input_name} -o linked.csv
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/other-name.csv ${EXPECTED} RESULT_VARIABLE differs)
  if(result OR differs)
    message(FATAL_ERROR "the second hard link to the output does not see the new contents (${result}): ${errors}")
  endif()
else()
  message(STATUS "no hard link here (${link_result}): not checked")
endif()
file(REMOVE ${WORK}/linked.csv ${WORK}/other-name.csv)

# The chart to standard output, and then not the CSV as well.
execute_process(COMMAND ${PROGRAM} ${input_name} -o out.csv --svg -
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE chart ERROR_VARIABLE errors)
if(result OR NOT chart MATCHES "^<svg .*</svg>\n$")
  message(FATAL_ERROR "--svg - did not write the chart to standard output (${result}): ${errors}")
endif()
execute_process(COMMAND ${PROGRAM} ${input_name} -o - --svg -
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE written ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT written STREQUAL "" OR NOT errors MATCHES "cannot both go to standard output")
  message(FATAL_ERROR "-o - --svg - was not refused (${result}): ${errors}")
endif()

if(WINDOWS_DEVICES)
  execute_process(COMMAND ${PROGRAM} ${input_name} -o NUL --svg nul.svg
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
  file(GLOB made RELATIVE ${WORK} ${WORK}/NUL* ${WORK}/nul* ${WORK}/.NUL* ${WORK}/.nul*)
  if(result OR made)
    message(FATAL_ERROR "-o NUL and --svg nul.svg made files (${result}: ${made}): ${errors}")
  endif()
  # CON needs a console: script(1) gives the emulator a terminal.
  find_program(SCRIPT script)
  if(SCRIPT)
    list(JOIN PROGRAM " " command)
    execute_process(COMMAND ${SCRIPT} -qec "${command} ${input_name} -o CON --svg con.svg" /dev/null
      WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    file(GLOB made RELATIVE ${WORK} ${WORK}/CON* ${WORK}/con* ${WORK}/.CON* ${WORK}/.con*)
    if(result OR made)
      message(FATAL_ERROR "-o CON and --svg con.svg made files or failed (${result}: ${made}): ${errors}")
    endif()
  else()
    message(STATUS "no script(1) to give a console: CON not checked")
  endif()
endif()

file(WRITE ${WORK}/bad.csv "date,close\n2024-01-01,1\n2024-01-02,2\n2024-01-03,two\n2024-01-04,4\n")
file(WRITE ${WORK}/kept.csv "old contents\n")
execute_process(COMMAND ${PROGRAM} bad.csv -o bad-out.csv
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "zolt accepted a malformed file")
endif()
execute_process(COMMAND ${PROGRAM} bad.csv -o kept.csv
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE kept_errors)
file(READ ${WORK}/kept.csv kept)
if(result EQUAL 0 OR NOT kept STREQUAL "old contents\n")
  message(FATAL_ERROR "a refused run changed the file it was to replace (${result}): ${kept_errors}")
endif()
if(NOT errors MATCHES "bad.csv:4: column 2 \\('close'\\): 'two' is not a number")
  message(FATAL_ERROR "zolt's message does not name the line and the column: ${errors}")
endif()
file(GLOB left RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
list(REMOVE_ITEM left chart.svg chart.png)
list(SORT left)
set(expected_files ${input_name} bad.csv kept.csv out.csv)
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
