# Package list latency of both administration back ends over many packages.
add_executable(admin_pkg_list ${CMAKE_CURRENT_LIST_DIR}/admin_pkg_list.cc)
target_link_libraries(admin_pkg_list PRIVATE zerin_admin_harness zerin_testing_admin_schema zerin_testing_redis zerin_platform_http
                      zerin_platform_jwt Threads::Threads)
add_dependencies(admin_pkg_list admin company)
target_compile_definitions(admin_pkg_list PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>" COMPANY_BIN="$<TARGET_FILE:company>")

# Latency of the platform back end's company list with its counts over 1,000 companies.
add_executable(admin_companies_load ${CMAKE_CURRENT_LIST_DIR}/admin_companies_load.cc)
target_link_libraries(admin_companies_load PRIVATE zerin_admin_harness zerin_testing_admin_schema zerin_testing_redis
                      zerin_platform_http zerin_platform_jwt nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(admin_companies_load admin)
target_compile_definitions(admin_companies_load PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>")

# The admin program's memory after 20 over-long sign-in bodies, with the
# former single limit and with the sign-in routes' own.
add_executable(body_limit_rss ${CMAKE_CURRENT_LIST_DIR}/body_limit_rss.cc)
target_link_libraries(body_limit_rss PRIVATE zerin_admin_harness zerin_testing_admin_schema zerin_testing_redis
                      zerin_testing_raw_http zerin_platform_http zerin_platform_jwt Threads::Threads)
add_dependencies(body_limit_rss admin)
target_compile_definitions(body_limit_rss PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>")

# The admin program's memory with 4 pictures of 39.7 megapixels uploaded at
# once, this build beside another.
add_executable(picture_decodes ${CMAKE_CURRENT_LIST_DIR}/picture_decodes.cc)
target_link_libraries(picture_decodes PRIVATE zerin_admin_harness zerin_testing_admin_schema zerin_testing_redis
                      zerin_testing_large_pictures zerin_platform_http zerin_platform_jwt Threads::Threads)
add_dependencies(picture_decodes admin)
target_compile_definitions(picture_decodes PRIVATE ADMIN_BIN="$<TARGET_FILE:admin>")
