# The version of Gloamwick and the date of its release, read from the one place
# they are written: the newest <release> of the AppStream metainfo, which lists
# every release (NEWS.md tells each of them in words, and a test holds the two
# together). --version, the manual pages, the page and the packages take it from
# here. Included before project(), so that project() is given the version.
#
#   GLOAM_VERSION        1.0
#   GLOAM_RELEASE_DATE   2026-12-23

set(GLOAM_METAINFO "${CMAKE_CURRENT_LIST_DIR}/../dist/io.github.gloamwick.gloamwick.metainfo.xml")
file(STRINGS "${GLOAM_METAINFO}" _gloam_releases REGEX "<release ")
list(GET _gloam_releases 0 _gloam_newest)
if(NOT _gloam_newest MATCHES "version=\"([0-9]+(\\.[0-9]+)*)\"")
  message(FATAL_ERROR "The newest <release> of ${GLOAM_METAINFO} has no version of digits and dots")
endif()
set(GLOAM_VERSION "${CMAKE_MATCH_1}")
if(NOT _gloam_newest MATCHES "date=\"([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\"")
  message(FATAL_ERROR "The newest <release> of ${GLOAM_METAINFO} has no date as YYYY-MM-DD")
endif()
set(GLOAM_RELEASE_DATE "${CMAKE_MATCH_1}")
unset(_gloam_releases)
unset(_gloam_newest)
# The metainfo is read again when it changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${GLOAM_METAINFO}")
