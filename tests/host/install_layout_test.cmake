# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build in BUILD_DIR into a fresh PREFIX and checks that the
# executable, the desktop entry, the AppStream metainfo, the icons and the manual page land where
# desktops and man look.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(expected
  bin/vornix
  share/applications/com.vornix.dev.desktop
  share/metainfo/com.vornix.dev.metainfo.xml
  share/icons/hicolor/192x192/apps/com.vornix.dev.png
  share/icons/hicolor/512x512/apps/com.vornix.dev.png
  share/man/man1/vornix.1.gz)
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "missing after install: ${path}")
  endif()
endforeach()
execute_process(COMMAND test -x "${PREFIX}/bin/vornix" RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
  message(FATAL_ERROR "bin/vornix is not executable")
endif()

# Nothing else: the test build's tools and tests stay out of the prefix.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files differ:\n  got      ${installed}\n  expected ${expected}")
endif()

# The entry names the icon and the executable that were installed.
file(READ "${PREFIX}/share/applications/com.vornix.dev.desktop" entry)
foreach(line "Exec=vornix" "Icon=com.vornix.dev" "Categories=Audio;")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
