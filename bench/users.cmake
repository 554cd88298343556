# Latency of the user lists of both administration back ends over 10,000
# users (figures in README.md).
add_executable(users_load ${CMAKE_CURRENT_LIST_DIR}/users_load.cc)
target_link_libraries(users_load PRIVATE zerin_testing_admin_schema zerin_testing_redis zerin_testing_manager
                      zerin_platform_http zerin_platform_jwt Threads::Threads)
add_dependencies(users_load admin company)
target_compile_definitions(users_load PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>" COMPANY_BIN="$<TARGET_FILE:company>")
