# SPDX-License-Identifier: BSD-3-Clause
# The exported ABI of both shared libraries, kept as a baseline in abi/ and
# compared with every build by the unit test abi_compatible (scripts/abi).
# After a compatible addition or a soname bump, write the baseline anew:
#   cmake --build build --target abi-baseline
set(UPNPCLIENT_ABI_DIR ${PROJECT_SOURCE_DIR}/abi)
set(UPNPCLIENT_ABI_LIBRARIES
  $<TARGET_FILE:upnpclient> $<TARGET_FILE:upnpclient_platform>)
add_custom_target(abi-baseline
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/abi baseline ${UPNPCLIENT_ABI_DIR}
          ${UPNPCLIENT_ABI_LIBRARIES}
  DEPENDS upnpclient upnpclient_platform
  COMMENT "Writing the ABI baseline in abi/"
  VERBATIM)
if(UPNPCLIENT_BUILD_TESTS)
  add_test(NAME abi_compatible
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/abi check ${UPNPCLIENT_ABI_DIR}
            ${UPNPCLIENT_ABI_LIBRARIES})
  set_tests_properties(abi_compatible PROPERTIES LABELS unit)
endif()
