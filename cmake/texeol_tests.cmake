# The functions that register the test suite's cases; tests/CMakeLists.txt
# includes this and holds the registrations themselves.
#
# Every gtest binary is registered through texeol_gtests(), whose discovery
# waits for the end of tests/CMakeLists.txt so that it can leave out the
# cases registered apart (texeol_tool_gtests(), texeol_exclude_gtests()).
#
# A test that needs a tool the build does not is registered only where its
# tools are found (texeol_tool_test(), texeol_tool_gtests()). Where one is
# missing, configure names it and the package that brings it, and the
# test is left out; left-out-tests.txt in the build directory lists every
# test left out, one a line (empty when none was). With
# TEXEOL_REQUIRE_ALL_TESTS, as every CI preset has it, a left-out test
# fails the configure instead, so that CI never passes without a test.
include(GoogleTest)

option(TEXEOL_REQUIRE_ALL_TESTS "Fail the configure when a test is left out for want of a tool" OFF)
set(TEXEOL_LEFT_OUT_TESTS_FILE ${PROJECT_BINARY_DIR}/left-out-tests.txt)

# texeol_leave_out(WHAT MISSING PACKAGES [REGISTRY]): WHAT is left out, for
# want of MISSING, which the PACKAGES bring: Debian's, or those of REGISTRY
# (npm).
function(texeol_leave_out what missing packages)
  set(registry Debian)
  if(ARGC GREATER 3)
    set(registry ${ARGV3})
  endif()
  list(JOIN missing ", " missing)
  list(JOIN packages " " packages)
  set(line "${what}: no ${missing} (${registry}: ${packages}, which tools/install-deps.sh --test installs)")
  if(TEXEOL_REQUIRE_ALL_TESTS)
    message(SEND_ERROR "TEXEOL_REQUIRE_ALL_TESTS, but ${line}")
  else()
    message(STATUS "Left out ${line}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TEXEOL_LEFT_OUT_TESTS "${line}")
endfunction()

# texeol_tools_found(RESULT FOR WHAT TOOL PROGRAM... PACKAGE PACKAGE...
#                    [NPM PACKAGE...] [HINTS DIRECTORY...]):
# RESULT is true when every PROGRAM is found, on the PATH or in the HINTS
# directories (each in TEXEOL_TOOL_PROGRAM, its name made an identifier);
# otherwise WHAT is left out. NPM names packages of the npm registry in
# place of Debian's PACKAGE.
function(texeol_tools_found result)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOR" "TOOL;PACKAGE;NPM;HINTS")
  set(missing "")
  foreach(tool IN LISTS arg_TOOL)
    string(MAKE_C_IDENTIFIER "TEXEOL_TOOL_${tool}" variable)
    find_program(${variable} ${tool} HINTS ${arg_HINTS})
    if(NOT ${variable})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    if(arg_NPM)
      texeol_leave_out("${arg_FOR}" "${missing}" "${arg_NPM}" npm)
    else()
      texeol_leave_out("${arg_FOR}" "${missing}" "${arg_PACKAGE}")
    endif()
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

# texeol_tool_test(NAME NAME TOOL PROGRAM... PACKAGE PACKAGE...
#                  COMMAND COMMAND... [PROPERTIES NAME VALUE...]):
# add_test(NAME NAME COMMAND COMMAND...) where every PROGRAM is found.
function(texeol_tool_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "TOOL;PACKAGE;COMMAND;PROPERTIES")
  texeol_tools_found(found FOR "test ${arg_NAME}" TOOL ${arg_TOOL} PACKAGE ${arg_PACKAGE})
  if(found)
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
    if(arg_PROPERTIES)
      set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
  endif()
endfunction()

# texeol_note_gtest_binary(BINARY): adds the target to the global property
# TEXEOL_GTEST_BINARIES, every gtest binary registered, once each.
function(texeol_note_gtest_binary binary)
  get_property(binaries GLOBAL PROPERTY TEXEOL_GTEST_BINARIES)
  if(NOT binary IN_LIST binaries)
    set_property(GLOBAL APPEND PROPERTY TEXEOL_GTEST_BINARIES ${binary})
  endif()
endfunction()

# texeol_tool_gtests(BINARY FILTER GTEST-FILTER TOOL PROGRAM... PACKAGE PACKAGE...
#                    [NPM PACKAGE...] [HINTS DIRECTORY...]
#                    [GTEST_DISCOVER_TESTS-ARGUMENTS...]):
# the cases of a test binary that GTEST-FILTER selects (suite.* say), where
# every PROGRAM is found. texeol_gtests() leaves them out of the binary's
# other registrations whether they are found or not.
function(texeol_tool_gtests binary)
  texeol_note_gtest_binary(${binary})
  # gtest_discover_tests()'s own keywords end the lists of TOOL and PACKAGE.
  set(gtest_one_value WORKING_DIRECTORY TEST_PREFIX TEST_SUFFIX TEST_LIST DISCOVERY_TIMEOUT
      XML_OUTPUT_DIR DISCOVERY_MODE)
  set(gtest_multi_value EXTRA_ARGS PROPERTIES)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
                        "FILTER;${gtest_one_value}" "TOOL;PACKAGE;NPM;HINTS;${gtest_multi_value}")
  set(gtest_arguments "")
  foreach(keyword IN LISTS gtest_one_value gtest_multi_value)
    if(DEFINED arg_${keyword})
      list(APPEND gtest_arguments ${keyword} ${arg_${keyword}})
    endif()
  endforeach()
  foreach(flag NO_PRETTY_TYPES NO_PRETTY_VALUES)
    if(arg_${flag})
      list(APPEND gtest_arguments ${flag})
    endif()
  endforeach()
  texeol_exclude_gtests(${binary} FILTER ${arg_FILTER})
  texeol_tools_found(found FOR "${binary} ${arg_FILTER}" TOOL ${arg_TOOL} PACKAGE ${arg_PACKAGE}
                     NPM ${arg_NPM} HINTS ${arg_HINTS})
  if(found)
    gtest_discover_tests(${binary} TEST_FILTER ${arg_FILTER} ${gtest_arguments})
  endif()
