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
# Compile definitions, include folders and dependencies go through
# zerin_test_definitions, zerin_test_includes and zerin_test_depends, which
# find the program <name> is built into.
#
# With ZERIN_TEST_GROUPS (CI's cold builds) the programs of one folder that
# share module, PREFIX, LABELS and PROPERTIES are linked as one program (a
# folder's first such group is named after the folder, e.g. admin_tests for
# admin/tests and testing_e2e_tests for testing/e2e, further ones take
# "_2", "_3"): their units are compiled in
# the same batches and linked once. The cases keep their names and labels,
# since none carries its program's name.
option(ZERIN_TEST_GROUPS "Link the test programs of one folder as one program" OFF)

function(zerin_add_test name)
  if(NOT ZERIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX;MODULE" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  zerin_module(module "${T_MODULE}")
  set(labels ${module} ${T_LABELS})
  list(REMOVE_DUPLICATES labels)
  set(program ${name})
  if(ZERIN_TEST_GROUPS)
    string(SHA1 key "${module}|${T_PREFIX}|${labels}|${T_PROPERTIES}")
    get_directory_property(program ZERIN_TEST_GROUP_${key})
    if(NOT program)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      string(MAKE_C_IDENTIFIER "${rel}" folder)
      string(REGEX REPLACE "_tests$" "" folder "${folder}")
      get_directory_property(count ZERIN_TEST_GROUP_COUNT)
      if(count)
        math(EXPR count "${count} + 1")
        set(program ${folder}_tests_${count})
      else()
        set(count 1)
        set(program ${folder}_tests)
      endif()
      set_directory_properties(PROPERTIES ZERIN_TEST_GROUP_COUNT ${count} ZERIN_TEST_GROUP_${key} ${program})
    else()
      # Another member of a group that exists: its units and libraries join.
      set(sources)
      foreach(s IN LISTS T_SOURCES)
        get_filename_component(s ${s} ABSOLUTE)
        list(APPEND sources ${s})
      endforeach()
      target_sources(${program} PRIVATE ${sources})
      target_link_libraries(${program} PRIVATE ${T_LIBS})
      set_property(GLOBAL PROPERTY ZERIN_TEST_PROGRAM_${name} ${program})
      return()
    endif()
  endif()
  set_property(GLOBAL PROPERTY ZERIN_TEST_PROGRAM_${name} ${program})
  add_executable(${program} ${T_SOURCES})
  target_link_libraries(${program} PRIVATE ${T_LIBS} zerin_testing_main)
  gtest_discover_tests(${program}
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${module}.${T_PREFIX}"
    TEST_LIST ${program}_cases
    PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
  # The discovered cases' labels are set after their list is known: the
  # discovery script flattens a list given among PROPERTIES.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
  file(WRITE ${script}
       "if(${program}_cases)\n  set_tests_properties(\${${program}_cases} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# zerin_test_program(<out-var> <name>): the program the test <name> of
# zerin_add_test is built into (<name> itself unless ZERIN_TEST_GROUPS);
# empty without tests.
function(zerin_test_program out name)
  get_property(program GLOBAL PROPERTY ZERIN_TEST_PROGRAM_${name})
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# zerin_test_definitions(<name> DEF ...), zerin_test_includes(<name> DIR ...),
# zerin_test_depends(<name> TARGET ...): compile definitions, include
# folders and targets built first, for the program of test <name>; nothing
# without tests.
function(zerin_test_definitions name)
  zerin_test_program(program ${name})
  if(program)
    target_compile_definitions(${program} PRIVATE ${ARGN})
  endif()
endfunction()

function(zerin_test_includes name)
  zerin_test_program(program ${name})
  if(program)
    target_include_directories(${program} PRIVATE ${ARGN})
  endif()
endfunction()

function(zerin_test_depends name)
  zerin_test_program(program ${name})
  if(program)
    add_dependencies(${program} ${ARGN})
  endif()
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

# zerin_optimize_test_code(): with ZERIN_TEST_OPTIMIZE, the targets built
# from a tests/ folder or from testing/ (test programs, their harnesses and
# the stand-ins of outside systems) and the benchmark programs of bench/
# itself compile at that level; the tree's libraries and programs, which
# the tests run, and the link emulator under bench/ keep theirs. Called
# once every target exists.
function(zerin_optimize_test_code)
  if(ZERIN_TEST_OPTIMIZE STREQUAL "")
    return()
  endif()
  _zerin_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(rel MATCHES "(^|/)tests(/|$)" OR rel MATCHES "^testing(/|$)" OR rel STREQUAL "bench")
      target_compile_options(${t} PRIVATE -O${ZERIN_TEST_OPTIMIZE})
    endif()
  endforeach()
endfunction()
