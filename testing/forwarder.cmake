# The load-balancer stand-in in front of several transfer-service instances.
add_library(zerin_testing_forwarder STATIC ${CMAKE_CURRENT_LIST_DIR}/forwarder/forwarder.cc)
target_link_libraries(zerin_testing_forwarder PUBLIC zerin_platform_base PRIVATE PkgConfig::HTTPLIB Threads::Threads)
target_include_directories(zerin_testing_forwarder PUBLIC ${CMAKE_SOURCE_DIR})
