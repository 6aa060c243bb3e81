# Compresses the files of the web page beside themselves, for a server that sends
# what the browser accepts (gloamwick-relay --page): name.gz with gzip -9 -n (no name
# or time inside, so the same file makes the same bytes), and name.br with brotli
# where BROTLI names it. A copy newer than its file is kept; one that is no smaller
# than its file is not made (the relay then sends the file as it is).
# Run as a script: cmake -DPAGE=... -DFILES=a;b;c -DGZIP=... [-DBROTLI=...] -P page-compress.cmake
foreach(_name IN LISTS FILES)
  set(_file "${PAGE}/${_name}")
  file(SIZE "${_file}" _size)
  foreach(_tool gz br)
    if(_tool STREQUAL "gz")
      set(_command "${GZIP}" -9 -n -c "${_file}")
    elseif(BROTLI)
      set(_command "${BROTLI}" -q 11 -c "${_file}")
    else()
      continue()
    endif()
    set(_copy "${_file}.${_tool}")
    if(EXISTS "${_copy}" AND NOT "${_file}" IS_NEWER_THAN "${_copy}")
      continue()
    endif()
    execute_process(COMMAND ${_command} OUTPUT_FILE "${_copy}.part" RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "could not compress ${_file}")
    endif()
    file(SIZE "${_copy}.part" _small)
    if(_small LESS _size)
      file(RENAME "${_copy}.part" "${_copy}")
    else()
      file(REMOVE "${_copy}.part" "${_copy}")
    endif()
  endforeach()
endforeach()
