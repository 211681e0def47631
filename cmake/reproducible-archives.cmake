# cpack runs this on the archives it has just made (CPACK_POST_BUILD_SCRIPTS),
# before it copies them to the package folder: cmake/normalise-archive makes
# each one's bytes depend on the commit alone.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/normalise-archive ${CPACK_COUNT_SOURCE_DATE_EPOCH} ${archive}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "normalise-archive failed on ${archive}")
  endif()
endforeach()
