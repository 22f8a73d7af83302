# SPDX-License-Identifier: GPL-3.0-or-later
# sanitize: the host tests that open no window, built with AddressSanitizer
# and UndefinedBehaviorSanitizer in a second build tree and run from this one.
#
# scripts/check.sh configures and builds that tree (by hand:
#   cmake -S . -B build-sanitize -DVORNIX_SANITIZE=ON -DVORNIX_BUILD_TESTS=ON
#   cmake --build build-sanitize --target host_tests -j2)
# before it runs the tests. The entry fails, saying so, when the tree's
# binary is missing. A sanitizer's report ends the run with a failure; leaks
# are reported too, but not those the GLib and GTK stack keep on purpose for
# the life of the process (tests/host/lsan.supp).

set(VORNIX_SANITIZE_BUILD_DIR ${CMAKE_BINARY_DIR}-sanitize CACHE PATH
    "The build tree with VORNIX_SANITIZE=ON whose host tests the sanitize entries run")
add_test(NAME sanitize.host_tests
  COMMAND ${CMAKE_COMMAND} -E env
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/host/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    ${CMAKE_CURRENT_SOURCE_DIR}/host/run_sanitized.sh ${VORNIX_SANITIZE_BUILD_DIR}/tests/host/host_tests)
# The whole binary: 79 cases in 6 s at a load average of 11.
set_tests_properties(sanitize.host_tests PROPERTIES LABELS sanitize TIMEOUT 300)
