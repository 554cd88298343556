# Test helper: raw bytes to an HTTP listener and what came back, for the
# refusals of framing that no client library would send.
add_library(zerin_testing_raw_http STATIC ${CMAKE_CURRENT_LIST_DIR}/raw_http.cc)
target_link_libraries(zerin_testing_raw_http PUBLIC zerin_platform_base)
target_include_directories(zerin_testing_raw_http PUBLIC ${CMAKE_SOURCE_DIR})