endfunction()

# texeol_exclude_gtests(BINARY FILTER GTEST-FILTER): the cases of a test
# binary that GTEST-FILTER selects are left out of its texeol_gtests()
# registrations, wherever among the registrations those come.
function(texeol_exclude_gtests binary)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER" "")
  set_property(GLOBAL APPEND PROPERTY TEXEOL_EXCLUDED_GTESTS_${binary} ${arg_FILTER})
endfunction()

# texeol_gtests(BINARY [FILTER GTEST-FILTER] [GTEST_DISCOVER_TESTS-ARGUMENTS...]):
# gtest_discover_tests for the binary's cases (those FILTER selects), but
# for those texeol_tool_gtests() and texeol_exclude_gtests() register apart.
function(texeol_gtests binary)
  texeol_note_gtest_binary(${binary})
  get_property(count GLOBAL PROPERTY TEXEOL_GTESTS_COUNT)
  math(EXPR count "${count} + 0 + 1")
  set_property(GLOBAL PROPERTY TEXEOL_GTESTS_COUNT ${count})
  set_property(GLOBAL PROPERTY TEXEOL_GTESTS_${count} ${binary} ${ARGN})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL texeol_discover_gtests ${count})")
endfunction()
function(texeol_discover_gtests registration)
  get_property(arguments GLOBAL PROPERTY TEXEOL_GTESTS_${registration})
  list(POP_FRONT arguments binary)
  cmake_parse_arguments(arg "" "FILTER" "" ${arguments})
  if(NOT arg_FILTER)
    set(arg_FILTER "*")
  endif()
  get_property(excluded GLOBAL PROPERTY TEXEOL_EXCLUDED_GTESTS_${binary})
  if(excluded)
    list(JOIN excluded ":" excluded)
    string(APPEND arg_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${binary} TEST_FILTER ${arg_FILTER} ${arg_UNPARSED_ARGUMENTS})
endfunction()

