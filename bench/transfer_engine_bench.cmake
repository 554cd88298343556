# Benchmark of the transfer-core engines: task reports per second and Redis
# commands per report against the test servers.
add_executable(transfer_engine_bench ${CMAKE_CURRENT_LIST_DIR}/transfer_engine_bench.cc ${CMAKE_SOURCE_DIR}/testing/env.cc)
target_link_libraries(transfer_engine_bench PRIVATE zerin_transfer_core benchmark::benchmark_main)
