# Requests per second of the data query service (root daily) against its
# stand-in of the caller-authentication URL.
add_executable(abacus_query_load ${CMAKE_CURRENT_LIST_DIR}/abacus_query_load.cc)
target_link_libraries(abacus_query_load PRIVATE zerin_testing_admin_schema zerin_testing_redis zerin_testing_fake_http
                      zerin_platform_http zerin_platform_redis Threads::Threads)
add_dependencies(abacus_query_load abacus)
target_compile_definitions(abacus_query_load PRIVATE ABACUS_BIN="$<TARGET_FILE:abacus>")
