# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package built, installed, started from its desktop entry and
# removed (tests/package/install_and_start.sh). It builds its own release tree
# in package-build/ and needs root to install; without root it exits 77 and
# counts as skipped.
add_test(NAME package.install_and_start
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/install_and_start.sh ${CMAKE_BINARY_DIR}/package-build)
set_tests_properties(package.install_and_start PROPERTIES
  LABELS package TIMEOUT 1200 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The manual page renders without a single troff warning (groff exits 0 even
# with warnings, so any output fails).
find_program(GROFF_EXECUTABLE groff REQUIRED)
add_test(NAME gate.man_page
  COMMAND sh -c "warnings=$(\"$0\" -man -ww -z \"$1\" 2>&1); [ -z \"$warnings\" ] || { echo \"$warnings\"; exit 1; }"
          ${GROFF_EXECUTABLE} ${CMAKE_SOURCE_DIR}/desktop/vornix.1)
set_tests_properties(gate.man_page PROPERTIES LABELS gate TIMEOUT 30)
