# SPDX-License-Identifier: GPL-3.0-or-later
# The real program's own options: --version, --help and an unknown option,
# with their exit statuses and outputs, and no display to open (a window
# would fail with status 101).
#
#   cmake -DVORNIX=<binary> -DVERSION=<project version> -P command_line_test.cmake

function(run_vornix)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY GDK_BACKEND=x11
            ${VORNIX} ${ARGN}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 30)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: got [${actual}], expected [${expected}]")
  endif()
endfunction()

run_vornix(--version)
expect("--version status" "${status}" 0)
expect("--version output" "${out}" "vornix ${VERSION}\n")
expect("--version stderr" "${err}" "")

foreach(option --help -h)
  run_vornix(${option})
  expect("${option} status" "${status}" 0)
  expect("${option} stderr" "${err}" "")
  foreach(line "Usage:\n" "\n  -h, --help " "\n  --version ")
    string(FIND "${out}" "${line}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${option} output lacks [${line}]: [${out}]")
    endif()
  endforeach()
endforeach()

run_vornix(--foo)
expect("--foo status" "${status}" 2)
expect("--foo output" "${out}" "")
expect("--foo stderr" "${err}" "vornix: unknown option --foo (try --help)\n")

run_vornix(take.wav)
expect("stray argument status" "${status}" 2)
expect("stray argument stderr" "${err}" "vornix: unexpected argument take.wav (try --help)\n")

# Without options the program starts as before: here, with no display, it
# fails as a start-up failure does.
run_vornix()
expect("no option, no display: status" "${status}" 101)
