# Run by ctest (cmake -P) with -DMODE=install or -DMODE=deb, -DBUILD_DIR,
# -DSOURCE_DIR (this folder), -DWORK (a scratch folder), -DLIBDIR,
# -DCONFIG (the build type) and, for install, -DCXX and -DFLAGS (the
# compiler and sanitizer flags of the build, which the outside program
# must link with).
#   install: cmake --install into a fresh prefix; exactly the files of
#            files.txt; an outside program built with find_package(bondconv)
#            runs; the installed programs answer --version.
#   deb:     cpack -G DEB; dpkg-deb -c lists exactly files.txt under /usr;
#            lintian (-DLINTIAN) finds no error (unstripped programs, man
#            pages not compressed, no copyright file, a maintainer at no
#            real host are all errors there).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The expected files, sorted, with the prefix's layout filled in.
file(STRINGS ${SOURCE_DIR}/files.txt want)
string(TOLOWER "${CONFIG}" config)
list(TRANSFORM want REPLACE "^LIBDIR/" "${LIBDIR}/")
list(TRANSFORM want REPLACE "-CONFIG\\.cmake$" "-${config}.cmake")

function(expect_same what got)
  list(SORT got)
  set(w ${want})
  list(SORT w)
  if(NOT got STREQUAL w)
    string(REPLACE ";" "\n  " g "${got}")
    string(REPLACE ";" "\n  " w "${w}")
    message(FATAL_ERROR "${what} holds\n  ${g}\nwanted\n  ${w}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(MODE STREQUAL "install")
  set(prefix ${WORK}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  file(GLOB_RECURSE got RELATIVE ${prefix} ${prefix}/*)
  expect_same("the prefix" "${got}")

  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/outside -B ${WORK}/outside
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build ${WORK}/outside)
  run(${WORK}/outside/outside ${WORK}/fruit.idx)
  if(NOT out STREQUAL "APPLE 24\nFIG 48\nPEAR 0\n")
    message(FATAL_ERROR "the outside program printed:\n${out}")
  endif()

  foreach(p bptool mkbonds)
    run(${prefix}/bin/${p} --version)
    if(NOT out MATCHES "^${p} \\(bondconv\\) [0-9]")
      message(FATAL_ERROR "${p} --version printed: ${out}")
    endif()
  endforeach()
elseif(MODE STREQUAL "deb")
  run(cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK})
  file(GLOB deb ${WORK}/*.deb)
  list(LENGTH deb n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "cpack made ${n} .deb files: ${deb}")
  endif()
  run(dpkg-deb -c ${deb})
  # Lines end in the path ("./usr/bin/conv7"); folders end in "/".
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(got "")
  foreach(line IN LISTS lines)
    if(line MATCHES " \\./usr/(.*[^/])$")
      list(APPEND got "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  expect_same("${deb}" "${got}")
  run(dpkg-deb -f ${deb} Package Version Depends)
  if(NOT out MATCHES "Package: bondconv\nVersion: [0-9]")
    message(FATAL_ERROR "control fields of ${deb}:\n${out}")
  endif()
  # A sanitizer build's programs carry what a package never should; the
  # package's own rules are checked on the normal build.
  if(NOT FLAGS)
    run(${LINTIAN} --fail-on error --no-tag-display-limit ${deb})
  endif()
else()
  message(FATAL_ERROR "MODE must be install or deb")
endif()
