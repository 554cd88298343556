# fuzz_ws: libFuzzer target of the WebSocket message and TLV decoders.
# With clang it links libFuzzer; otherwise a replay main runs the inputs it
# is given. Either way CTest replays the seed and crash corpus
# fuzz_ws_corpus/ (test fuzz_ws_corpus). To fuzz:
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSANITIZE=address
#   cmake --build build-fuzz --target fuzz_ws
#   build-fuzz/bench/fuzz_ws -max_len=65540 bench/fuzz_ws_corpus
add_executable(fuzz_ws ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws.cc)
target_link_libraries(fuzz_ws PRIVATE zerin_kesto)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(fuzz_ws PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_ws PRIVATE -fsanitize=fuzzer)
else()
  target_sources(fuzz_ws PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_replay.cc)
endif()
if(ZERIN_TESTS)
  add_test(NAME fuzz_ws_corpus COMMAND fuzz_ws -runs=0 ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_corpus)
  set_tests_properties(fuzz_ws_corpus PROPERTIES LABELS kesto TIMEOUT 120)
endif()
