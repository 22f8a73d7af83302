# SPDX-License-Identifier: GPL-3.0-or-later
# The document, browser, app and fuzz suites as CTest entries: one entry per
# test file (per target for fuzzing), named <label>.<file>, each with a time
# limit. The files are globbed with CONFIGURE_DEPENDS, so a new test file
# becomes an entry at the next build.
#
# The entries run one after another (CTest's default): the browser, app and
# fuzz suites measure sound and timing on a small machine, and the app and
# browser entries are RUN_SERIAL so that even `ctest -j` runs them alone.

# ---- document: the document's logic and sound (node --test) ---------------
file(GLOB VORNIX_DOCUMENT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/document/*.test.js)
foreach(file IN LISTS VORNIX_DOCUMENT_TESTS)
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "\\.test\\.js$" "" name ${name})
  add_test(NAME document.${name}
    COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec --test-timeout=300000 ${file}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # The slowest file (reverb rendering) took 100 s at a load average of 11
  # alone, 122 s beside the rest of the quick loop (ctest -j2) at 12.
  set_tests_properties(document.${name} PROPERTIES LABELS document TIMEOUT 600)
endforeach()

# The sound engine against the reference renderer needs the engine's render tool.
set_tests_properties(document.engine_conformance PROPERTIES
  LABELS "document;engine"
  ENVIRONMENT "VORNIX_ENGINE_RENDER=$<TARGET_FILE:engine_render>")

# ---- browser: the built page in Chromium -----------------------------------
# The page is this build's document (tests/browser/harness.js reads
# VORNIX_DOCUMENT). A setup entry brings it up to date first, so that
# `ctest -L browser` after editing document/ tests the edit, not an old page.
add_test(NAME browser.built_document
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target document)
set_tests_properties(browser.built_document PROPERTIES
  LABELS browser TIMEOUT 300 FIXTURES_SETUP vornix_document)

file(GLOB VORNIX_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/browser/*.test.js)
foreach(file IN LISTS VORNIX_BROWSER_TESTS)
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "\\.test\\.js$" "" name ${name})
  add_test(NAME browser.${name}
    COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec --test-timeout=300000 ${file}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # A file takes 10 to 115 s at a load average of 10 to 13; lifecycle once
  # took 270 s under load.
  set_tests_properties(browser.${name} PROPERTIES
    LABELS browser TIMEOUT 900 RUN_SERIAL TRUE
    FIXTURES_REQUIRED vornix_document
    ENVIRONMENT "VORNIX_DOCUMENT=${CMAKE_BINARY_DIR}/document/index.html")
endforeach()

# ---- app: the real program under Xvfb, D-Bus, AT-SPI and PulseAudio ---------
# Each file gets its own private services from tests/app/run.sh.
file(GLOB VORNIX_APP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/app/test_*.py)
foreach(file IN LISTS VORNIX_APP_TESTS)
  get_filename_component(name ${file} NAME_WE)
  get_filename_component(pattern ${file} NAME)
  add_test(NAME app.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/app/run.sh ${pattern}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # A file takes 25 to 55 s at a load average of 4 to 12; test_window took
  # 200 s once at 12.
  set_tests_properties(app.${name} PROPERTIES
    LABELS app TIMEOUT 600 RUN_SERIAL TRUE
    ENVIRONMENT "VORNIX_BINARY=$<TARGET_FILE:vornix>")
endforeach()

# ---- fuzz: bounded fuzzing of every untrusted input the host parses --------
# The targets, how they are built and their entries: tests/fuzz/fuzz.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz.cmake)
