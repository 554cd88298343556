# The transfer core's event queues, notifications, keepalives, log writers,
# hourly statistics and its start-up wiring.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/misc ${CMAKE_CURRENT_BINARY_DIR}/service/misc)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/log ${CMAKE_CURRENT_BINARY_DIR}/service/log)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/wiring ${CMAKE_CURRENT_BINARY_DIR}/service/wiring)
