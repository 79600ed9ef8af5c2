# Install rules, the CMake package and the pkg-config file, and the release
# archives (CPack), all from one install tree:
#
#   cmake --install build/<preset> --prefix P
#   cpack --config build/<preset>/CPackConfig.cmake
#
# Easy to get wrong here:
#  - Test programs, benchmarks and GoogleTest are never installed; the
#    archive tests hold the file list to the one written out in the tests.
#  - The CMake package and the .pc file must stay relocatable: the archives
#    are unpacked anywhere, so no absolute path of the build goes into them.
#  - On Windows the import libraries for other linkers (mboxfilter.lib,
#    hostutil.lib, mboxhost.lib) are made from the .def files, the one
#    export list.
#  - libmboxhost comes with the reference host (MBOX_BUILD_HOST): a build
#    of the libraries alone has neither.
include(CMakePackageConfigHelpers)

set(MBOX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mboxfilter)
if(WIN32)
  # A Windows archive opens on its README, licence and changelog.
  set(MBOX_DOC_TOP .)
  set(MBOX_DOC_DIR doc)
else()
  set(MBOX_DOC_TOP ${CMAKE_INSTALL_DOCDIR})
  set(MBOX_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- libraries and headers ---------------------------------------------------
install(TARGETS mboxfilter EXPORT mboxfilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Natively the stand-in's common name stays out of the shared library folder:
# lib/mboxfilter/libhostutil.so, found through the filter's run path.  On
# Windows hostutil.dll goes beside mboxfilter.dll, where the loader looks.
if(WIN32)
  set(MBOX_HOSTUTIL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(MBOX_HOSTUTIL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${MBOX_HOSTUTIL_SUBDIR})
endif()
install(TARGETS hostutil EXPORT mboxfilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${MBOX_HOSTUTIL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/mboxfilter/mboxfilter.h
  ${PROJECT_SOURCE_DIR}/include/mboxfilter/hostutil.h
  ${MBOX_GENERATED_INCLUDE}/mboxfilter/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mboxfilter)

if(WIN32)
  # MinGW's linker made libmboxfilter.dll.a and libhostutil.dll.a; other
  # linkers (MSVC's link.exe among them) take COFF import libraries, made
  # here from the export lists.  The .def files go along, so that a host
  # can make its own with "lib /def:mboxfilter.def /machine:x86".
  if(CMAKE_DLLTOOL)
    set(MBOX_DLLTOOL ${CMAKE_DLLTOOL})
  else()
    find_program(MBOX_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  endif()
  set(MBOX_DEF_FILES ${PROJECT_SOURCE_DIR}/src/mboxfilter.def ${PROJECT_SOURCE_DIR}/hostutil/hostutil.def)
  if(TARGET libmboxhost)
    list(APPEND MBOX_DEF_FILES ${PROJECT_SOURCE_DIR}/host/lib/mboxhost.def)
  endif()
  set(import_libraries "")
  foreach(def IN LISTS MBOX_DEF_FILES)
    get_filename_component(name ${def} NAME_WE)
    set(out ${PROJECT_BINARY_DIR}/lib/${name}.lib)
    add_custom_command(OUTPUT ${out}
      COMMAND ${MBOX_DLLTOOL} -m i386 -d ${def} -D ${name}.dll -l ${out}
      DEPENDS ${def}
      COMMENT "Import library ${name}.lib from ${name}.def"
      VERBATIM)
    list(APPEND import_libraries ${out})
  endforeach()
  add_custom_target(mbox_import_libraries ALL DEPENDS ${import_libraries})
  install(FILES ${import_libraries} ${MBOX_DEF_FILES} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# ---- libmboxhost --------------------------------------------------------------
if(TARGET libmboxhost)
  install(TARGETS libmboxhost EXPORT mboxfilterTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/mboxfilter/mboxhost.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mboxfilter)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/libmboxhost.md DESTINATION ${MBOX_DOC_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/list_and_extract.c DESTINATION ${MBOX_DOC_DIR}/examples)
endif()

# ---- the reference host ------------------------------------------------------
if(TARGET mboxhost)
  install(TARGETS mboxhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Windows has no manual pages; the zip carries the README instead.
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/host/mboxhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# ---- documents ---------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${MBOX_DOC_TOP})
install(FILES ${PROJECT_SOURCE_DIR}/docs/integrating.md DESTINATION ${MBOX_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c DESTINATION ${MBOX_DOC_DIR}/examples)

# ---- CMake package -----------------------------------------------------------
# find_package(mboxfilter 1.0 CONFIG) accepts any 1.x at or above the
# version asked for (SameMajorVersion), and only a build for the same
# pointer size: a 64-bit project does not pick up the 32-bit DLL.
install(EXPORT mboxfilterTargets NAMESPACE mboxfilter:: DESTINATION ${MBOX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mboxfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/mboxfilterConfig.cmake
  INSTALL_DESTINATION ${MBOX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/mboxfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/generated/mboxfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/generated/mboxfilterConfigVersion.cmake
  DESTINATION ${MBOX_CMAKE_DIR})

# ---- pkg-config (native) -----------------------------------------------------
if(NOT WIN32)
  # The prefix is found from the .pc file's own folder, so the file works
  # wherever the tree is unpacked.
  file(RELATIVE_PATH MBOX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" MBOX_PC_TO_PREFIX "${MBOX_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/mboxfilter.pc.in ${PROJECT_BINARY_DIR}/generated/mboxfilter.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/generated/mboxfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(TARGET libmboxhost)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/mboxhost.pc.in ${PROJECT_BINARY_DIR}/generated/mboxhost.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/generated/mboxhost.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endif()

# ---- release archives --------------------------------------------------------
set(CPACK_PACKAGE_NAME mboxfilter)
set(CPACK_PACKAGE_VENDOR "The mboxfilter authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(MBOX_PACKAGE_SYSTEM win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" MBOX_PACKAGE_SYSTEM)
endif()
set(CPACK_PACKAGE_FILE_NAME mboxfilter-${PROJECT_VERSION}-${MBOX_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_SOURCE_GENERATOR "")

# The Debian package (natively): the same install tree under /usr, named
# mboxfilter_<version>_<arch>.deb.  Its dependencies are read from the ELF
# files by dpkg-shlibdeps (dpkg-dev); the filter's own folder of the host
# utility library is private, so dpkg-shlibdeps is told where it is.
set(MBOX_DEB_MAINTAINER "mboxfilter maintainers <mboxfilter@example.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_NAME mboxfilter)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MBOX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# The summary line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mboxfilter is a stream filter for Unix mailbox files that document-processing
engines load through a fixed C interface: it lists every message (subject,
sender, date, offsets) and copies single messages out, byte for byte.

This package holds the filter library, its host utility stand-in, the
headers, CMake and pkg-config files, and mboxhost, the reference host that
lists, extracts and splits mailboxes from the command line.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (dpkg-shlibdeps runs in the staging folder: the path is relative to it.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${CMAKE_INSTALL_LIBDIR}/${MBOX_HOSTUTIL_SUBDIR})
# A shlibs file for libmboxfilter.so.1, and the ldconfig trigger with it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
