# Reads the digits of a sign-in captcha image back, for tests that sign in.
add_library(zerin_testing_captcha STATIC ${CMAKE_CURRENT_LIST_DIR}/captcha_reader.cc)
target_link_libraries(zerin_testing_captcha PUBLIC zerin_platform_base PRIVATE zerin_platform_image zerin_platform_http nlohmann_json::nlohmann_json PkgConfig::GD)
target_include_directories(zerin_testing_captcha PUBLIC ${CMAKE_SOURCE_DIR})
