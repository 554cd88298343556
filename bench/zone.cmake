# Load program of the zone service: keepalives of many simulated nodes
# against a running zone (figures in README.md).
add_executable(zone_keepalive_load ${CMAKE_CURRENT_LIST_DIR}/zone_keepalive_load.cc)
target_link_libraries(zone_keepalive_load
  PRIVATE zerin_platform_http zerin_platform_redis nlohmann_json::nlohmann_json Threads::Threads)

# Node choice of the zone in-process for N online nodes with 4 storages each
# (figures in README.md).
add_executable(zone_choice_load ${CMAKE_CURRENT_LIST_DIR}/zone_choice_load.cc)
target_link_libraries(zone_choice_load PRIVATE zerin_zone Threads::Threads)

# A victim's latency beside slow chunked senders, against a running program
# (bench/http-front-door-before-after runs it on two builds of the zone).
add_executable(http_victim_load ${CMAKE_CURRENT_LIST_DIR}/http_victim_load.cc)
target_link_libraries(http_victim_load PRIVATE zerin_platform_http Threads::Threads)
