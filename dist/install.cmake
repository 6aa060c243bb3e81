# Install rules for what desktops and manuals need: the licences, the desktop
# entry, the AppStream metainfo, the icons and the manual pages.
#
# Include it from the top-level CMakeLists.txt after include(GNUInstallDirs):
#
#   include(GNUInstallDirs)
#   include(dist/install.cmake)
#
# The programs, the pictures, the sounds and HELPME are installed there, not here.

if(NOT DEFINED CMAKE_INSTALL_DATADIR OR NOT DEFINED CMAKE_INSTALL_MANDIR)
  message(FATAL_ERROR "dist/install.cmake needs include(GNUInstallDirs) first")
endif()

set(_gloam_dist "${PROJECT_SOURCE_DIR}/dist")

# The licence of the code and those of the pictures, sounds and font.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/licences/"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/licences")
# The letters drawn into the pictures come from the DejaVu fonts.
install(FILES "${PROJECT_SOURCE_DIR}/assets/pictures/DejaVu-fonts-LICENCE.txt"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/licences")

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

# The manual pages.
install(FILES "${_gloam_dist}/man/gloamwick.6"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES "${_gloam_dist}/man/gloamwick-picture.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

unset(_gloam_dist)
unset(_gloam_size)
unset(_gloam_folder)
