# Names the files of the web page in its service worker: every @GLOAM_PAGE_DIGEST@ in
# SOURCE becomes the SHA-256 of the files listed in FILES (relative to PAGE), and the
# result is written to PAGE/sw.js when it differs from what is there.
# Run as a script: cmake -DSOURCE=... -DPAGE=... -DFILES=a;b;c -P page-digest.cmake
set(_all "")
foreach(_name IN LISTS FILES)
  file(SHA256 "${PAGE}/${_name}" _one)
  string(APPEND _all "${_name} ${_one}\n")
endforeach()
string(SHA256 _digest "${_all}")
string(SUBSTRING "${_digest}" 0 16 _digest)
file(READ "${SOURCE}" _worker)
string(REPLACE "@GLOAM_PAGE_DIGEST@" "${_digest}" _worker "${_worker}")
set(_old "")
if(EXISTS "${PAGE}/sw.js")
  file(READ "${PAGE}/sw.js" _old)
endif()
if(NOT _old STREQUAL _worker)
  file(WRITE "${PAGE}/sw.js" "${_worker}")
endif()
