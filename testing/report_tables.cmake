# Test helper: the statistics job's report tables, from the installed DDL.
add_library(zerin_testing_report STATIC ${CMAKE_CURRENT_LIST_DIR}/report_tables.cc)
target_link_libraries(zerin_testing_report PUBLIC zerin_platform_db zerin_platform_base)
target_include_directories(zerin_testing_report PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(zerin_testing_report PRIVATE
  ZERIN_REPORT_TABLES_SQL="${CMAKE_SOURCE_DIR}/statistics/sql/report_tables.sql")
