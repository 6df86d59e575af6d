# Read by cpack once for each generator: each kind of package also installs
# the component that holds its own files (cmake/packaging.cmake).
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 texeol_build_directory)
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${texeol_build_directory} texeol deb /)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${texeol_build_directory} texeol rpm /)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${texeol_build_directory} texeol windows_text /)
endif()
