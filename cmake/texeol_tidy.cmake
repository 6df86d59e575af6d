# The tidy target (-DTEXEOL_TIDY=ON, as the tidy presets have it):
# clang-tidy, with the checks of .clang-tidy, over every source file texeol
# itself is built from, read through the compile commands this build
# writes. Each file is one job of the build tool, so the files are checked
# in parallel, and again only once they, a header of src/ or .clang-tidy
# change. A finding fails the target.
option(TEXEOL_TIDY "Define the tidy target: clang-tidy over the sources of texeol (needs clang-tidy)"
       OFF)
set(TEXEOL_TIDY_SOURCES "" CACHE STRING
    "A regular expression: the tidy target checks only the sources whose path matches it")
if(NOT TEXEOL_TIDY)
  return()
endif()

find_program(TEXEOL_CLANG_TIDY NAMES clang-tidy)
if(NOT TEXEOL_CLANG_TIDY)
  message(FATAL_ERROR "TEXEOL_TIDY needs clang-tidy, which was not found. "
                      "On Debian: apt-get install clang-tidy")
endif()
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

set(tidy_arguments --quiet -p ${PROJECT_BINARY_DIR})
if(CMAKE_CROSSCOMPILING)
  # clang-tidy reads a cross compiler's commands as the build machine's,
  # unless told the target and where the cross compiler's C++ library
  # headers are; it finds the target's C headers itself.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE tidy_target OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND tidy_arguments --extra-arg=--target=${tidy_target})
  foreach(directory IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(directory MATCHES "/c\\+\\+")
      list(APPEND tidy_arguments --extra-arg=-isystem${directory})
    endif()
  endforeach()
endif()

file(GLOB_RECURSE tidy_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h)
set(tidy_stamps "")
foreach(target texeol_core texeol)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(TEXEOL_TIDY_SOURCES AND NOT relative MATCHES "${TEXEOL_TIDY_SOURCES}")
      continue()
    endif()
    set(stamp ${PROJECT_BINARY_DIR}/tidy/${relative}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/tidy_file.cmake ${stamp}
              ${TEXEOL_CLANG_TIDY} ${tidy_arguments} ${source}
      DEPENDS ${source} ${tidy_headers} ${PROJECT_SOURCE_DIR}/.clang-tidy
              ${CMAKE_CURRENT_LIST_DIR}/tidy_file.cmake
      COMMENT "clang-tidy ${relative}"
      VERBATIM)
    list(APPEND tidy_stamps ${stamp})
  endforeach()
endforeach()
if(NOT tidy_stamps)
  message(FATAL_ERROR "TEXEOL_TIDY_SOURCES (${TEXEOL_TIDY_SOURCES}) leaves no source to check")
endif()
add_custom_target(tidy DEPENDS ${tidy_stamps})
