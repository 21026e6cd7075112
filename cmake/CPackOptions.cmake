# SPDX-License-Identifier: BSD-3-Clause
# Read by cpack for each generator. Debian packages put files where the
# build's install rules put them, and only a build configured with the
# prefix /usr has Debian's folders (the multiarch library folder above
# all); scripts/package configures one.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages need a build configured with "
    "-DCMAKE_INSTALL_PREFIX=/usr, not ${CPACK_PACKAGING_INSTALL_PREFIX}: "
    "use scripts/package")
endif()
