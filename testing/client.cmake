# The client-application stand-in: a library for tests and the zerin-client
# program for the demo.
add_library(zerin_testing_client STATIC ${CMAKE_CURRENT_LIST_DIR}/client/client.cc
            ${CMAKE_CURRENT_LIST_DIR}/client/packages.cc ${CMAKE_CURRENT_LIST_DIR}/client/api_call.cc)
target_link_libraries(zerin_testing_client PUBLIC zerin_platform_base PRIVATE zerin_kesto zerin_platform_http
                      nlohmann_json::nlohmann_json)
target_include_directories(zerin_testing_client PUBLIC ${CMAKE_SOURCE_DIR})
add_executable(zerin-client ${CMAKE_CURRENT_LIST_DIR}/client/main.cc)
target_link_libraries(zerin-client PRIVATE zerin_testing_client)
