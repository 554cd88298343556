# Precompiled headers (ZERIN_PCH, CI's cold builds): the standard library
# and JSON headers nearly every unit includes are parsed once per build, and
# GoogleTest once more for the test programs, instead of in each unit.
# Compiled once in two host targets, a library (-fPIC) and a test program
# (-fPIE), since a precompiled header serves only units built with the
# flags it was built with; zerin_precompile_tree() hands them to every
# target of the tree. Off by default: a unit then still has to name what it
# uses, and the compiler cache serves units across checkouts.
option(ZERIN_PCH "Precompile the common third-party headers" OFF)

set(ZERIN_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <functional>
    <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector> <nlohmann/json.hpp>)

# Every target defined in `dir` and the folders below it.
function(_zerin_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s IN LISTS subdirs)
    _zerin_targets_below(${s} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# zerin_precompile_tree(): with ZERIN_PCH, every library and test program
# of the tree reuses its host's precompiled header. Left out: targets with
# compile options of their own (the fuzz targets), which the header was
# not built with, other programs (a few small mains), and targets with no
# C++ unit.
function(zerin_precompile_tree)
  if(NOT ZERIN_PCH)
    return()
  endif()
  set(host_src ${CMAKE_BINARY_DIR}/zerin_pch_host.cc)
  file(WRITE ${host_src} "int main() { return 0; }\n")
  set(cxx_only "$<$<COMPILE_LANGUAGE:CXX>:${ZERIN_PCH_HEADERS}>")
  add_library(zerin_pch_lib STATIC ${host_src})
  target_link_libraries(zerin_pch_lib PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(zerin_pch_lib PRIVATE ${cxx_only})
  add_executable(zerin_pch_test ${host_src})
  target_link_libraries(zerin_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(zerin_pch_test PRIVATE ${cxx_only} "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")

  _zerin_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(options ${t} COMPILE_OPTIONS)
    get_target_property(sources ${t} SOURCES)
    if(options OR NOT sources OR t MATCHES "^zerin_pch_")
      continue()
    endif()
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp)$")
    if(NOT sources)
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      target_precompile_headers(${t} REUSE_FROM zerin_pch_lib)
    elseif(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${t} LINK_LIBRARIES)
      if("zerin_testing_main" IN_LIST libs)
        target_precompile_headers(${t} REUSE_FROM zerin_pch_test)
      endif()
    endif()
  endforeach()
endfunction()
