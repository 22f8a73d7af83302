# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does all of it).
#
# The package holds what the install rules place: the executable, the web
# process extension under the library directory, the desktop entry, the icons
# and the manual page, gzipped here as Debian keeps manual pages.

# ---- The manual page, compressed for share/man/man1 -------------------------
set(VORNIX_MAN_PAGE ${CMAKE_BINARY_DIR}/man/vornix.1.gz)
add_custom_command(
  OUTPUT ${VORNIX_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/desktop/vornix.1 ${CMAKE_BINARY_DIR}/man/vornix.1
  # -n: no name or time stamp inside, so the same page gives the same bytes.
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/vornix.1
  DEPENDS ${CMAKE_SOURCE_DIR}/desktop/vornix.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${VORNIX_MAN_PAGE})

# ---- CPack: one binary package, vornix_<version>_<arch>.deb ------------------
set(CPACK_PACKAGE_NAME vornix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vornix developers")
set(CPACK_PACKAGE_CONTACT "Vornix developers <maintainers@vornix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-voice phase-modulation synthesizer")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary above it and indents each
# line as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vornix is a synthesizer for the Linux desktop, made to be played live. A
sine oscillator is swept by an LFO, then driven through wave-shaper
distortion, a low-pass filter and a convolution reverb. Its eight sound
parameters can be moved by hand, by a randomizer steered by chaotic
attractors, by a recorded loop of parameter motion, by MIDI control changes
and by a device's motion sensors. The sound can be frozen into a looping
tenth of a second, the parameters sent out as MIDI control changes, and the
output captured to a WAV file.")

# Depends: the libraries the executable links, found by dpkg-shlibdeps. The
# web view plays no sound of its own (the host's engine does), so no
# GStreamer elements are needed at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
