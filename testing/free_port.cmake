# A free loopback port for the programs tests start.
add_library(zerin_testing_free_port STATIC ${CMAKE_CURRENT_LIST_DIR}/free_port.cc)
target_include_directories(zerin_testing_free_port PUBLIC ${CMAKE_SOURCE_DIR})
