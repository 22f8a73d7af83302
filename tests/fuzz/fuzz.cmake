# SPDX-License-Identifier: GPL-3.0-or-later
# The fuzz targets: the one list of them, how each is built, and their CTest
# entries.
#
# Each target is tests/fuzz/fuzz_<name>.cpp linked with the host sources it
# exercises, compiled by clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into <build>/fuzz/fuzz_<name>. The host itself
# may be built by GCC, so the targets are custom commands run with clang++,
# built on demand (`cmake --build build --target fuzz_<name>`, or all of
# them with the target `fuzz_targets`), not by every build. tests/fuzz/run.sh
# builds and runs them; fuzz.<name> runs one for at most 60 s.

find_program(VORNIX_CLANGXX clang++ REQUIRED)

# name and the host sources it exercises (relative to the source directory);
# the embedded document is added to the targets that read the asset table;
# -l entries are libraries that target alone links.
set(VORNIX_FUZZ_TARGETS request_handler asset_lookup midi_message iio_attribute engine_wire)
set(VORNIX_FUZZ_request_handler src/origin/local_origin.cpp src/origin/asset_table.cpp EMBEDDED)
set(VORNIX_FUZZ_asset_lookup src/origin/asset_table.cpp EMBEDDED)
set(VORNIX_FUZZ_midi_message src/midi/midi_message.cpp)
set(VORNIX_FUZZ_iio_attribute src/motion/iio_reader.cpp src/motion/motion_feed.cpp)
set(VORNIX_FUZZ_engine_wire src/audio_engine/wire_codec.cpp src/audio_engine/base64.cpp
    src/audio_engine/engine.cpp
    src/audio_engine/nodes.cpp src/audio_engine/zita_started.cpp -lzita-convolver -lfftw3f)

set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
set(fuzz_flags -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
               -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}/src)
# The compile and link flags of what the host sources include.
set(fuzz_cflags ${GTK3_CFLAGS} ${WEBKIT_CFLAGS} ${BROTLIDEC_CFLAGS} ${BROTLIENC_CFLAGS} ${RTMIDI_CFLAGS})
set(fuzz_libs ${GTK3_LDFLAGS} ${WEBKIT_LDFLAGS} ${BROTLIDEC_LDFLAGS} ${BROTLIENC_LDFLAGS} ${RTMIDI_LDFLAGS})

add_custom_target(fuzz_targets)
file(MAKE_DIRECTORY ${fuzz_dir})
foreach(name IN LISTS VORNIX_FUZZ_TARGETS)
  set(sources ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_${name}.cpp)
  set(scanned CXX ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_${name}.cpp)
  set(own_libs)
  foreach(source IN LISTS VORNIX_FUZZ_${name})
    if(source MATCHES "^-l")
      list(APPEND own_libs ${source})
    elseif(source STREQUAL "EMBEDDED")
      list(APPEND sources ${VORNIX_EMBEDDED})
    else()
      list(APPEND sources ${CMAKE_SOURCE_DIR}/${source})
      list(APPEND scanned CXX ${CMAKE_SOURCE_DIR}/${source})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${fuzz_dir}/fuzz_${name}
    COMMAND ${VORNIX_CLANGXX} ${fuzz_flags} ${fuzz_cflags} ${sources} ${fuzz_libs} ${own_libs}
            -o ${fuzz_dir}/fuzz_${name}
    DEPENDS ${sources}
    # Rebuilt when a source or a header it includes changes (Makefile generators).
    IMPLICIT_DEPENDS ${scanned}
    COMMENT "Building the fuzz target ${name} (clang, libFuzzer, sanitizers)"
    VERBATIM)
  add_custom_target(fuzz_${name} DEPENDS ${fuzz_dir}/fuzz_${name})
  if("EMBEDDED" IN_LIST VORNIX_FUZZ_${name})
    # The embedded document is made by a command of the top directory.
    add_dependencies(fuzz_${name} vornix_host)
  endif()
  add_dependencies(fuzz_targets fuzz_${name})

  # At most 60 s of fuzzing, after the build: 10 to 72 s in all, up to 110 s
  # at a load average of 11.
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run.sh ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES
    LABELS fuzz TIMEOUT 400
    ENVIRONMENT "VORNIX_BUILD_DIR=${CMAKE_BINARY_DIR};FUZZ_OUT=${fuzz_dir}")
endforeach()
# For tests/fuzz/run.sh without names: every target, one a line.
list(JOIN VORNIX_FUZZ_TARGETS "\n" listed)
file(WRITE ${fuzz_dir}/targets.txt "${listed}\n")
