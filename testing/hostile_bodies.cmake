# Hostile request bodies for the programs' tests.
add_library(zerin_testing_hostile_bodies STATIC ${CMAKE_CURRENT_LIST_DIR}/hostile_bodies.cc)
target_include_directories(zerin_testing_hostile_bodies PUBLIC ${CMAKE_SOURCE_DIR})
