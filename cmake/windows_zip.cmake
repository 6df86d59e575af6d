# What the Windows download holds beside texeol.exe: a README of its own for
# Windows users (packaging/README-windows.txt, not the build README), the
# license and the manual page formatted as plain text by groff, each as DOS
# text so that every Windows editor shows its lines.
find_program(TEXEOL_GROFF groff REQUIRED)
set(TEXEOL_WINDOWS_TEXT ${CMAKE_CURRENT_BINARY_DIR}/windows-text)
set(TEXEOL_DOS_TEXT ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/dos_text.cmake)
add_custom_command(
  OUTPUT ${TEXEOL_WINDOWS_TEXT}/README.txt ${TEXEOL_WINDOWS_TEXT}/LICENSE.txt
         ${TEXEOL_WINDOWS_TEXT}/texeol.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TEXEOL_WINDOWS_TEXT}
  # -cbou: no bold, underline or overstriking, only the letters.
  COMMAND ${TEXEOL_GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/doc/texeol.1
          > ${TEXEOL_WINDOWS_TEXT}/texeol.1.txt
  COMMAND ${TEXEOL_DOS_TEXT} ${TEXEOL_WINDOWS_TEXT}/texeol.1.txt ${TEXEOL_WINDOWS_TEXT}/texeol.txt
  COMMAND ${TEXEOL_DOS_TEXT} ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
          ${TEXEOL_WINDOWS_TEXT}/README.txt
  COMMAND ${TEXEOL_DOS_TEXT} ${PROJECT_SOURCE_DIR}/LICENSE ${TEXEOL_WINDOWS_TEXT}/LICENSE.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/texeol.1 ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
          ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/dos_text.cmake)
add_custom_target(texeol_windows_text ALL
  DEPENDS ${TEXEOL_WINDOWS_TEXT}/README.txt ${TEXEOL_WINDOWS_TEXT}/LICENSE.txt
          ${TEXEOL_WINDOWS_TEXT}/texeol.txt)
install(FILES ${TEXEOL_WINDOWS_TEXT}/README.txt ${TEXEOL_WINDOWS_TEXT}/LICENSE.txt
              ${TEXEOL_WINDOWS_TEXT}/texeol.txt
        DESTINATION . COMPONENT windows_text EXCLUDE_FROM_ALL)
