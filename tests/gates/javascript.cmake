# SPDX-License-Identifier: GPL-3.0-or-later
# ESLint over the JavaScript, and the document's import-cycle check.
#
# gate.eslint lints the document, its Node and browser tests, the benches,
# the host's page scripts and the tools with the flat config eslint.config.js
# at the root. ESLint comes from node_modules, which scripts/setup.sh installs
# from the lock file before any build, so every checkout lints with the same
# version and rules. The patterns are expanded by ESLint itself, so a new file
# under them is linted without reconfiguring.
#
# gate.import_cycles (tools/import_cycles.mjs) fails on any import cycle among
# the document's modules, on any import that points up the layers of
# docs/architecture.md (main.js, ui/, control/, modulation/, engine/, state.js,
# the parameter table, platform.js), and on a module outside every layer.

add_test(NAME gate.eslint
  COMMAND ${CMAKE_SOURCE_DIR}/node_modules/.bin/eslint --max-warnings 0
    document tests/document tests/browser bench/*.mjs bench/*.js src/**/*.js tools/*.mjs eslint.config.js
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(gate.eslint PROPERTIES LABELS gate TIMEOUT 300)

add_test(NAME gate.import_cycles
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/import_cycles.mjs ${CMAKE_SOURCE_DIR}/document
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(gate.import_cycles PROPERTIES LABELS gate TIMEOUT 300)
