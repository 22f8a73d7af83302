# SPDX-License-Identifier: GPL-3.0-or-later
# clang-tidy over the host's sources (src/), with the short, reasoned check
# list in .clang-tidy at the root; every finding is an error.
#
# gate.clang_tidy runs tools/clang_tidy_gate.py on this build's
# compile_commands.json: every file under src/ the build compiles, as many at
# once as there are cores. A file that passed is not checked again until it,
# its compile command, .clang-tidy or a header under src/ changes. To see one
# file's findings:
#   clang-tidy -p build src/<concern>/<file>.cpp

find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(VORNIX_PYTHON3 python3 HINTS /usr/bin REQUIRED)
add_test(NAME gate.clang_tidy
  COMMAND ${VORNIX_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/clang_tidy_gate.py ${CMAKE_BINARY_DIR} ${CLANG_TIDY}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# About 2 minutes of CPU for every file at once (65 s on two idle cores;
# 10 minutes at a load average of 8); seconds once they have passed.
set_tests_properties(gate.clang_tidy PROPERTIES LABELS gate TIMEOUT 1200)
