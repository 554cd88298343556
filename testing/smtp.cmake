# SMTP stand-in (Debian's aiosmtpd) run by tests, and a test certificate
# authority for its TLS.
add_library(zerin_testing_smtp STATIC ${CMAKE_CURRENT_LIST_DIR}/smtp/stand_in.cc
                                      ${CMAKE_CURRENT_LIST_DIR}/smtp/test_ca.cc)
target_link_libraries(zerin_testing_smtp PUBLIC zerin_testing_main nlohmann_json::nlohmann_json
                      PRIVATE OpenSSL::Crypto)
target_compile_definitions(zerin_testing_smtp PRIVATE
  ZERIN_SMTP_STAND_IN="${CMAKE_CURRENT_LIST_DIR}/smtp/smtp_stand_in.py")
target_include_directories(zerin_testing_smtp PUBLIC ${CMAKE_SOURCE_DIR})
