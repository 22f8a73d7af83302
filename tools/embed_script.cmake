# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a page script into a C++ source as a NUL-terminated constant:
#   cmake -DINPUT=<file.js> -DOUTPUT=<file.cpp> -DNAME=<kName> -P embed_script.cmake
# gives `extern const char vornix::<kName>[]` holding the script's text. The
# text is written as bytes, so no character in it needs escaping.
foreach(var INPUT OUTPUT NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_script: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line.
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}" "// Generated from ${INPUT} (${size} bytes); do not edit.
namespace vornix {

extern const char ${NAME}[];
const char ${NAME}[] = {
    ${bytes}0x00};

}  // namespace vornix
")
