# Requests per second through the company program's chain and token check.
add_executable(backend_chain_load ${CMAKE_CURRENT_LIST_DIR}/backend_chain_load.cc)
target_link_libraries(backend_chain_load PRIVATE zerin_admin_harness zerin_infras_repos_test_fixture zerin_testing_admin_schema zerin_testing_redis
                      zerin_platform_http zerin_platform_jwt Threads::Threads)
add_dependencies(backend_chain_load company)
target_compile_definitions(backend_chain_load PRIVATE COMPANY_BIN="$<TARGET_FILE:company>")
