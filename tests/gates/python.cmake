# SPDX-License-Identifier: GPL-3.0-or-later
# Python lint for the app harness, its tests and the benches.
#
# gate.python_lint runs pyflakes (unused and undefined names, imports that
# shadow each other, format strings that do not match) and then compiles
# every file with py_compile (what only the compiler reports, such as a
# `nonlocal` without a binding), its warnings counted as errors (an invalid
# escape in a string, `is` with a literal). The files are the repository's
# Python files as git lists them, tracked or new but not ignored, so a file
# added to any directory is linted without touching this gate.
#
# This file is both the CTest entry (included from tests/CMakeLists.txt)
# and the script that entry runs (cmake -P, with VORNIX_SOURCE_DIR and
# VORNIX_CACHE_DIR).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME gate.python_lint
    COMMAND ${CMAKE_COMMAND}
      -DVORNIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DVORNIX_CACHE_DIR=${CMAKE_BINARY_DIR}/python-cache
      -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(gate.python_lint PROPERTIES LABELS gate TIMEOUT 120)
  return()
endif()

# The interpreter the app tests run with (tests/app/run.sh uses
# /usr/bin/python3, which has PyGObject), else the first on the PATH.
find_program(PYFLAKES NAMES pyflakes3 pyflakes)
find_program(PYTHON3 NAMES python3 HINTS /usr/bin)
if(NOT PYFLAKES OR NOT PYTHON3)
  message(FATAL_ERROR "python lint: needs pyflakes3 and python3 (scripts/setup.sh installs them)")
endif()

execute_process(
  COMMAND git ls-files --cached --others --exclude-standard -- "*.py"
  WORKING_DIRECTORY ${VORNIX_SOURCE_DIR}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listed
  ERROR_QUIET)
if(status EQUAL 0)
  string(REGEX REPLACE "\n$" "" listed "${listed}")
  string(REPLACE "\n" ";" listed "${listed}")
else()
  # Not a git checkout (an unpacked archive): the directories that hold Python.
  file(GLOB_RECURSE listed RELATIVE ${VORNIX_SOURCE_DIR}
    ${VORNIX_SOURCE_DIR}/tests/*.py ${VORNIX_SOURCE_DIR}/bench/*.py
    ${VORNIX_SOURCE_DIR}/scripts/*.py ${VORNIX_SOURCE_DIR}/tools/*.py)
endif()

# A file deleted but not yet committed is still listed by git.
set(files "")
foreach(file IN LISTS listed)
  if(EXISTS ${VORNIX_SOURCE_DIR}/${file})
    list(APPEND files ${file})
  endif()
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "python lint: found no Python files under ${VORNIX_SOURCE_DIR}")
endif()

execute_process(COMMAND ${PYFLAKES} ${files}
  WORKING_DIRECTORY ${VORNIX_SOURCE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "python lint: pyflakes found the problems above")
endif()

# The compiled files go to the build directory, not next to the sources.
set(ENV{PYTHONPYCACHEPREFIX} ${VORNIX_CACHE_DIR})
execute_process(COMMAND ${PYTHON3} -W error::SyntaxWarning -W error::DeprecationWarning -m py_compile ${files}
  WORKING_DIRECTORY ${VORNIX_SOURCE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "python lint: py_compile failed on the file above")
endif()
message(STATUS "python lint: ${count} files clean")
