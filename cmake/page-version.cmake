# Writes the version into a page of the web build: every @GLOAM_VERSION@ in FILE
# becomes VERSION. Run as a script: cmake -DFILE=... -DVERSION=... -P page-version.cmake
file(READ "${FILE}" _page)
string(REPLACE "@GLOAM_VERSION@" "${VERSION}" _versioned "${_page}")
if(NOT _versioned STREQUAL _page)
  file(WRITE "${FILE}" "${_versioned}")
endif()
