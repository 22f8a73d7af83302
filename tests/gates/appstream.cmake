# SPDX-License-Identifier: GPL-3.0-or-later
# The AppStream metadata: valid, and telling the same release as NEWS and
# project(VERSION).
#
# gate.appstream runs `appstreamcli validate --no-net` over
# desktop/com.vornix.dev.metainfo.xml, then checks that its newest <release>
# is the version of the first "Vornix X.Y.Z" heading in NEWS, and that this is
# project(VERSION) in CMakeLists.txt. To mend a failure, add the release to
# both files.
#
# This file is both the CTest entry (included from tests/CMakeLists.txt) and
# the script that entry runs (cmake -P).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_program(APPSTREAMCLI appstreamcli REQUIRED)
  add_test(NAME gate.appstream
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DAPPSTREAMCLI=${APPSTREAMCLI}
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(gate.appstream PROPERTIES LABELS gate TIMEOUT 60)
  return()
endif()

set(metainfo ${SOURCE_DIR}/desktop/com.vornix.dev.metainfo.xml)
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --pedantic --explain ${metainfo}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gate.appstream: appstreamcli rejects ${metainfo} (above)")
endif()

file(READ ${metainfo} xml)
if(NOT xml MATCHES "<release version=\"([^\"]+)\" date=\"([^\"]+)\"")
  message(FATAL_ERROR "gate.appstream: ${metainfo} has no <release version=… date=…>")
endif()
set(released ${CMAKE_MATCH_1})
set(released_on ${CMAKE_MATCH_2})
file(READ ${SOURCE_DIR}/NEWS news)
if(NOT news MATCHES "Vornix ([0-9][^ \n]*) \\(([^)\n]+)\\)")
  message(FATAL_ERROR "gate.appstream: NEWS has no heading 'Vornix X.Y.Z (date)'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL released OR NOT CMAKE_MATCH_2 STREQUAL released_on)
  message(FATAL_ERROR "gate.appstream: NEWS's newest release is ${CMAKE_MATCH_1} (${CMAKE_MATCH_2}), "
                      "the metainfo's ${released} (${released_on})")
endif()
if(NOT released STREQUAL VERSION)
  message(FATAL_ERROR "gate.appstream: the newest release is ${released}, project(VERSION) says ${VERSION}")
endif()
message(STATUS "gate.appstream: valid; release ${released} in NEWS, the metainfo and project(VERSION)")
