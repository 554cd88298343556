# Requests per second through the company program's chain and token check.
add_executable(backend_chain_load ${CMAKE_CURRENT_LIST_DIR}/backend_chain_load.cc)
target_link_libraries(backend_chain_load PRIVATE zerin_admin_harness zerin_infras_repos_test_fixture zerin_testing_admin_schema zerin_testing_redis
                      zerin_platform_http zerin_platform_jwt Threads::Threads)
add_dependencies(backend_chain_load company)
target_compile_definitions(backend_chain_load PRIVATE COMPANY_BIN="$<TARGET_FILE:company>")

# Latency of the company member list for a company of 10,000 users.
add_executable(company_members_load ${CMAKE_CURRENT_LIST_DIR}/company_members_load.cc)
target_link_libraries(company_members_load PRIVATE zerin_admin_harness zerin_infras_repos_test_fixture zerin_testing_admin_schema zerin_testing_redis
                      zerin_platform_http zerin_platform_jwt Threads::Threads)
add_dependencies(company_members_load company)
target_compile_definitions(company_members_load PRIVATE COMPANY_BIN="$<TARGET_FILE:company>")

# Latency of the platform back end's workspace list over 10,000 workspaces.
add_executable(admin_workspaces_load ${CMAKE_CURRENT_LIST_DIR}/admin_workspaces_load.cc)
target_link_libraries(admin_workspaces_load PRIVATE zerin_admin_harness zerin_testing_admin_schema zerin_testing_redis
                      zerin_platform_http zerin_platform_jwt nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(admin_workspaces_load admin)
target_compile_definitions(admin_workspaces_load PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>")

# Spreadsheet exports and the company's package-job report of 10,000 rows.
add_executable(backend_exports ${CMAKE_CURRENT_LIST_DIR}/backend_exports.cc)
target_link_libraries(backend_exports PRIVATE zerin_admin_harness zerin_infras_repos_test_fixture
                      zerin_testing_admin_schema zerin_testing_redis zerin_platform_http zerin_platform_jwt
                      nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(backend_exports admin company)
target_compile_definitions(backend_exports PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>" COMPANY_BIN="$<TARGET_FILE:company>")
