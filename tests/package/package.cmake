# The Debian package built, installed, started from its desktop entry and
# removed (tests/package/install_and_start.sh). It builds its own release tree
# in package-build/ and needs root to install; without root it exits 77 and
# counts as skipped.
add_test(NAME package.install_and_start
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/install_and_start.sh ${CMAKE_BINARY_DIR}/package-build)
set_tests_properties(package.install_and_start PROPERTIES
  LABELS package TIMEOUT 1200 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
