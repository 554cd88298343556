# Test helper: the administration programs' four databases with their
# tables, fresh per test.
add_library(zerin_testing_admin_schema STATIC ${CMAKE_CURRENT_LIST_DIR}/admin_schema.cc)
target_link_libraries(zerin_testing_admin_schema
  PUBLIC zerin_testing_db zerin_platform_db GTest::gtest
  PRIVATE zerin_transfer_models)
target_compile_definitions(zerin_testing_admin_schema PRIVATE ZERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
