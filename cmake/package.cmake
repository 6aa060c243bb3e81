# The Debian package, made by CPack's DEB generator from the install rules:
#
#   cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
#         -DGLOAM_INSTALL_GAMEDIR=games -DGLOAM_DEBIAN_PACKAGE=ON
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
#
# (`make dist` does this, with Debian's build flags.) GLOAM_DEBIAN_PACKAGE installs
# what Debian's policy asks of a package in place of the licence files: the
# copyright file, naming every licence of the install, and the changelog; and the
# manual pages compressed. The dependencies are worked out from the programs by
# dpkg-shlibdeps.

set(GLOAM_PACKAGE_MAINTAINER "The Gloamwick developers <gloamwick@users.noreply.github.com>" CACHE STRING
  "The maintainer named in the packages")
set(GLOAM_HOMEPAGE "https://gloamwick.github.io/")
set(GLOAM_SUMMARY "four two-player party games of cheerful horror for one keyboard")

if(GLOAM_DEBIAN_PACKAGE)
  find_program(GLOAM_DATE date REQUIRED)
  set(_gloam_deb "${PROJECT_BINARY_DIR}/debian")
  file(MAKE_DIRECTORY "${_gloam_deb}")

  # A licence text as a paragraph of the copyright file: each line indented by
  # one space, an empty line written as " .".
  function(gloam_licence_paragraph out file first_line)
    file(READ "${file}" text)
    if(first_line)
      string(FIND "${text}" "${first_line}" at)
      string(SUBSTRING "${text}" ${at} -1 text)
    endif()
    string(STRIP "${text}" text)
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  # A paragraph already in the copyright format, from "License: NAME" of another
  # copyright file up to the next field.
  function(gloam_licence_of_copyright out file name)
    file(READ "${file}" text)
    # The paragraph with the text: its first line is followed by indented ones.
    string(FIND "${text}" "License: ${name}\n " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file} holds no text of the licence ${name}")
    endif()
    string(LENGTH "License: ${name}\n" skip)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(REGEX REPLACE "\n[^ ].*" "" text "${text}")
    string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  gloam_licence_paragraph(GLOAM_LICENSE_EXPAT "${PROJECT_SOURCE_DIR}/LICENSE" "Permission is hereby")
  gloam_licence_paragraph(GLOAM_LICENSE_CC_BY "${PROJECT_SOURCE_DIR}/docs/licences/assets.txt" "")
  gloam_licence_of_copyright(GLOAM_LICENSE_VERA "${PROJECT_SOURCE_DIR}/assets/pictures/DejaVu-fonts-LICENCE.txt"
    bitstream-vera)
  gloam_licence_of_copyright(GLOAM_LICENSE_BSD2 "${PROJECT_SOURCE_DIR}/docs/licences/spleen.txt" BSD-2-clause)
  # Those of the header-only libraries compiled into the programs, from Debian's
  # copyright files of their packages.
  foreach(_gloam_lib IN ITEMS "BSD3;libcli11-dev;BSD-3-clause" "BSL;libboost1.74-dev;BSL-1.0")
    list(GET _gloam_lib 0 _gloam_var)
    list(GET _gloam_lib 1 _gloam_package)
    list(GET _gloam_lib 2 _gloam_name)
    file(REAL_PATH "/usr/share/doc/${_gloam_package}/copyright" _gloam_copyright)
    if(EXISTS "${_gloam_copyright}")
      gloam_licence_of_copyright(GLOAM_LICENSE_${_gloam_var} "${_gloam_copyright}" ${_gloam_name})
    else()
      set(GLOAM_LICENSE_${_gloam_var} " See the copyright file of Debian's ${_gloam_package}.")
    endif()
  endforeach()
  configure_file("${PROJECT_SOURCE_DIR}/dist/debian/copyright.in" "${_gloam_deb}/copyright" @ONLY)
  install(FILES "${_gloam_deb}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

  # The changelog: one entry for each release of the metainfo, pointing to NEWS.md.
  file(STRINGS "${GLOAM_METAINFO}" _gloam_releases REGEX "<release ")
  set(_gloam_changelog "")
  foreach(_gloam_release IN LISTS _gloam_releases)
    string(REGEX MATCH "version=\"([^\"]+)\"" _ "${_gloam_release}")
    set(_gloam_v "${CMAKE_MATCH_1}")
    string(REGEX MATCH "date=\"([^\"]+)\"" _ "${_gloam_release}")
    execute_process(COMMAND "${GLOAM_DATE}" -u -R -d "${CMAKE_MATCH_1} 12:00:00 UTC"
      OUTPUT_VARIABLE _gloam_when OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND _gloam_changelog "gloamwick (${_gloam_v}) unstable; urgency=medium\n\n"
      "  * Release ${_gloam_v}: see ${GLOAM_FULL_DOCDIR}/NEWS.md.\n\n"
      " -- ${GLOAM_PACKAGE_MAINTAINER}  ${_gloam_when}\n\n")
  endforeach()
  string(STRIP "${_gloam_changelog}" _gloam_changelog)
  file(WRITE "${_gloam_deb}/changelog" "${_gloam_changelog}\n")
  execute_process(COMMAND "${GLOAM_GZIP}" -9nf "${_gloam_deb}/changelog" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${_gloam_deb}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

  # The picture tool is no game, so it is in /usr/bin of a package of the games
  # section, on purpose; lintian is told so.
  file(WRITE "${_gloam_deb}/lintian-overrides"
    "# gloamwick-picture is a tool, not a game: it belongs in /usr/bin.\n"
    "gloamwick: package-section-games-but-has-usr-bin\n")
  install(FILES "${_gloam_deb}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
          RENAME gloamwick)

  # The installed programs stripped of their symbols and of the sections a
  # package has no use for, as Debian's own packages are.
  find_program(GLOAM_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
  get_property(_gloam_programs GLOBAL PROPERTY GLOAM_INSTALLED_PROGRAMS)
  foreach(_gloam_program IN LISTS _gloam_programs)
    install(CODE "execute_process(COMMAND \"${GLOAM_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_gloam_program}\" COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

set(CPACK_PACKAGE_NAME gloamwick)
set(CPACK_PACKAGE_VENDOR "The Gloamwick developers")
set(CPACK_PACKAGE_VERSION "${GLOAM_VERSION}")
set(CPACK_PACKAGE_CONTACT "${GLOAM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${GLOAM_SUMMARY}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${GLOAM_HOMEPAGE}")
set(CPACK_GENERATOR DEB)
# The programs are stripped as dh_strip strips them, by the install rule above.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLOAM_PACKAGE_MAINTAINER}")
# The extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Gloamwick is a collection of four small games for two players sharing one
keyboard, drawn in sixteen colours with a title intro, a picture menu and
help pages: tic-tac-toe over a crypt, a hunt for the secret room, cutting
pieces off a victim on the butcher's block, and Russian roulette.

It plays exactly as it did on an old DOS PC, keyboard habits included, on a
small emulated machine of its own with the PC speaker and an optional 8-bit
sound card. It runs in a window, or headless for replays and tests.

The package also holds gloamwick-picture, the tool that packs PNG images into
the game's picture sets and checks them.")
include(CPack)
