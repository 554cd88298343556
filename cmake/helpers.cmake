include(GoogleTest)

# zerin_add_test(<name> SOURCES a.cc ... LIBS lib ... [PREFIX text])
# One test program; its cases are registered with CTest one by one, their
# names led by PREFIX when given.
function(zerin_add_test name)
  if(NOT ZERIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zerin_testing_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}")
endfunction()
