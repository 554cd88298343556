# The management stand-in: a library for tests and the zerin-manager program
# for the demo.
add_library(zerin_testing_manager STATIC ${CMAKE_CURRENT_LIST_DIR}/manager/stand_in.cc)
target_link_libraries(zerin_testing_manager PUBLIC zerin_testing_fake_http zerin_platform_db PRIVATE nlohmann_json::nlohmann_json)
add_executable(zerin-manager ${CMAKE_CURRENT_LIST_DIR}/manager/main.cc)
target_link_libraries(zerin-manager PRIVATE zerin_testing_manager)
