# What `cmake --install` puts in place and `cpack -G DEB` packs: the four
# programs (stripped in the package), their man pages (compressed), README,
# the copyright file (which carries the licence) and the changelog, and the
# index library with its public headers and a CMake package
# (find_package(bondconv), bondconv::btree).  Who maintains the package is
# BONDCONV_MAINTAINER, set once in the top CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # On Windows a zip of the programs with the README and licence beside
  # them and the sample spreadsheets that mkbonds reads (`cpack -G ZIP`,
  # made by default): bondconv-1.0-win64.zip.
  install(TARGETS conv7 conv5 bptool mkbonds RUNTIME DESTINATION .)
  # The README also as README.txt with CR LF line ends, as Notepad reads it.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/README.txt "${readme}")
  install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)
  install(FILES examples/robin.csv examples/pellin.csv DESTINATION examples)
  # Beside the zip, an installer: bondconv-1.0-win64.msi (`cmake --build
  # build-win --target msi`), made by msitools' wixl from
  # packaging/bondconv.wxs.in with the same files, the programs stripped.
  find_program(BONDCONV_WIXL wixl)
  if(BONDCONV_WIXL)
    set(MSI_STAGE ${PROJECT_BINARY_DIR}/packaging/msi)
    set(wxs ${PROJECT_BINARY_DIR}/packaging/bondconv.wxs)
    configure_file(packaging/bondconv.wxs.in ${wxs} @ONLY)
    set(msi ${PROJECT_BINARY_DIR}/bondconv-${PROJECT_VERSION}-win64.msi)
    set(strip_programs "")
    foreach(program conv7 conv5 bptool mkbonds)
      list(APPEND strip_programs COMMAND ${CMAKE_STRIP} -o ${MSI_STAGE}/${program}.exe $<TARGET_FILE:${program}>)
    endforeach()
    add_custom_command(OUTPUT ${msi}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${MSI_STAGE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MSI_STAGE}/examples
      ${strip_programs}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_BINARY_DIR}/packaging/README.txt ${MSI_STAGE}/
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/examples/robin.csv
              ${PROJECT_SOURCE_DIR}/examples/pellin.csv ${MSI_STAGE}/examples/
      # wixl takes the files' names relative to the folder it runs in.
      COMMAND ${BONDCONV_WIXL} -a x64 -o ${msi} ${wxs}
      DEPENDS conv7 conv5 bptool mkbonds ${wxs} ${PROJECT_BINARY_DIR}/packaging/README.txt
              ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/examples/robin.csv
              ${PROJECT_SOURCE_DIR}/examples/pellin.csv
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging VERBATIM)
    add_custom_target(msi DEPENDS ${msi})
  endif()
  set(CPACK_PACKAGE_NAME bondconv)
  set(CPACK_PACKAGE_VENDOR "${BONDCONV_MAINTAINER}")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_PACKAGE_FILE_NAME bondconv-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

if(EMSCRIPTEN)
  # The page's folder in a zip (`cpack`): bondconv-1.0-web.zip.
  install(DIRECTORY ${PROJECT_BINARY_DIR}/web/bondconv-web/ DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_PACKAGE_NAME bondconv)
  set(CPACK_PACKAGE_VENDOR "The bondconv authors")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME bondconv-${PROJECT_VERSION}-web)
  include(CPack)
  return()
endif()

install(TARGETS conv7 conv5 bptool mkbonds RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Man pages and the changelog go out compressed, as Debian ships them.
find_program(GZIP_PROGRAM gzip)
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
function(bondconv_gzip in out)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP_PROGRAM} -DIN=${in} -DOUT=${out}
                             -P ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
                     DEPENDS ${in} ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake VERBATIM)
endfunction()
set(man_pages "")
foreach(page bptool conv5 conv7 mkbonds)
  bondconv_gzip(${PROJECT_SOURCE_DIR}/man/${page}.1 ${packaging_dir}/${page}.1.gz)
  list(APPEND man_pages ${packaging_dir}/${page}.1.gz)
endforeach()

# The copyright file in Debian's machine-readable form, with the licence's
# text from LICENSE; the changelog names the release and its maintainer.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
set(BONDCONV_LICENSE_TEXT " ${licence}")
configure_file(packaging/copyright.in ${packaging_dir}/copyright @ONLY)
configure_file(packaging/changelog.in ${packaging_dir}/changelog @ONLY)
bondconv_gzip(${packaging_dir}/changelog ${packaging_dir}/changelog.gz)
add_custom_target(packaging_files ALL DEPENDS ${man_pages} ${packaging_dir}/changelog.gz)

install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${packaging_dir}/copyright ${packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The library stands on the platform layer; both archives are installed.
install(TARGETS btree platform EXPORT bondconvTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# btree.h and what it includes.
install(FILES btree/btree.h btree/endian.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/btree)
set(bondconv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/bondconv)
install(EXPORT bondconvTargets NAMESPACE bondconv:: DESTINATION ${bondconv_cmake_dir})
configure_package_config_file(cmake/bondconvConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/bondconvConfig.cmake
                              INSTALL_DESTINATION ${bondconv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bondconvConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bondconvConfig.cmake
              ${PROJECT_BINARY_DIR}/bondconvConfigVersion.cmake
        DESTINATION ${bondconv_cmake_dir})

set(CPACK_PACKAGE_NAME bondconv)
set(CPACK_PACKAGE_VENDOR "${BONDCONV_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${BONDCONV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert old savings-bond files to convert.asc; B-tree index library and tools")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "conv7 and conv5 carry US savings-bond holdings from versions 7 and 5 of an
old bond-tracking program into convert.asc, the text file its version 8
imports, reading the old B-tree index files byte for byte and showing the
old screens in a terminal.  bptool checks, dumps, loads and recovers such
index files; mkbonds makes bond files from a spreadsheet's CSV.  The index
library is included as a static library with its headers.")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
