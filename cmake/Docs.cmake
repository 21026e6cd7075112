# SPDX-License-Identifier: BSD-3-Clause
# Documents as they are installed: man pages gzipped and reachable under
# every name they describe, and the two files that each Debian package
# carries in /usr/share/doc/<package>/ (copyright and changelog.gz).
# Everything is made at configure time from tracked sources; editing one of
# them makes the next build configure again.

# The man pages of the build, laid out as a MANPATH entry (man1/, man3/),
# so that `MANPATH=<this> man -w 3 NAME` finds them before installation.
set(UPNPCLIENT_MAN_DIR ${PROJECT_BINARY_DIR}/man)

# gzip as Debian wants it: best compression and no name or time stamp inside,
# so that the same input gives the same bytes.
function(upnpclient_gzip source output)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed: ${result}")
  endif()
endfunction()

# upnpclient_man_pages(COMPONENT component PAGES page.N...)
# Installs each page gzipped into manN/. Every name in a page's NAME line
# ("a, b, c \- what they do") opens it: the other names become symbolic
# links to the page, as Debian's tools make them.
function(upnpclient_man_pages)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "COMPONENT" "PAGES")
  foreach(page IN LISTS ARG_PAGES)
    get_filename_component(source ${page} ABSOLUTE)
    get_filename_component(file_name ${page} NAME)
    get_filename_component(extension ${page} LAST_EXT)
    string(SUBSTRING ${extension} 1 -1 section)
    set(dir ${UPNPCLIENT_MAN_DIR}/man${section})
    file(MAKE_DIRECTORY ${dir})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    upnpclient_gzip(${source} ${dir}/${file_name}.gz)
    set(installed ${dir}/${file_name}.gz)

    file(READ ${source} text)
    if(NOT text MATCHES "\n\\.SH NAME\n([^\n]*) \\\\- ")
      message(FATAL_ERROR "${page}: no NAME line \"name, ... \\- summary\"")
    endif()
    string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      string(REPLACE "\\" "" name "${name}")
      if(NOT "${name}.${section}" STREQUAL file_name)
        file(CREATE_LINK ${file_name}.gz ${dir}/${name}.${section}.gz SYMBOLIC)
        list(APPEND installed ${dir}/${name}.${section}.gz)
      endif()
    endforeach()
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT ${ARG_COMPONENT})
  endforeach()
endfunction()

# The copyright file of Debian's machine-readable format, with the terms of
# the licence file: its paragraphs indented by one space, blank lines as " .".
function(upnpclient_debian_copyright license output)
  file(READ ${license} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]*)")
    message(FATAL_ERROR "${license}: no \"Copyright (c)\" line")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${text}" "Redistribution and use" start)
  string(SUBSTRING "${text}" ${start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n" "\n " terms "${terms}")
  string(REPLACE "\n \n" "\n .\n" terms "${terms}")
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: BSD-3-Clause\n"
    "\n"
    "License: BSD-3-Clause\n"
    " ${terms}\n")
endfunction()

# The releases of a "Keep a Changelog" file in Debian's changelog format:
# "## [1.2.0] - 2027-01-31" opens an entry, "### Added" a group, "- " an
# item and an indented line continues it. The Unreleased section is left
# out: a package carries what its version released. Warns when the newest
# release is not the project's version, since then the packages would
# describe another version than they carry.
function(upnpclient_debian_changelog markdown maintainer output)
  file(READ ${markdown} text)
  # Lines become list items below: keep the list separator, and the
  # brackets that would group items, out of the way.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(debian "")
  set(trailer "")
  set(in_release FALSE)
  set(newest "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## <lb>([^<]+)<rb> - ([0-9]+-[0-9]+-[0-9]+)")
      string(APPEND debian "${trailer}")
      set(version ${CMAKE_MATCH_1})
      set(released ${CMAKE_MATCH_2})
      execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C TZ=UTC
        date -R -d ${released} OUTPUT_VARIABLE date
        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "${markdown}: '${released}' is no date")
      endif()
      string(APPEND debian "${PROJECT_NAME} (${version}) unstable; urgency=medium\n")
      set(trailer "\n -- ${maintainer}  ${date}\n\n")
      set(in_release TRUE)
      if(newest STREQUAL "")
        set(newest ${version})
      endif()
    elseif(line MATCHES "^## ")
      string(APPEND debian "${trailer}")
      set(trailer "")
      set(in_release FALSE)
    elseif(in_release AND line MATCHES "^### (.*)")
      string(APPEND debian "\n  ${CMAKE_MATCH_1}:\n")
    elseif(in_release AND line MATCHES "^- (.*)")
      string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
    elseif(in_release AND line MATCHES "^  +([^ ].*)")
      string(APPEND debian "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(APPEND debian "${trailer}")
  string(REPLACE "<semicolon>" ";" debian "${debian}")
  string(REPLACE "<lb>" "[" debian "${debian}")
  string(REPLACE "<rb>" "]" debian "${debian}")
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(WARNING "${markdown}: the newest release is '${newest}', the "
      "project's version ${PROJECT_VERSION}; give the release its entry")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
  file(WRITE ${output}.plain "${debian}")
  upnpclient_gzip(${output}.plain ${output})
endfunction()
