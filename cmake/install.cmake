# cmake --install: libdiscfs.so with its SONAME links, the public headers, the
# platform routines of this machine (libdiscfs_zq_platform.a), a pkg-config
# file, a CMake package (find_package(discfs) -> discfs::discfs), the tool
# with its manual page and the schema of its --json output.

# Debian keeps i386 libraries under lib/i386-linux-gnu below /usr.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$" AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/i386-linux-gnu CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DISCFS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/discfs)

target_include_directories(discfs PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(zq_platform PROPERTIES OUTPUT_NAME discfs_zq_platform POSITION_INDEPENDENT_CODE ON)

install(TARGETS discfs zq_platform EXPORT discfsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/discfs DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT discfsTargets NAMESPACE discfs:: DESTINATION ${DISCFS_CMAKE_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/discfsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/discfsConfig.cmake INSTALL_DESTINATION ${DISCFS_CMAKE_DIR})
# The library is i386 only: a 64-bit project finds no suitable version.
set(DISCFS_SAVED_SIZEOF_VOID_P ${CMAKE_SIZEOF_VOID_P})
set(CMAKE_SIZEOF_VOID_P 4)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/discfsConfigVersion.cmake COMPATIBILITY SameMajorVersion)
set(CMAKE_SIZEOF_VOID_P ${DISCFS_SAVED_SIZEOF_VOID_P})
install(FILES ${CMAKE_BINARY_DIR}/discfsConfig.cmake ${CMAKE_BINARY_DIR}/discfsConfigVersion.cmake
  DESTINATION ${DISCFS_CMAKE_DIR})

file(RELATIVE_PATH DISCFS_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/discfs.pc.in ${CMAKE_BINARY_DIR}/discfs.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/discfs.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET discfs_tool)
  set_target_properties(discfs_tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS discfs_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/tools/discfs.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/discfs.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/discfs)
endif()
