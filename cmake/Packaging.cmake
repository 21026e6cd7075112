# SPDX-License-Identifier: BSD-3-Clause
# What `cmake --install` adds beside the targets' own install rules (the
# pkg-config file, the CMake package, the licence and the changelog), and
# the Debian packages, one per install component (scripts/package):
#
#   libs  libupnpclient<ABI>   the two shared libraries
#   dev   libupnpclient-dev    headers, .so links, pkg-config file, CMake
#                              package, the library's man pages
#   tool  upnpclient           the command-line tool, its man page and
#                              its shell completion
include(CMakePackageConfigHelpers)

set(UPNPCLIENT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/upnpclient)
install(EXPORT upnpclientTargets NAMESPACE upnpclient::
  DESTINATION ${UPNPCLIENT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/upnpclientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/upnpclientConfig.cmake
  INSTALL_DESTINATION ${UPNPCLIENT_CMAKE_DIR})
# A new major version is a new ABI (CONTRIBUTING.md), so a program built
# for 1.x accepts any 1.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/upnpclientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/upnpclientConfig.cmake
  ${PROJECT_BINARY_DIR}/upnpclientConfigVersion.cmake
  DESTINATION ${UPNPCLIENT_CMAKE_DIR} COMPONENT dev)

# The same file serves an install under any prefix (cmake --install
# --prefix, or the Debian packages' /usr).
file(RELATIVE_PATH UPNPCLIENT_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" UPNPCLIENT_PC_TO_PREFIX "${UPNPCLIENT_PC_TO_PREFIX}")
configure_file(cmake/upnpclient.pc.in ${PROJECT_BINARY_DIR}/upnpclient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/upnpclient.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# A plain install keeps the licence and the changelog as they are. The
# component "doc" is in no package: each package carries them in Debian's
# form instead, below.
install(FILES LICENSE CHANGELOG.md README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# Until the project has a public address, a placeholder of the reserved
# domain .invalid, in the form that Debian's tools accept; a distributor
# gives its own.
set(UPNPCLIENT_MAINTAINER "upnpclient maintainers <maintainers@upnpclient.invalid>"
  CACHE STRING "The Debian packages' maintainer, as \"Name <address>\"")
set(UPNPCLIENT_DEBIAN_DOCS ${PROJECT_BINARY_DIR}/debian-docs)
file(MAKE_DIRECTORY ${UPNPCLIENT_DEBIAN_DOCS})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
upnpclient_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE
  ${UPNPCLIENT_DEBIAN_DOCS}/copyright)
upnpclient_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md
  "${UPNPCLIENT_MAINTAINER}" ${UPNPCLIENT_DEBIAN_DOCS}/changelog.gz)

set(UPNPCLIENT_PACKAGE_libs libupnpclient${UPNPCLIENT_SOVERSION})
set(UPNPCLIENT_PACKAGE_dev libupnpclient-dev)
set(UPNPCLIENT_PACKAGE_tool upnpclient)
foreach(component libs dev tool)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${UPNPCLIENT_PACKAGE_${component}})
  # Only in the packages (EXCLUDE_FROM_ALL keeps them out of a plain
  # install, which has the files above).
  install(FILES ${UPNPCLIENT_DEBIAN_DOCS}/copyright ${UPNPCLIENT_DEBIAN_DOCS}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${UPNPCLIENT_PACKAGE_${component}}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME upnpclient)
set(CPACK_PACKAGE_VENDOR "The upnpclient authors")
set(CPACK_PACKAGE_CONTACT "${UPNPCLIENT_MAINTAINER}")
# The packages hold the build's own install tree; cmake/CPackOptions.cmake
# refuses a build whose prefix is not /usr, where GNUInstallDirs gives
# Debian's multiarch library folder.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_DESCRIPTION
  "port-mapping client library for UPnP IGD, PCP and NAT-PMP
The library opens ports of the host's default gateway for the host: it
finds the UPnP Internet gateway device that is the default gateway and
lists, looks up, adds (with a lease), disables and deletes its port
mappings, reads its external IPv4 address and tells whether that is
public; beside UPnP it speaks PCP (RFC 6887) and NAT-PMP (RFC 6886) to the
gateway's server, to map ports and hear of its restarts.
.
This package holds the shared library and its stand-in host platform
library.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${UPNPCLIENT_PACKAGE_libs} (= ${PROJECT_VERSION}), libupnp-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "port-mapping client library for UPnP IGD, PCP and NAT-PMP (development)
The C and C++ headers, the pkg-config file, the CMake package and the
manual pages of the library's interface (upnpclient(3), upnpclient-pcp(3)).")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
  "open ports of the home router for this host (UPnP IGD, PCP, NAT-PMP)
upnpclient maps ports of this host's default gateway to this host and
removes them again, over the gateway's UPnP Internet gateway device, or
else its PCP or NAT-PMP server: it adds mappings (on the port asked for
or a random one, with a lease), lists, finds, disables and deletes them,
shows the gateway's external address and whether it is public, and
refuses ports that other devices hold. 'upnpclient keep' holds a mapping
for as long as it runs and puts it back after a router restart; the
template unit upnpclient-keep@.service runs it as a systemd service, one
instance per mapping. 'upnpclient doctor' explains, step by step, what
stands in the way of a working port forward. Output in text or JSON.")

# dpkg-shlibdeps names every run-time library that the binaries need, and
# the package of each from the shlibs file in that package's DEBIAN folder.
# The libs package carries this shlibs file: a program built against this
# version needs at least this version. For the tool's dependencies the same
# file lies in a folder of the build beside links to the built libraries,
# which dpkg-shlibdeps searches, so the tool depends on libupnpclient<ABI>.
set(UPNPCLIENT_SHLIBS_ROOT ${PROJECT_BINARY_DIR}/debian-shlibs)
set(UPNPCLIENT_SHLIBS "")
foreach(library upnpclient upnpclient-platform)
  string(APPEND UPNPCLIENT_SHLIBS "lib${library} ${UPNPCLIENT_SOVERSION} "
    "${UPNPCLIENT_PACKAGE_libs} (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${UPNPCLIENT_SHLIBS_ROOT}/DEBIAN/shlibs "${UPNPCLIENT_SHLIBS}")
# dpkg's own way to refresh the loader's cache once per run (CPack's
# maintainer scripts call ldconfig as well).
file(WRITE ${UPNPCLIENT_SHLIBS_ROOT}/DEBIAN/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA
  ${UPNPCLIENT_SHLIBS_ROOT}/DEBIAN/shlibs ${UPNPCLIENT_SHLIBS_ROOT}/DEBIAN/triggers)
add_custom_target(debian-shlibs ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UPNPCLIENT_SHLIBS_ROOT}/lib
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_SONAME_FILE:upnpclient>
          ${UPNPCLIENT_SHLIBS_ROOT}/lib/$<TARGET_SONAME_FILE_NAME:upnpclient>
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_SONAME_FILE:upnpclient_platform>
          ${UPNPCLIENT_SHLIBS_ROOT}/lib/$<TARGET_SONAME_FILE_NAME:upnpclient_platform>
  DEPENDS upnpclient upnpclient_platform
  VERBATIM)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${UPNPCLIENT_SHLIBS_ROOT}/lib)
include(CPack)
