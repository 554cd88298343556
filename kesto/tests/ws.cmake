# Tests of the WebSocket back end. The loopback tests run the active client
# as a process of its own (kesto_ws_peer). The 1 GiB cases are the program
# kesto_ws_heavy_test, label "heavy"; they skip unless KESTO_HEAVY=1:
#   KESTO_HEAVY=1 ctest -L heavy --output-on-failure
if(NOT ZERIN_TESTS)
  return()
endif()
add_library(kesto_ws_testutil STATIC ws_raw_client.cc ws_test_util.cc)
target_link_libraries(kesto_ws_testutil PUBLIC zerin_kesto zerin_testing_main)

add_executable(kesto_ws_peer ws_peer.cc)
target_link_libraries(kesto_ws_peer PRIVATE zerin_kesto)

foreach(unit message buffer session options server)
  zerin_add_test(kesto_ws_${unit}_test SOURCES ws_${unit}_test.cc LIBS kesto_ws_testutil LABELS kesto)
endforeach()
zerin_add_test(kesto_ws_transfer_test SOURCES ws_transfer_test.cc LIBS kesto_ws_testutil LABELS kesto)
zerin_add_test(kesto_ws_heavy_test SOURCES ws_transfer_test.cc LIBS kesto_ws_testutil LABELS heavy)
zerin_test_definitions(kesto_ws_heavy_test KESTO_WS_HEAVY=1)
foreach(t kesto_ws_transfer_test kesto_ws_heavy_test)
  zerin_test_depends(${t} kesto_ws_peer)
  zerin_test_definitions(${t} KESTO_WS_PEER="$<TARGET_FILE:kesto_ws_peer>")
endforeach()
