# The statistics job's per-user pass over one hour of a million log rows on
# the test servers (figures in README.md).
add_executable(statistics_pass_bench ${CMAKE_CURRENT_LIST_DIR}/statistics_pass_bench.cc ${CMAKE_SOURCE_DIR}/testing/env.cc)
target_link_libraries(statistics_pass_bench PRIVATE zerin_statistics zerin_testing_report zerin_transfer_models)
