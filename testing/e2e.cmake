# End-to-end tests (testing/e2e): the programs as processes with the
# stand-ins; targets named here are resolved once every module is added.
if(ZERIN_TESTS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/e2e ${CMAKE_CURRENT_BINARY_DIR}/e2e)
endif()
