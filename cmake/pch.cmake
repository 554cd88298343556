# Precompiled headers (ZERIN_PCH, CI's cold builds): the standard library
# and JSON headers nearly every unit includes are parsed once per set of
# flags, and GoogleTest once more for the test programs, instead of in each
# unit. A precompiled header serves only units built with the macros and
# options it was built with (a package's cflags such as hiredis's
# -D_FILE_OFFSET_BITS=64 change what the system headers declare), so each
# distinct set of them gets its own host target, one library (-fPIC) and
# one test program (-fPIE) per set, and every target reuses its set's host.
# Off by default: a unit then still has to name what it uses, and the
# compiler cache serves units across checkouts.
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

# The compile definitions and options that reach a unit of `target` from
# the third-party (imported) targets it links, directly or through the
# tree's libraries. Linked entries inside generator expressions
# ($<LINK_ONLY:...>) pass on no flags; flags under a constant false
# condition ($<$<BOOL:OFF>:...>, as JSON's and pugixml's packages write
# their options) are none.
function(_zerin_usage_flags target defs_out opts_out)
  set(defs)
  set(opts)
  set(seen)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue lib)
    # target_link_libraries() called from another folder marks its entries.
    string(REGEX REPLACE "^::@\\([^)]*\\)" "" lib "${lib}")
    if(lib STREQUAL "" OR lib MATCHES "^\\$<" OR NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    foreach(prop IN ITEMS INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_LIBRARIES)
      get_target_property(v ${lib} ${prop})
      if(NOT v)
        continue()
      endif()
      if(prop STREQUAL "INTERFACE_LINK_LIBRARIES")
        list(APPEND queue ${v})
        continue()
      endif()
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        continue()
      endif()
      list(FILTER v EXCLUDE REGEX "^\\$<\\$<BOOL:(OFF|FALSE|NO|N|0|)>:")
      list(FILTER v EXCLUDE REGEX "^\\$<\\$<NOT:\\$<BOOL:(ON|TRUE|YES|Y|1)>>:")
      if(prop STREQUAL "INTERFACE_COMPILE_DEFINITIONS")
        list(APPEND defs ${v})
      else()
        list(APPEND opts ${v})
      endif()
    endforeach()
  endwhile()
  set(${defs_out} ${defs} PARENT_SCOPE)
  set(${opts_out} ${opts} PARENT_SCOPE)
endfunction()

# The header list for the hosts: C++ units get the headers, C units a
# trivial one; "<x>" spelt so that its ">" does not end the expression.
function(_zerin_pch_list out)
  set(list)
  foreach(h IN LISTS ARGN)
    string(REGEX REPLACE ">$" "$<ANGLE-R>" h "${h}")
    list(APPEND list "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  list(APPEND list "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# The host of `kind` (lib or test) for one set of flags, made on first use.
function(_zerin_pch_host kind defs opts out)
  string(MD5 key "${kind};${defs};${opts}")
  string(SUBSTRING ${key} 0 8 key)
  set(host zerin_pch_${kind}_${key})
  if(NOT TARGET ${host})
    # A C unit too, so that targets with C units find a (C-empty) header.
    set(src ${CMAKE_BINARY_DIR}/zerin_pch_host.cc ${CMAKE_BINARY_DIR}/zerin_pch_host.c)
    if(kind STREQUAL "lib")
      add_library(${host} STATIC ${src})
      _zerin_pch_list(headers ${ZERIN_PCH_HEADERS})
    else()
      add_executable(${host} ${src})
      target_link_libraries(${host} PRIVATE GTest::gtest)
      _zerin_pch_list(headers ${ZERIN_PCH_HEADERS} <gtest/gtest.h>)
    endif()
    target_link_libraries(${host} PRIVATE nlohmann_json::nlohmann_json)
    target_compile_definitions(${host} PRIVATE ${defs})
    target_compile_options(${host} PRIVATE ${opts})
    target_precompile_headers(${host} PRIVATE ${headers})
    set_property(GLOBAL APPEND PROPERTY ZERIN_PCH_HOSTS ${host})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

# zerin_precompile_tree(): with ZERIN_PCH, every library and test program
# of the tree reuses the precompiled header of its set of flags: the
# definitions and options its third-party packages pass on, its own options
# beyond its folder's, and its folder's definitions and options beyond the
# top folder's. Definitions the tree's own targets set (the paths of the
# programs a test starts) are this tree's names, which no precompiled
# header tests; were one ever to matter, -Winvalid-pch stops the build.
# Left out: other programs (a few small mains) and targets with no C++
# unit.
function(zerin_precompile_tree)
  if(NOT ZERIN_PCH)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/zerin_pch_host.cc "int main() { return 0; }\n")
  file(WRITE ${CMAKE_BINARY_DIR}/zerin_pch_host.c "typedef int zerin_pch_host_c;\n")
  get_property(top_opts DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  get_property(top_defs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_DEFINITIONS)

  _zerin_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(sources ${t} SOURCES)
    get_target_property(imported ${t} IMPORTED)
    if(imported OR NOT sources OR t MATCHES "^zerin_pch_")
      continue()
    endif()
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp)$")
    if(NOT sources)
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      set(kind lib)
    elseif(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(NOT "zerin_testing_main" IN_LIST libs)
        continue()
      endif()
      set(kind test)
    else()
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_property(dir_opts DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
    get_property(dir_defs DIRECTORY ${dir} PROPERTY COMPILE_DEFINITIONS)
    get_target_property(own_opts ${t} COMPILE_OPTIONS)
    if(NOT own_opts)
      set(own_opts)
    endif()
    # A target's options start as its folder's, its folder's as the top's.
    list(REMOVE_ITEM own_opts ${dir_opts})
    list(REMOVE_ITEM dir_opts ${top_opts})
    list(REMOVE_ITEM dir_defs ${top_defs})
    _zerin_usage_flags(${t} defs opts)
    list(APPEND defs ${dir_defs})
    list(APPEND opts ${dir_opts} ${own_opts})
    list(REMOVE_DUPLICATES defs)
    list(REMOVE_DUPLICATES opts)
    list(SORT defs)
    list(SORT opts)
    _zerin_pch_host(${kind} "${defs}" "${opts}" host)
    target_precompile_headers(${t} REUSE_FROM ${host})
  endforeach()
  get_property(hosts GLOBAL PROPERTY ZERIN_PCH_HOSTS)
  list(LENGTH hosts n)
  message(STATUS "Precompiled headers: ${n} host targets, one per kind and set of flags")
endfunction()
