# What differs between the package generators; cpack reads this as it runs
# each one (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian installs programs stripped. The code and its addresses stay as
  # they are, so an error report from it is resolved with the unstripped
  # count of a rebuild.
  set(CPACK_STRIP_FILES ON)
else()
  # The archives leave out what only the Debian package needs
  # (cmake/debian.cmake): they install the default component alone.
  string(REPLACE ";ALL;" ";Unspecified;" CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_INSTALL_CMAKE_PROJECTS}")
endif()
