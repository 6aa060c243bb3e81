# Where an install puts things. Every path is a GNUInstallDirs one, so a packager
# can move each; on top of them:
#
#   GLOAM_INSTALL_GAMEDIR  the folder of the game itself (default: the binaries
#                          folder, CMAKE_INSTALL_BINDIR). Given as games, the install
#                          takes the layout Debian gives games: the game in games/,
#                          its data in share/games/gloamwick, and the other programs
#                          (the picture tool) still in the binaries folder.
#                          -DCMAKE_INSTALL_BINDIR=games asks for the same layout: the
#                          game goes to games/ and the other programs to bin/ beside it.
#   GLOAM_INSTALL_LICENSES the licence files in the documentation folder (ON unless
#                          GLOAM_DEBIAN_PACKAGE);
#                          OFF for distributions that carry a copyright file of their
#                          own, which names the same licences.
#   GLOAM_DEBIAN_PACKAGE   what a Debian package holds in their place: its copyright
#                          file and changelog, and the manual pages compressed
#                          (cmake/package.cmake).
#
# Programs are installed with gloam_install_game(TARGET) and
# gloam_install_program(TARGET ...), so that another program is one more line.

include(GNUInstallDirs)
# The documentation folder is named after the package, not the capitalised project.
if(NOT "$CACHE{CMAKE_INSTALL_DOCDIR}")
  set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/gloamwick")
endif()

set(GLOAM_INSTALL_GAMEDIR "" CACHE STRING
  "Folder of the game program (empty: the binaries folder; games: Debian's games layout)")
option(GLOAM_DEBIAN_PACKAGE "Install as a Debian package needs: copyright, changelog, compressed manual pages" OFF)
# A Debian package names the licences in its copyright file instead.
if(GLOAM_DEBIAN_PACKAGE)
  option(GLOAM_INSTALL_LICENSES "Install the licence files into the documentation folder" OFF)
else()
  option(GLOAM_INSTALL_LICENSES "Install the licence files into the documentation folder" ON)
endif()

if(GLOAM_INSTALL_GAMEDIR)
  set(GLOAM_GAMEDIR "${GLOAM_INSTALL_GAMEDIR}")
  set(GLOAM_PROGRAMDIR "${CMAKE_INSTALL_BINDIR}")
elseif(CMAKE_INSTALL_BINDIR MATCHES "(^|/)games$")
  set(GLOAM_GAMEDIR "${CMAKE_INSTALL_BINDIR}")
  string(REGEX REPLACE "games$" "bin" GLOAM_PROGRAMDIR "${CMAKE_INSTALL_BINDIR}")
else()
  set(GLOAM_GAMEDIR "${CMAKE_INSTALL_BINDIR}")
  set(GLOAM_PROGRAMDIR "${CMAKE_INSTALL_BINDIR}")
endif()
if(GLOAM_GAMEDIR MATCHES "(^|/)games$")
  set(GLOAM_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/games/gloamwick")
else()
  set(GLOAM_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/gloamwick")
endif()

# The data folder in full, and as seen from the game's folder, which still holds
# when the whole install is moved to another prefix.
function(gloam_full_path out path)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
gloam_full_path(GLOAM_FULL_GAMEDIR "${GLOAM_GAMEDIR}")
gloam_full_path(GLOAM_FULL_DATADIR "${GLOAM_INSTALL_DATADIR}")
gloam_full_path(GLOAM_FULL_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
file(RELATIVE_PATH GLOAM_DATA_FROM_PROGRAM "${GLOAM_FULL_GAMEDIR}" "${GLOAM_FULL_DATADIR}")

# The game, in the games folder. Each program installed is also listed in the
# global property GLOAM_INSTALLED_PROGRAMS, as its path under the prefix.
function(gloam_install_game target)
  install(TARGETS ${target} RUNTIME DESTINATION "${GLOAM_GAMEDIR}")
  set_property(GLOBAL APPEND PROPERTY GLOAM_INSTALLED_PROGRAMS "${GLOAM_GAMEDIR}/$<TARGET_FILE_NAME:${target}>")
endfunction()
# Every other program (tools, servers), in the binaries folder.
function(gloam_install_program)
  install(TARGETS ${ARGN} RUNTIME DESTINATION "${GLOAM_PROGRAMDIR}")
  foreach(target IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY GLOAM_INSTALLED_PROGRAMS
      "${GLOAM_PROGRAMDIR}/$<TARGET_FILE_NAME:${target}>")
  endforeach()
endfunction()
