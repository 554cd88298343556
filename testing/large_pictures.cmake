# Test helper: pictures that declare many pixels in few bytes.
add_library(zerin_testing_large_pictures STATIC ${CMAKE_CURRENT_LIST_DIR}/large_pictures.cc)
target_include_directories(zerin_testing_large_pictures PUBLIC ${CMAKE_SOURCE_DIR})
