# cmake -P layering_test.cmake CHECK SCRATCH: runs the layering check CHECK
# over small trees made under SCRATCH, one include each, and fails unless
# it refuses exactly the includes that run upward and names the file.
cmake_policy(VERSION 3.25)
set(check ${CMAKE_ARGV3})
set(scratch ${CMAKE_ARGV4})

# The file planted, the header it includes, whether the check must refuse.
set(cases
    "platform/io/planted.cpp|report/reporter.h|refused"
    "platform/replace/planted.h|settings/run_settings.h|refused"
    "kernels/planted.h|platform/io/byte_stream.h|refused"
    "text/planted.h|kernels/kernels.h|refused"
    "report/planted.cpp|check/check.h|refused"
    "settings/planted.h|report/reporter.h|refused"
    "check/planted.cpp|driver/driver.h|refused"
    "convert/planted.cpp|check/check.h|refused"
    "policy/planted.cpp|report/reporter.h|refused"
    "elsewhere/planted.cpp|text/control_bytes.h|refused"
    "driver/planted.cpp|convert/convert.h|allowed"
    "check/planted.cpp|kernels/kernels.h|allowed"
    "kernels/planted.h|text/control_bytes.h|allowed"
    "platform/io/planted.cpp|platform/process/call_result.h|allowed"
    "report/planted.cpp|planted.h|allowed")

set(failures "")
set(number 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 planted)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  math(EXPR number "${number} + 1")
  set(tree ${scratch}/layering-${number})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/text/control_bytes.h "#pragma once\n")
  file(WRITE ${tree}/src/${planted} "#include <cstddef>\n\n#include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${check} ${tree}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "refused")
    string(FIND "${output}" "src/${planted}" named)
    if(status EQUAL 0 OR named EQUAL -1)
      string(APPEND failures "src/${planted} including ${header}: not refused by name:\n${output}\n")
    endif()
  elseif(NOT status EQUAL 0)
    string(APPEND failures "src/${planted} including ${header}: refused:\n${output}\n")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
