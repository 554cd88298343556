# WebSocket back end of the transfer protocol library, over libwebsockets.
target_sources(zerin_kesto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ws_message.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_token_bucket.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_service.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_session.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_worker.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_client.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_options.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_server.cc
  ${CMAKE_CURRENT_LIST_DIR}/ws_backend.cc)
target_link_libraries(zerin_kesto PUBLIC PkgConfig::LWS)
