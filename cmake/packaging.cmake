# Installing, and the packages made from the install. `cpack` in the build
# directory writes texeol_<version>-1_<arch>.deb and, where rpmbuild is
# found, texeol-<version>-1.<arch>.rpm; in the Windows build it writes
# texeol-<version>-win64.zip. Every one takes its version from project().
#
# The files that only one kind of package holds (the Debian copyright and
# changelog, the RPM license, the Windows text files) are install
# components left out of a plain `cmake --install`; packaging_config.cmake
# adds the right one for each generator.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS texeol RUNTIME DESTINATION .)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
else()
  install(TARGETS texeol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped binary for a package also loses the compiler's notes, as
  # Debian's own packaging strips.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/texeol\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  # Installed compressed, as distributions ship manual pages; -n leaves out
  # the name and time, so that the same page always gives the same bytes.
  find_program(TEXEOL_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT texeol.1.gz
    COMMAND ${TEXEOL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/texeol.1 > texeol.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/texeol.1)
  add_custom_target(texeol_manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/texeol.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/texeol.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(TEXEOL_DEBIAN_DOC ${CMAKE_CURRENT_BINARY_DIR}/debian-doc)
  add_custom_command(OUTPUT ${TEXEOL_DEBIAN_DOC}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TEXEOL_DEBIAN_DOC}
    COMMAND ${TEXEOL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
            > ${TEXEOL_DEBIAN_DOC}/changelog.Debian.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
  add_custom_target(texeol_debian_changelog ALL DEPENDS ${TEXEOL_DEBIAN_DOC}/changelog.Debian.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${TEXEOL_DEBIAN_DOC}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME texeol
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/texeol
          COMPONENT rpm EXCLUDE_FROM_ALL)
endif()

# The binary the packages ship, hardened as distributions build theirs:
# fortified libc calls where the build optimizes, and a read-only global
# offset table. Sanitizer and fuzz builds, which no package holds, go without.
if(UNIX AND NOT APPLE AND NOT TEXEOL_SANITIZE AND NOT TEXEOL_FUZZ)
  target_compile_definitions(texeol_core PUBLIC $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(texeol PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

set(CPACK_PACKAGE_NAME texeol)
set(CPACK_PACKAGE_VENDOR "the texeol developers")
# Whoever builds the packages names themselves here, once for both: the
# .deb's Maintainer and the .rpm's Packager.
set(TEXEOL_PACKAGER "texeol developers <texeol@example.org>" CACHE STRING
    "The packager's name and address, as \"Name <address>\", for the .deb and the .rpm")
if(NOT TEXEOL_PACKAGER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "TEXEOL_PACKAGER must be \"Name <address>\", not \"${TEXEOL_PACKAGER}\"")
endif()
set(CPACK_PACKAGE_CONTACT ${TEXEOL_PACKAGER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "check line ends of TeX sources and convert between DOS and Unix text")
set(TEXEOL_PACKAGE_DESCRIPTION
    "texeol checks plain-text files, chiefly TeX sources, for their line-end
convention (DOS CR LF, Unix LF, or a mix) and for control bytes that upset
text handling: a CR not followed by LF, a ^Z before the end of the file, a
NUL. It prints line-numbered diagnostics and, on request, rewrites files in
place as DOS or Unix text through an atomically renamed temporary file.")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging_config.cmake)
set(CPACK_STRIP_FILES ON)

# Debian: the revision after the version is the package's own, so that
# the package holds a changelog.Debian.gz as a Debian package should.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${TEXEOL_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the C and C++ runtime libraries the binary was linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_PACKAGE_DESCRIPTION ${TEXEOL_PACKAGE_DESCRIPTION})
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TEXEOL_PACKAGER}")
# The .rpm tells the history packaging/changelog.Debian tells.
include(${CMAKE_CURRENT_LIST_DIR}/rpm_changelog.cmake)
texeol_rpm_changelog(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
                     ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# Directories that other packages own on an RPM system.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  find_program(TEXEOL_RPMBUILD rpmbuild)
  if(TEXEOL_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
endif()
include(CPack)
