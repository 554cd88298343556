# The transfer rows of the job-report and export tests.
add_library(zerin_testing_job_reports STATIC ${CMAKE_CURRENT_LIST_DIR}/job_reports.cc)
target_link_libraries(zerin_testing_job_reports PUBLIC zerin_platform_db PRIVATE zerin_infras_repos_test_fixture)
target_include_directories(zerin_testing_job_reports PUBLIC ${CMAKE_SOURCE_DIR})
