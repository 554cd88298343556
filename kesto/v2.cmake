# UDP back end (slot 0): session, datagrams, listener, client, receiver and
# sender.
target_sources(zerin_kesto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/v2_wire.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_session.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_impl.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_listen.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_handshakes.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_connect.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_recv.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_send.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_path_groups.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_shared_estimate.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_siblings.cc
  ${CMAKE_CURRENT_LIST_DIR}/v2_pace_trace.cc)
