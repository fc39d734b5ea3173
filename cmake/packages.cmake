# What `cpack` makes in the build folder. On Linux and the other POSIX hosts: `cpack -G DEB`, the
# Debian package; `cpack -G RPM`, the RPM package; `cpack -G TGZ`, a tarball of the install. In
# a Windows build: `cpack`, the zip. Every package holds what the install puts in place: the
# program, its manual page, the copyright file and the changelog (on Windows the program, the
# Windows manual, the licence and a README for Windows users).
#
# Packages of the same sources are the same bytes, whatever the folder and the time of the
# build: their files' times are SOURCE_DATE_EPOCH, taken when it is not set from the sources'
# last commit, or, outside a git checkout, from the changelog's newest entry
# (cmake/package-time.cmake.in, which cpack runs before it makes each package).
set(CPACK_PACKAGE_NAME paginum)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_STRIP_FILES ON)
string(CONCAT PAGINUM_PACKAGE_DESCRIPTION
  "paginum FILE counts the lines of a text file and shows, live on a full-screen\n"
  "80x25 colour display, how many printed pages the file takes at every page\n"
  "length from 50 to 81 lines.")

find_package(Git QUIET)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog PAGINUM_CHANGELOG_DATE
  REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" PAGINUM_CHANGELOG_DATE "${PAGINUM_CHANGELOG_DATE}")
set(PAGINUM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(PAGINUM_GIT "${GIT_EXECUTABLE}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package-time.cmake.in
  ${PROJECT_BINARY_DIR}/package-time.cmake.in @ONLY)
# The program's path is known at generation time alone.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package-time.cmake
  INPUT ${PROJECT_BINARY_DIR}/package-time.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-time.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # The zip holds the zip's own install rules alone (cmake/windows-package.cmake), in one folder.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${PAGINUM_ZIP_COMPONENT})
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_FILE_NAME paginum-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

set(PAGINUM_PACKAGE_MAINTAINER "paginum maintainers <maintainers@paginum.invalid>"
  CACHE STRING "Maintainer field of the Debian package, Packager of the RPM")
set(CPACK_GENERATOR DEB)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${PAGINUM_PACKAGE_MAINTAINER}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-directories.cmake)
# The processor the compiler builds for, in each format's own words.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(PAGINUM_DEBIAN_ARCHITECTURE arm64)
  set(PAGINUM_RPM_ARCHITECTURE aarch64)
elseif(PAGINUM_TARGET_X86_64)
  set(PAGINUM_DEBIAN_ARCHITECTURE amd64)
  set(PAGINUM_RPM_ARCHITECTURE x86_64)
else()
  set(PAGINUM_RPM_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()

# The Debian package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PAGINUM_PACKAGE_DESCRIPTION}")
if(CMAKE_CROSSCOMPILING AND PAGINUM_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PAGINUM_DEBIAN_ARCHITECTURE})
endif()
# dpkg-shlibdeps (dpkg-dev) names the libraries' packages and versions; without it the C
# library's version comes from the program's own symbol versions (cmake/package-time.cmake).
find_program(PAGINUM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PAGINUM_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
if(NOT PAGINUM_RUNTIME_LINKED_IN)
  string(REGEX MATCH "^[0-9]+" PAGINUM_COMPILER_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
endif()

# The RPM package, as Fedora's and openSUSE's rpmlint want it: paginum-VERSION-1.ARCH.rpm.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Productivity/Text/Utilities")
set(CPACK_RPM_PACKAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${PAGINUM_PACKAGE_DESCRIPTION}")
if(PAGINUM_RPM_ARCHITECTURE)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${PAGINUM_RPM_ARCHITECTURE})
endif()
# The directories of the file system belong to the system's own package, not to this one.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/local /usr/local/bin /usr/local/share)
# The licence and the changelog as the package's documents (the RPM installs into /usr).
set(CPACK_RPM_USER_FILELIST
  "%license /usr/${CMAKE_INSTALL_DOCDIR}/copyright"
  "%doc /usr/${CMAKE_INSTALL_DOCDIR}/changelog.gz")
# The changelog's entries, in the RPM's own form.
file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
string(REGEX MATCHALL "[^\n]+" changelog_lines "${changelog}")
set(rpm_changelog "")
set(entry_version "")
set(entry_lines "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
    set(entry_version "${CMAKE_MATCH_1}")
    set(entry_lines "")
  elseif(line MATCHES "^  \\* (.*)")
    string(APPEND entry_lines "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)")
    string(APPEND entry_lines "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+>)  ([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) ")
    # Debian's "Fri, 25 Dec 2026" is RPM's "Fri Dec 25 2026".
    string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} "
      "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${entry_version}-1\n${entry_lines}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/documents/rpm-changelog "${rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/documents/rpm-changelog)
# Who made the package, and what the build leaves out of it so that every build of the same
# sources is the same bytes: no build host's name, the time of SOURCE_DATE_EPOCH as the build
# time and as the latest file time, and no build-id links outside the package's own files.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${PAGINUM_PACKAGE_MAINTAINER}\n"
  "%define _buildhost localhost\n"
  "%define use_source_date_epoch_as_buildtime 1\n"
  "%define clamp_mtime_to_source_date_epoch 1\n"
  "%define _build_id_links none\n")

# The tarball: paginum-VERSION-linux-ARCH.tar.gz, the install's files under one folder.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${PAGINUM_RPM_ARCHITECTURE}" system)
set(CPACK_PACKAGE_FILE_NAME paginum-${PROJECT_VERSION}-${system})
include(CPack)
