# UDP back end: unit tests of the datagrams, session, receiver and sender,
# in-process transfers over loopback, and two-process transfers through
# kesto-xfer and the test relay. The large variants carry the label "heavy"
# and run only with `ctest -C heavy -L heavy`.
add_library(kesto_v2_test_util STATIC ${CMAKE_CURRENT_LIST_DIR}/v2_test_util.cc)
target_link_libraries(kesto_v2_test_util PUBLIC zerin_kesto)
foreach(unit v2_wire v2_session v2_recv v2_send v2_shared v2_siblings v2_transfer)
  zerin_add_test(kesto_${unit}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${unit}_test.cc
                 LIBS kesto_v2_test_util LABELS kesto)
endforeach()

add_executable(kesto_relay ${CMAKE_CURRENT_LIST_DIR}/kesto_relay.cc)

if(ZERIN_BENCH)
  set(_xfer ${CMAKE_CURRENT_LIST_DIR}/v2_xfer_test.sh $<TARGET_FILE:kesto-xfer> $<TARGET_FILE:kesto_relay>)
  foreach(c roundtrip:64 relay:16 resume-put:64 resume-get:64 trace:12)
    string(REPLACE ":" ";" _c ${c})
    list(GET _c 0 _name)
    list(GET _c 1 _mib)
    zerin_add_command_test(kesto_v2_xfer_${_name} COMMAND bash ${_xfer} ${_name} ${_mib} LABELS xfer
      PROPERTIES TIMEOUT 300)
  endforeach()
  foreach(c roundtrip:1024 relay:1024 resume-put:1024 resume-get:1024 rate:0)
    string(REPLACE ":" ";" _c ${c})
    list(GET _c 0 _name)
    list(GET _c 1 _mib)
    zerin_add_command_test(kesto_v2_xfer_${_name}_heavy COMMAND bash ${_xfer} ${_name} ${_mib} LABELS heavy
      CONFIGURATIONS heavy PROPERTIES TIMEOUT 1800)
  endforeach()
endif()
