# The README shows each host of tests/hosts/ as it is: after the line
# "<!-- tests/hosts/NAME -->" comes a fenced block holding exactly that file.
# Fails on a host the README leaves out or shows otherwise.
file(READ ${SOURCE}/README.md readme)
file(GLOB hosts RELATIVE ${SOURCE}/tests/hosts ${SOURCE}/tests/hosts/*)
foreach(name IN LISTS hosts)
  file(READ ${SOURCE}/tests/hosts/${name} expected)
  string(FIND "${readme}" "<!-- tests/hosts/${name} -->\n```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show tests/hosts/${name}")
  endif()
  # The block starts after its opening fence's line and ends before the
  # next fence that starts a line.
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```" fence)
  string(SUBSTRING "${rest}" ${fence} -1 rest)
  string(FIND "${rest}" "\n" line_end)
  math(EXPR line_end "${line_end} + 1")
  string(SUBSTRING "${rest}" ${line_end} -1 rest)
  string(FIND "${rest}" "\n```" fence)
  math(EXPR fence "${fence} + 1")
  string(SUBSTRING "${rest}" 0 ${fence} shown)
  if(NOT shown STREQUAL expected)
    message(FATAL_ERROR "README.md shows tests/hosts/${name} otherwise than the file:\n${shown}")
  endif()
endforeach()
message(STATUS "README.md shows every host as it is: ${hosts}")
