# Scripted HTTP server standing in for outside services in tests.
add_library(zerin_testing_fake_http STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_http_server.cc)
target_link_libraries(zerin_testing_fake_http PUBLIC zerin_platform_http Threads::Threads)
target_include_directories(zerin_testing_fake_http PUBLIC ${CMAKE_SOURCE_DIR})
