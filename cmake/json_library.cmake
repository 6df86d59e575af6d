# nlohmann-json, the JSON library of the structured formats (sarif,
# codeclimate, json): header-only, found through its CMake package, and
# needed by every build.
#
# A cross build looks for packages in the target's tree alone. Where that
# tree has none (Debian has no MinGW-w64 build of nlohmann-json), the
# toolchain file sets TEXEOL_JSON_HEADERS_FROM_BUILD_MACHINE: being headers
# alone, the build machine's package serves, but its include directory is
# the build machine's /usr/include, whose C library headers must never come
# before the cross compiler's own. The target gets a directory of its own
# that holds the library's headers and nothing else. The choice is the
# toolchain's, never what a search found: a search's result is kept in the
# cache, and the next configure would take it as found in the target's tree.
if(TEXEOL_JSON_HEADERS_FROM_BUILD_MACHINE)
  find_package(nlohmann_json 3 QUIET NO_CMAKE_FIND_ROOT_PATH)
  if(nlohmann_json_FOUND)
    get_target_property(host_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
    find_path(TEXEOL_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS ${host_include}
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TEXEOL_NLOHMANN_JSON_INCLUDE)
      message(FATAL_ERROR "nlohmann-json's package was found in ${nlohmann_json_DIR}, "
                          "but not its nlohmann/json.hpp")
    endif()
    set(headers_alone ${PROJECT_BINARY_DIR}/nlohmann-json-headers)
    file(MAKE_DIRECTORY ${headers_alone})
    file(CREATE_LINK ${TEXEOL_NLOHMANN_JSON_INCLUDE}/nlohmann ${headers_alone}/nlohmann SYMBOLIC)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                          INTERFACE_INCLUDE_DIRECTORIES ${headers_alone})
    message(STATUS "nlohmann-json ${nlohmann_json_VERSION}: the build machine's headers, "
                   "alone in ${headers_alone}")
  endif()
else()
  find_package(nlohmann_json 3 QUIET)
endif()
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "texeol needs nlohmann-json 3 (its CMake package) for its JSON "
                      "formats, and it was not found. On Debian: apt-get install "
                      "nlohmann-json3-dev, which tools/install-deps.sh installs; elsewhere, "
                      "set nlohmann_json_DIR to the directory of its nlohmann_jsonConfig.cmake.")
endif()
