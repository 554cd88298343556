# Test helper: JPEG data with chosen EXIF tags.
add_library(zerin_testing_exif_jpeg STATIC ${CMAKE_CURRENT_LIST_DIR}/exif_jpeg.cc)
target_include_directories(zerin_testing_exif_jpeg PUBLIC ${CMAKE_SOURCE_DIR})
