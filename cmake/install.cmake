# What an install puts in place, under the folders of cmake/layout.cmake: the
# programs; the pictures, the sounds and HELPME in the data folder; the notes a
# player or a modder reads, the licences, the desktop entry, the AppStream
# metainfo, the icons and the manual pages.
#
# Included from the top-level CMakeLists.txt once the targets exist. Another
# program in the binaries folder is one more name in gloam_install_program().

if(NOT DEFINED GLOAM_GAMEDIR)
  message(FATAL_ERROR "cmake/install.cmake needs cmake/layout.cmake first")
endif()

set(_gloam_dist "${PROJECT_SOURCE_DIR}/dist")

gloam_install_game(gloamwick)
gloam_install_program(gloamwick-picture gloamwick-relay)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets/" DESTINATION "${GLOAM_INSTALL_DATADIR}"
  FILES_MATCHING PATTERN "*.gf?" PATTERN "*.dat" PATTERN "HELPME"
  PATTERN "pictures" EXCLUDE PATTERN "sounds" EXCLUDE)

# The notes the manual pages point to: the headless runs and their key scripts,
# recordings, playing together, the picture tool and how the shipped pictures are drawn; and the
# releases.
install(FILES "${PROJECT_SOURCE_DIR}/docs/headless.md" "${PROJECT_SOURCE_DIR}/docs/recording.md"
              "${PROJECT_SOURCE_DIR}/docs/network.md" "${PROJECT_SOURCE_DIR}/NEWS.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/assets/pictures/TOOL.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" RENAME picture-tool.md)
install(FILES "${PROJECT_SOURCE_DIR}/assets/pictures/README.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" RENAME pictures.md)

# The licence of the code and those of the pictures, sounds and font; the letters
# drawn into the pictures come from the DejaVu fonts. A distribution whose own
# copyright file names them all turns this off (GLOAM_INSTALL_LICENSES).
if(GLOAM_INSTALL_LICENSES)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/licences/"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}/licences")
  install(FILES "${PROJECT_SOURCE_DIR}/assets/pictures/DejaVu-fonts-LICENCE.txt"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}/licences")
endif()

# The menu entry and the software centre's description.
install(FILES "${_gloam_dist}/gloamwick.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_gloam_dist}/io.github.gloamwick.gloamwick.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The icon: the drawing itself, and its renders for each size of the hicolor theme
# (made by scripts/make-icons.sh and kept in the sources).
install(FILES "${_gloam_dist}/icons/gloamwick.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(_gloam_size IN ITEMS 16 22 24 32 48 64 128 256)
  set(_gloam_folder "${_gloam_size}x${_gloam_size}/apps")
  install(FILES "${_gloam_dist}/icons/hicolor/${_gloam_folder}/gloamwick.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_gloam_folder}")
endforeach()

# The relay as a service, installed and not enabled: its program where this install
# puts it. Under /usr, the unit is in /usr/lib/systemd/system.
file(READ "${_gloam_dist}/systemd/gloamwick-relay.service" _gloam_unit)
gloam_full_path(_gloam_full_programdir "${GLOAM_PROGRAMDIR}")
string(REPLACE "/usr/bin/gloamwick-relay" "${_gloam_full_programdir}/gloamwick-relay" _gloam_unit "${_gloam_unit}")
file(WRITE "${PROJECT_BINARY_DIR}/systemd/gloamwick-relay.service" "${_gloam_unit}")
install(FILES "${PROJECT_BINARY_DIR}/systemd/gloamwick-relay.service" DESTINATION "lib/systemd/system")

# The manual pages, given the version, its date and the documentation folder of
# this install (GLOAM_MAN_DIR, for the tests that read them).
set(GLOAM_MAN_DIR "${PROJECT_BINARY_DIR}/man")
foreach(_gloam_page IN ITEMS gloamwick.6 gloamwick-picture.1 gloamwick-relay.1)
  configure_file("${_gloam_dist}/man/${_gloam_page}" "${GLOAM_MAN_DIR}/${_gloam_page}" @ONLY)
  string(REGEX MATCH "[0-9]$" _gloam_section "${_gloam_page}")
  if(GLOAM_DEBIAN_PACKAGE)
    find_program(GLOAM_GZIP gzip REQUIRED)
    execute_process(COMMAND "${GLOAM_GZIP}" -9nc "${GLOAM_MAN_DIR}/${_gloam_page}"
      OUTPUT_FILE "${GLOAM_MAN_DIR}/${_gloam_page}.gz" COMMAND_ERROR_IS_FATAL ANY)
    install(FILES "${GLOAM_MAN_DIR}/${_gloam_page}.gz"
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man${_gloam_section}")
  else()
    install(FILES "${GLOAM_MAN_DIR}/${_gloam_page}"
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man${_gloam_section}")
  endif()
endforeach()

# The Debian package, and what it holds in place of the licence files.
include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")

unset(_gloam_dist)
unset(_gloam_size)
unset(_gloam_folder)
unset(_gloam_page)
unset(_gloam_section)
