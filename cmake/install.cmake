# What `cmake --install` puts in place and `cpack -G DEB` packs: the four
# programs, their man pages, README and LICENSE, and the index library with
# its public headers and a CMake package (find_package(bondconv),
# bondconv::btree).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # On Windows a zip of the programs with the README and licence beside
  # them (`cpack -G ZIP`, made by default): bondconv-1.0-win64.zip.
  install(TARGETS conv7 conv5 bptool mkbonds RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_PACKAGE_NAME bondconv)
  set(CPACK_PACKAGE_VENDOR "The bondconv authors")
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
install(FILES man/bptool.1 man/conv5.1 man/conv7.1 man/mkbonds.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
set(CPACK_PACKAGE_VENDOR "The bondconv authors")
set(CPACK_PACKAGE_CONTACT "The bondconv authors <bondconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert old savings-bond files to convert.asc; B-tree index library and tools")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
