include(GoogleTest)

# zerin_module(<out-var> [module]): the module given, or else the one the
# current folder belongs to: the first folder of its path under the source
# root ("admin" for admin/api/tests, "platform" for platform/http/tests),
# except that the end-to-end suite (testing/e2e) is "e2e". Every test
# carries it as its first label and as the first part of its name, so
# `ctest -L admin` and `ctest -R '^admin\.'` select one module's tests.
function(zerin_module out)
  if(ARGV1)
    set(${out} ${ARGV1} PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^testing/e2e(/|$)")
    set(m e2e)
  else()
    string(REGEX REPLACE "/.*" "" m "${rel}")
  endif()
  set(${out} ${m} PARENT_SCOPE)
endfunction()

# zerin_add_test(<name> SOURCES a.cc ... LIBS lib ... [PREFIX text]
#                [MODULE module] [LABELS label ...] [PROPERTIES prop value ...])
# One GoogleTest program; its cases are registered with CTest one by one as
# "<module>.<PREFIX><Suite>.<Case>", labelled with the module (the folder's,
# unless MODULE names another) and LABELS,
# with a time-out of 300 s and the given test PROPERTIES (no LABELS there).
function(zerin_add_test name)
  if(NOT ZERIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX;MODULE" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  zerin_module(module "${T_MODULE}")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zerin_testing_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${module}.${T_PREFIX}"
    TEST_LIST ${name}_cases
    PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
  # The discovered cases' labels are set after their list is known: the
  # discovery script flattens a list given among PROPERTIES.
  set(labels ${module} ${T_LABELS})
  list(REMOVE_DUPLICATES labels)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${script}
       "if(${name}_cases)\n  set_tests_properties(\${${name}_cases} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# zerin_add_command_test(<name> COMMAND cmd args ... [MODULE module]
#                        [LABELS label ...] [CONFIGURATIONS config ...]
#                        [PROPERTIES prop value ...])
# One CTest test that runs a command: named "<module>.<name>", labelled with
# the module (as in zerin_add_test) and LABELS.
function(zerin_add_command_test name)
  if(NOT ZERIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "MODULE" "COMMAND;LABELS;CONFIGURATIONS;PROPERTIES" ${ARGN})
  zerin_module(module "${T_MODULE}")
  set(configs)
  if(T_CONFIGURATIONS)
    set(configs CONFIGURATIONS ${T_CONFIGURATIONS})
  endif()
  add_test(NAME ${module}.${name} COMMAND ${T_COMMAND} ${configs})
  set(labels ${module} ${T_LABELS})
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${module}.${name} PROPERTIES LABELS "${labels}" ${T_PROPERTIES})
endfunction()
