# SPDX-License-Identifier: GPL-3.0-or-later
# clang-format over the project's own C and C++ (check only).
#
# gate.clang_format runs `clang-format --dry-run --Werror` with the style in
# .clang-format at the root over every C/C++ source and header under src/,
# tools/, tests/host/, tests/fuzz/ and bench/; generated sources live in the
# build directory and are not checked. The files are globbed when the test
# runs, so a new file is checked without reconfiguring. To mend a failure:
#   clang-format -i <file>
#
# This file is both the gate's definition (included by tests/CMakeLists.txt)
# and its check (run with `cmake -P`).

if(CMAKE_SCRIPT_MODE_FILE)
  set(patterns)
  foreach(dir src tools tests/host tests/fuzz bench)
    foreach(ext c cpp h)
      list(APPEND patterns "${SOURCE_DIR}/${dir}/*.${ext}")
    endforeach()
  endforeach()
  file(GLOB_RECURSE files ${patterns})
  list(SORT files)
  list(LENGTH files count)
  execute_process(
    COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang-format: the files above differ from .clang-format's style; "
                        "run clang-format -i on them")
  endif()
  message(STATUS "clang-format: ${count} files follow .clang-format")
  return()
endif()

find_program(CLANG_FORMAT clang-format REQUIRED)
add_test(NAME gate.clang_format
  COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(gate.clang_format PROPERTIES LABELS gate TIMEOUT 120)
