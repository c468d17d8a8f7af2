# docs/hosts.md shows each host of tests/hosts/ as it is: after the line
# "<!-- tests/hosts/NAME -->" comes a fenced block holding exactly that file.
# Fails on a host the page leaves out or shows otherwise.
set(page docs/hosts.md)
file(READ ${SOURCE}/${page} text)
file(GLOB hosts RELATIVE ${SOURCE}/tests/hosts ${SOURCE}/tests/hosts/*)
# Beside the hosts are their tests: this file, check_host.cmake, CMakeLists.txt.
list(FILTER hosts EXCLUDE REGEX "^(CMakeLists\\.txt|check_.*\\.cmake)$")
foreach(name IN LISTS hosts)
  file(READ ${SOURCE}/tests/hosts/${name} expected)
  string(FIND "${text}" "<!-- tests/hosts/${name} -->\n```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${page} does not show tests/hosts/${name}")
  endif()
  # The block starts after its opening fence's line and ends before the
  # next fence that starts a line.
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "```" fence)
  string(SUBSTRING "${rest}" ${fence} -1 rest)
  string(FIND "${rest}" "\n" line_end)
  math(EXPR line_end "${line_end} + 1")
  string(SUBSTRING "${rest}" ${line_end} -1 rest)
  string(FIND "${rest}" "\n```" fence)
  math(EXPR fence "${fence} + 1")
  string(SUBSTRING "${rest}" 0 ${fence} shown)
  if(NOT shown STREQUAL expected)
    message(FATAL_ERROR "${page} shows tests/hosts/${name} otherwise than the file:\n${shown}")
  endif()
endforeach()
message(STATUS "${page} shows every host as it is: ${hosts}")
