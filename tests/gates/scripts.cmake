# SPDX-License-Identifier: GPL-3.0-or-later
# ShellCheck for the project's shell scripts.
#
# Included from tests/CMakeLists.txt, this file adds the gate.shellcheck
# entry; run by that entry in script mode (cmake -P), it finds the scripts and
# checks them. The scripts are found when the gate runs, not at configure time,
# so a new script is checked without reconfiguring: every tracked *.sh, and
# every tracked file without an extension whose first line is a sh or bash
# shebang (such as .ci/run). Settings live in .shellcheckrc at the root.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_program(SHELLCHECK_EXECUTABLE shellcheck REQUIRED)
  find_package(Git QUIET)
  add_test(NAME gate.shellcheck
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DSHELLCHECK=${SHELLCHECK_EXECUTABLE} -DGIT=${GIT_EXECUTABLE}
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(gate.shellcheck PROPERTIES LABELS gate TIMEOUT 120)
  return()
endif()

# ---- Script mode: list the scripts and run ShellCheck over them ------------
if(GIT)
  execute_process(COMMAND ${GIT} -c core.quotePath=false ls-files
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE tracked RESULT_VARIABLE git_status ERROR_QUIET)
endif()
if(NOT GIT OR NOT git_status EQUAL 0)
  message(FATAL_ERROR "gate.shellcheck: cannot list the tracked files (needs git and a checkout)")
endif()
# One name a line; a name holding a newline or a ';' would split (there are none).
string(REPLACE "\n" ";" tracked "${tracked}")

set(scripts)
foreach(file IN LISTS tracked)
  if(file STREQUAL "" OR NOT EXISTS ${SOURCE_DIR}/${file} OR IS_DIRECTORY ${SOURCE_DIR}/${file})
    continue() # (deleted in the working tree, or a submodule)
  endif()
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\.sh$")
    list(APPEND scripts ${file})
  elseif(NOT name MATCHES "\\.[^.]+$" OR name MATCHES "^\\.[^.]+$")
    # No extension (a dot file such as .ci/run's name counts as none).
    file(READ ${SOURCE_DIR}/${file} head LIMIT 64)
    if(head MATCHES "^#![^\n]*[/ ](ba)?sh[ \t\n]")
      list(APPEND scripts ${file})
    endif()
  endif()
endforeach()
if(NOT scripts)
  message(FATAL_ERROR "gate.shellcheck: found no shell scripts under ${SOURCE_DIR}")
endif()

list(LENGTH scripts count)
list(JOIN scripts " " listed)
message(STATUS "ShellCheck over ${count} scripts: ${listed}")
execute_process(COMMAND ${SHELLCHECK} ${scripts}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gate.shellcheck: ShellCheck found problems (above)")
endif()
