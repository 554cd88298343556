# Benchmarks of module osvik: logger lines and worker-pool items per second.
foreach(b osvik_log_bench osvik_pool_bench)
  add_executable(${b} ${CMAKE_CURRENT_LIST_DIR}/${b}.cc)
  target_link_libraries(${b} PRIVATE zerin_osvik benchmark::benchmark_main)
endforeach()
