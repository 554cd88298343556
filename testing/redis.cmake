# Test helper: a per-test Redis database on the test server, and helpers
# that break the test's Redis connections.
add_library(zerin_testing_redis STATIC ${CMAKE_CURRENT_LIST_DIR}/redis_fixture.cc)
target_link_libraries(zerin_testing_redis PUBLIC zerin_testing_main zerin_platform_redis GTest::gtest)
