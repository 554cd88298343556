# libFuzzer targets of the UDP back end's decoders: datagram header,
# handshake payload, ACK (and the sender applying it), FIN, checkpoint
# loader. With clang they link libFuzzer; otherwise the replay main of
# fuzz_ws_replay.cc runs given inputs, and CTest replays each seed corpus
# (bench/fuzz_v2_corpus/<decoder>). Fuzz them with bench/fuzz.
foreach(t header handshake ack fin checkpoint)
  add_executable(fuzz_v2_${t} ${CMAKE_CURRENT_LIST_DIR}/fuzz_v2_${t}.cc)
  target_link_libraries(fuzz_v2_${t} PRIVATE zerin_kesto)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(fuzz_v2_${t} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_v2_${t} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(fuzz_v2_${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_replay.cc)
  endif()
  if(ZERIN_TESTS)
    add_test(NAME fuzz_v2_${t}_corpus
             COMMAND fuzz_v2_${t} -runs=0 ${CMAKE_CURRENT_LIST_DIR}/fuzz_v2_corpus/${t})
    set_tests_properties(fuzz_v2_${t}_corpus PROPERTIES LABELS kesto TIMEOUT 120)
  endif()
endforeach()
