# SPDX-License-Identifier: BSD-3-Clause
# The build of the libFuzzer targets in tests/fuzz (scripts/fuzz makes one):
# clang only. Every target carries the fuzzer's coverage instrumentation and
# ASan+UBSan, so a fault anywhere in the library stops the run.
if(UPNPCLIENT_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "UPNPCLIENT_BUILD_FUZZ needs clang: "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT UPNPCLIENT_SANITIZE)
    set(UPNPCLIENT_SANITIZE address,undefined)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
