# cmake -P tidy_file.cmake STAMP CLANG-TIDY ARGUMENTS...: runs clang-tidy on
# one file and says what it found, but for its count of the warnings it kept
# back (those in system headers, or outside the header filter), which says
# nothing of texeol's code. STAMP is touched once the file passes; a finding
# fails as clang-tidy does.
set(command "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE 4 ${last})
  list(APPEND command "${CMAKE_ARGV${index}}")
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
string(REGEX REPLACE "(^|\n)[0-9]+ warnings? generated\\." "" output "${output}")
string(STRIP "${output}" output)
if(output)
  message("${output}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-tidy: ${status}")
endif()
file(TOUCH ${CMAKE_ARGV3})