# texeol_fault_gtests(BINARY SUITE...): the cases of a binary of the fault
# suite, suite by suite, each with its label, time limit and tools:
#   faults            label faults
#   heavy_faults      big files and many runs: label heavy, 15 minutes
#   strace_faults     label faults, 5 minutes, where strace is found
#   fuse_faults       label faults, 5 minutes, where bindfs and fusermount are
#   power_cut_faults  label heavy, 5 minutes, where bindfs, fusermount,
#                     mkfs.xfs and xfs_io are
function(texeol_fault_gtests binary)
  foreach(suite IN LISTS ARGN)
    if(suite STREQUAL "faults")
      texeol_gtests(${binary} FILTER "faults.*" DISCOVERY_TIMEOUT 60 PROPERTIES LABELS faults)
    elseif(suite STREQUAL "heavy_faults")
      texeol_gtests(${binary} FILTER "heavy_faults.*" DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS heavy TIMEOUT 900)
    elseif(suite STREQUAL "strace_faults")
      # Its injected delays hold texeol in the gaps between its last look
      # at a file and its replacement.
      texeol_tool_gtests(${binary} FILTER "strace_faults.*" TOOL strace PACKAGE strace
        DISCOVERY_TIMEOUT 60 PROPERTIES LABELS faults TIMEOUT 300)
    elseif(suite STREQUAL "fuse_faults")
      texeol_tool_gtests(${binary} FILTER "fuse_faults.*" TOOL bindfs fusermount
        PACKAGE bindfs fuse DISCOVERY_TIMEOUT 60 PROPERTIES LABELS faults TIMEOUT 300)
    elseif(suite STREQUAL "power_cut_faults")
      # A power cut on a loop-mounted XFS image (xfs_io's shutdown) under a
      # bindfs mount; heavy, as it mounts an image.
      texeol_tool_gtests(${binary} FILTER "power_cut_faults.*"
        TOOL bindfs fusermount mkfs.xfs xfs_io PACKAGE bindfs fuse xfsprogs
        DISCOVERY_TIMEOUT 60 PROPERTIES LABELS heavy TIMEOUT 300)
    else()
      message(FATAL_ERROR "texeol_fault_gtests: no suite ${suite} in the fault suite")
    endif()
  endforeach()
endfunction()

function(texeol_write_left_out_tests)
  get_property(left_out GLOBAL PROPERTY TEXEOL_LEFT_OUT_TESTS)
  list(JOIN left_out "\n" left_out)
  if(left_out)
    string(APPEND left_out "\n")
  endif()
  file(WRITE ${TEXEOL_LEFT_OUT_TESTS_FILE} "${left_out}")
endfunction()
cmake_language(DEFER CALL texeol_write_left_out_tests)

# texeol_libfiu_found(RESULT): RESULT is true where the fault suite can be
# built: libfiu, found through pkg-config (the imported target PkgConfig::FIU),
# and its POSIX preload (FIU_POSIX_PRELOAD). Otherwise the fault suite is
# left out, unless -DTEXEOL_FAULT_TESTS=OFF leaves it out on purpose, where
# libfiu cannot be had.
function(texeol_libfiu_found result)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT TEXEOL_FAULT_TESTS)
    return()
  endif()
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FIU IMPORTED_TARGET libfiu)
  endif()
  if(FIU_FOUND)
    # The POSIX preload lives beside the library, in its own directory.
    find_file(FIU_POSIX_PRELOAD fiu_posix_preload.so PATHS ${FIU_LIBDIR}/fiu NO_DEFAULT_PATH)
  endif()
  if(FIU_FOUND AND FIU_POSIX_PRELOAD)
    set(${result} TRUE PARENT_SCOPE)
  else()
    texeol_leave_out("the fault suite (tests/faults)" "libfiu, found through pkg-config"
                     "libfiu-dev pkg-config")
  endif()
endfunction()

# TEXEOL_EMULATED_TEST_PROPERTIES, for a cross build run under an emulator
# (the arm64 preset): ctest runs the test binaries under CMAKE_CROSSCOMPILING_EMULATOR; the
# end-to-end tests they hold run texeol under it too, through TEXEOL_COMMAND.
set(TEXEOL_EMULATED_TEST_PROPERTIES "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  # The harness starts the command with execv, which needs a path.
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
  find_program(TEXEOL_EMULATOR ${emulator} REQUIRED)
  list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 1 -1 emulator_arguments)
  list(JOIN emulator_arguments " " emulator_arguments)
  set(TEXEOL_EMULATED_TEST_PROPERTIES PROPERTIES ENVIRONMENT
      "TEXEOL_COMMAND=${TEXEOL_EMULATOR} ${emulator_arguments} $<TARGET_FILE:texeol>")
endif()
