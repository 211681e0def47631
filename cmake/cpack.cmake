# What differs between the package generators; cpack reads this as it runs
# each one (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian installs programs stripped. The code and its addresses stay as
  # they are, so an error report from it is resolved with the unstripped
  # count of a rebuild.
  set(CPACK_STRIP_FILES ON)
  # The package also holds the files that only it needs, which a plain
  # install leaves out (cmake/debian.cmake): the same project once more,
  # with just their component.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 1 project)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${project} debian /)
endif()
