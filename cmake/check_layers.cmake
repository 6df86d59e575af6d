# cmake -P check_layers.cmake SOURCE_DIR: fails when a file under
# SOURCE_DIR/src includes a header of a folder its own may not reach. The
# folders stand in layers, each reaching only those below it:
#
#   driver    the command line and the run over the files: every folder
#   check     reading a file and judging it: report, platform, kernels
#   convert   the new text and its commit: report, platform, kernels
#   policy    the rules a file's attributes set: platform, settings
#   report    the messages in every format: platform, settings
#
# (check, convert and policy also reach what their layers below reach.)
#   kernels   the bulk loops over bytes: text alone
#   platform  every call into the operating system: nothing outside it
#   settings  the settings a file is handled with: nothing
#   text      the bytes text handling turns on: nothing
#
# An include without a folder names a file of the includer's own folder.
cmake_policy(VERSION 3.25)
set(source_dir ${CMAKE_ARGV3})

set(reaches_driver check convert kernels platform policy report settings text)
set(reaches_check kernels platform report settings text)
set(reaches_convert kernels platform report settings text)
set(reaches_policy platform settings text)
set(reaches_report platform settings text)
set(reaches_kernels text)
set(reaches_platform "")
set(reaches_settings "")
set(reaches_text "")

file(GLOB_RECURSE sources RELATIVE ${source_dir}/src ${source_dir}/src/*.h ${source_dir}/src/*.cpp)
list(SORT sources)
set(upward "")
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED reaches_${folder})
    string(APPEND upward "src/${source}: the folder ${folder} has no place among the layers\n")
    continue()
  endif()
  file(STRINGS ${source_dir}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" reached "${header}")
    if(reached STREQUAL folder)
      continue()
    endif()
    list(FIND reaches_${folder} ${reached} found)
    if(found EQUAL -1)
      string(APPEND upward
             "src/${source}: includes \"${header}\", but ${folder} may reach only: "
             "${reaches_${folder}}\n")
    endif()
  endforeach()
endforeach()

if(NOT sources)
  message(FATAL_ERROR "no sources under ${source_dir}/src")
endif()
if(upward)
  message(FATAL_ERROR "includes that run upward:\n${upward}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include within its layer or below")
