# Test helper: a fresh MariaDB database per test on the test server, a
# temporary SQLite file, and killing a server connection from outside.
add_library(zerin_testing_db STATIC ${CMAKE_CURRENT_LIST_DIR}/db_fixture.cc)
target_link_libraries(zerin_testing_db PUBLIC zerin_testing_main zerin_platform_db GTest::gtest)
