# SPDX-License-Identifier: GPL-3.0-or-later
# The licence tag on every source file of the project.
#
# gate.spdx fails, listing the files, when a tracked C/C++, JavaScript, CSS, HTML,
# Python, shell or CMake file or a sanitizer suppression list lacks the line
#   SPDX-License-Identifier: GPL-3.0-or-later
# among its first five lines (a shebang comes first where there is one).
# Files are listed by git when the gate runs, so a new file is checked without
# reconfiguring. Fuzzing seeds, images and other data are not sources.
#
# This file is both the CTest entry (included from tests/CMakeLists.txt) and
# the script that entry runs (cmake -P).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_package(Git QUIET REQUIRED)
  add_test(NAME gate.spdx
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE}
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(gate.spdx PROPERTIES LABELS gate TIMEOUT 60)
  return()
endif()

execute_process(COMMAND ${GIT} -c core.quotePath=false ls-files --cached --others --exclude-standard
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE tracked RESULT_VARIABLE git_status ERROR_QUIET)
if(NOT git_status EQUAL 0)
  message(FATAL_ERROR "gate.spdx: cannot list the files (needs git and a checkout)")
endif()
string(REPLACE "\n" ";" tracked "${tracked}")

set(checked 0)
set(missing)
foreach(file IN LISTS tracked)
  if(file STREQUAL "" OR file MATCHES "^tests/fuzz/seeds/" OR NOT EXISTS ${SOURCE_DIR}/${file}
     OR IS_DIRECTORY ${SOURCE_DIR}/${file})
    continue()
  endif()
  get_filename_component(name ${file} NAME)
  set(source FALSE)
  if(name MATCHES "\\.(c|cpp|h|h\\.in|js|mjs|css|html|py|sh|cmake|supp)$" OR name STREQUAL "CMakeLists.txt")
    set(source TRUE)
  elseif(NOT name MATCHES "\\.[^.]+$" OR name MATCHES "^\\.[^.]+$")
    # No extension: a script when its first line is a shell or Python shebang.
    file(READ ${SOURCE_DIR}/${file} head LIMIT 64)
    if(head MATCHES "^#![^\n]*([/ ](ba)?sh|python3?)[ \t\n]")
      set(source TRUE)
    endif()
  endif()
  if(NOT source)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${file} head LIMIT_COUNT 5)
  if(NOT head MATCHES "SPDX-License-Identifier: GPL-3\\.0-or-later")
    list(APPEND missing ${file})
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " listed)
  message(FATAL_ERROR "gate.spdx: these files lack the line "
    "'SPDX-License-Identifier: GPL-3.0-or-later' in their first five lines:\n  ${listed}")
endif()
message(STATUS "gate.spdx: ${checked} source files carry the licence tag")
