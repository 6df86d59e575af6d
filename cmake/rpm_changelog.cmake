# texeol_rpm_changelog(DEBIAN_CHANGELOG OUTPUT): writes the entries of a
# Debian changelog as the body of an RPM %changelog, newest first, so that
# both packages tell the same history from one file. Each entry
#
#   texeol (1.0.0-1) unstable; urgency=medium
#
#     * What changed, over
#       one or more lines.
#
#    -- Name <address>  Sun, 20 Dec 2026 12:00:00 +0000
#
# becomes (cmake -P rpm_changelog.cmake DEBIAN_CHANGELOG OUTPUT does the same)
#
#   * Sun Dec 20 2026 Name <address> - 1.0.0-1
#   - What changed, over
#     one or more lines.
function(texeol_rpm_changelog debian_changelog output)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_changelog})
  endif()
  # A list of lines: each ";" of the text is kept aside, and each "%", which
  # rpmbuild would take for a macro, doubled.
  file(READ ${debian_changelog} text)
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(rpm_text "")
  set(version "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9][a-z0-9+.-]* \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
      set(items "")
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      if(version STREQUAL "")
        message(FATAL_ERROR "${debian_changelog}: a sign-off line before any entry: ${line}")
      endif()
      set(signer ${CMAKE_MATCH_1})
      set(weekday ${CMAKE_MATCH_2})
      set(day ${CMAKE_MATCH_3})
      set(month ${CMAKE_MATCH_4})
      set(year ${CMAKE_MATCH_5})
      if(day MATCHES "^[0-9]$")
        set(day "0${day}")
      endif()
      string(APPEND rpm_text "* ${weekday} ${month} ${day} ${year} ${signer} - ${version}\n${items}\n")
      set(version "")
    endif()
  endforeach()
  if(rpm_text STREQUAL "")
    message(FATAL_ERROR "${debian_changelog} holds no complete entry")
  endif()
  string(REPLACE "@SEMICOLON@" ";" rpm_text "${rpm_text}")
  file(WRITE ${output} "${rpm_text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  texeol_rpm_changelog(${CMAKE_ARGV3} ${CMAKE_ARGV4})
endif()
