# Test helper: a self-signed certificate for HTTPS listeners on loopback.
add_library(zerin_testing_cert STATIC ${CMAKE_CURRENT_LIST_DIR}/test_cert.cc)
target_link_libraries(zerin_testing_cert PUBLIC OpenSSL::Crypto)
target_include_directories(zerin_testing_cert PUBLIC ${CMAKE_SOURCE_DIR})
