# SPDX-License-Identifier: BSD-3-Clause
# What `cmake --install` adds beside the targets' own install rules: the
# pkg-config file and the CMake package. And the Debian package of it all
# (`cpack -G DEB` in the build directory).
include(CMakePackageConfigHelpers)

set(UPNPCLIENT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/upnpclient)
install(EXPORT upnpclientTargets NAMESPACE upnpclient::
  DESTINATION ${UPNPCLIENT_CMAKE_DIR})
configure_package_config_file(cmake/upnpclientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/upnpclientConfig.cmake
  INSTALL_DESTINATION ${UPNPCLIENT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/upnpclientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/upnpclientConfig.cmake
  ${PROJECT_BINARY_DIR}/upnpclientConfigVersion.cmake
  DESTINATION ${UPNPCLIENT_CMAKE_DIR})

# The same file serves an install under any prefix (cmake --install
# --prefix, or the Debian package's /usr).
file(RELATIVE_PATH UPNPCLIENT_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" UPNPCLIENT_PC_TO_PREFIX "${UPNPCLIENT_PC_TO_PREFIX}")
configure_file(cmake/upnpclient.pc.in ${PROJECT_BINARY_DIR}/upnpclient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/upnpclient.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME upnpclient)
set(CPACK_PACKAGE_CONTACT "upnpclient maintainers <upnpclient@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "UPnP Internet Gateway Device client library and command-line tool")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps names every run-time library the binaries need, libupnp's
# included; its own platform library comes with the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/platform)
include(CPack)
