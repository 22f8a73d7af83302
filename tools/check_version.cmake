# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a copy of the version has drifted from project(VERSION):
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<checkout> -P check_version.cmake
# package.json keeps a "version" of its own because npm needs it, and
# package-lock.json repeats it for the root package.
set(drifted "")

# Compares the version found at a place in a file with project(VERSION).
function(compare file where found error)
  if(error)
    set(drifted "${drifted}\n  ${file}: no ${where}" PARENT_SCOPE)
  elseif(NOT found STREQUAL VERSION)
    set(drifted "${drifted}\n  ${file}: ${where} is \"${found}\"" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${SOURCE_DIR}/package.json" package)
string(JSON found ERROR_VARIABLE error GET "${package}" version)
compare(package.json "\"version\"" "${found}" "${error}")

file(READ "${SOURCE_DIR}/package-lock.json" lock)
string(JSON found ERROR_VARIABLE error GET "${lock}" version)
compare(package-lock.json "\"version\"" "${found}" "${error}")
string(JSON found ERROR_VARIABLE error GET "${lock}" packages "" version)
compare(package-lock.json "packages[\"\"].version" "${found}" "${error}")

if(drifted)
  message(FATAL_ERROR "The version is ${VERSION} in project(VERSION) of CMakeLists.txt, "
                      "but elsewhere:${drifted}\nSet it to ${VERSION} there (npm version "
                      "${VERSION} --no-git-tag-version), or change project(VERSION).")
endif()
message(STATUS "package.json and package-lock.json say ${VERSION}, as project(VERSION) does")
