# The manual page beside the binary, and a Debian package of both:
# `cpack -G DEB` in the build directory writes texeol_<version>_<arch>.deb.
include(GNUInstallDirs)
install(FILES doc/texeol.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME texeol)
set(CPACK_PACKAGE_VENDOR "the texeol developers")
set(CPACK_PACKAGE_CONTACT "texeol developers <texeol@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "check line ends of TeX sources and convert between DOS and Unix text")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "texeol checks plain-text files, chiefly TeX sources, for their line-end
convention (DOS CR LF, Unix LF, or a mix) and for control bytes that upset
text handling: a CR not followed by LF, a ^Z before the end of the file, a
NUL. It prints line-numbered diagnostics and, on request, rewrites files in
place as DOS or Unix text through an atomically renamed temporary file.")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the C and C++ runtime libraries the binary was linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
