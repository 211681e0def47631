# The Debian package of the Linux build (`cpack -G DEB` in the build tree):
# bin/count, its man page, and the documentation a package must carry (the
# README, the copyright and a changelog). The .tar.gz and a plain install
# hold the same but the Debian-only files, and count unstripped.

# The package is of the processor count is built for, named as Debian names
# it: cpack would ask dpkg, which answers with the host's, wrong for a cross
# build. A processor without a Debian name here gets no package (the
# .tar.gz still holds the documentation installed below).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
else()
  message(STATUS "No Debian package: no Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # count is stripped in the package (cmake/cpack.cmake) by CMAKE_STRIP, the
  # toolchain's own: the host's strip does not know another processor's
  # files. Without one, the package would hold count unstripped.
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "No strip for ${CMAKE_SYSTEM_PROCESSOR} (CMAKE_STRIP): the Debian package needs one")
  endif()
  list(APPEND CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # count_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The project has no mail address yet; .invalid says so.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "count developers <nobody@count.invalid>")
set(CPACK_PACKAGE_DESCRIPTION [[
count reads the first line of the file count.in in the current directory,
finds how many different decimal digits it holds, and writes that number to
count.out. It is an unattended console program: every step is checked, and a
failure ends the run with a numbered error report on standard output and an
exit status derived from the number.]])
# count is linked statically: it needs nothing beyond the kernel.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

install(FILES README.md doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog a package must have: one entry, for this version, dated
# SOURCE_DATE_EPOCH (string(TIMESTAMP) honours it), which CMakeLists.txt
# sets, from the commit built where it was not set, before it includes this.
string(TIMESTAMP COUNT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(doc/changelog.in doc/changelog @ONLY)
configure_file(doc/lintian-overrides doc/lintian-overrides/count COPYONLY)
add_custom_command(OUTPUT doc/changelog.gz
  COMMAND gzip -9nkf changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS doc/changelog.gz)
# These two only in the package, not in a plain install (cmake/cpack.cmake).
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/doc/lintian-overrides/count
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
