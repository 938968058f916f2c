# cmake -P: compresses IN into OUT the way Debian ships man pages and
# changelogs: best compression, no name or time in the header (so the
# package is the same bytes on every build).  gzip is on every system this
# packs for; without it CMake's own compressor is used, which stamps the time.
if(GZIP)
  execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${IN} failed: ${rc}")
  endif()
else()
  file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${IN} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
endif()
