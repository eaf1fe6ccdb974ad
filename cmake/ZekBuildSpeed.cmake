# Build speed, applied to every target of the tree without anything in the component folders:
# - a faster linker for the many test and benchmark executables (mold, else lld);
# - precompiled framework headers, shared between targets of one kind (zek_speed_up_targets() at
#   the end of the top-level CMakeLists.txt walks every target once all folders are added);
# - unity builds through CMAKE_UNITY_BUILD (a source that cannot share a unit with its neighbours
#   sets SKIP_UNITY_BUILD_INCLUSION).
# Each is switched on by a cache variable (ZEK_LINKER, ZEK_PCH, CMAKE_UNITY_BUILD).
include(${CMAKE_CURRENT_LIST_DIR}/ZekTargets.cmake)

include(CheckLinkerFlag)

set(ZEK_LINKER "default" CACHE STRING "Linker: auto (mold, then lld, then the compiler's default), mold, lld or default")
set_property(CACHE ZEK_LINKER PROPERTY STRINGS auto mold lld default)
option(ZEK_PCH "Precompile the framework headers" OFF)

set(_zek_linkers)
if(ZEK_LINKER STREQUAL "auto")
  set(_zek_linkers mold lld)
elseif(NOT ZEK_LINKER STREQUAL "default")
  set(_zek_linkers ${ZEK_LINKER})
endif()
foreach(_ld IN LISTS _zek_linkers)
  check_linker_flag(CXX "-fuse-ld=${_ld}" ZEK_HAVE_LD_${_ld})
  set(_zek_ld_flags -fuse-ld=${_ld})
  if(NOT ZEK_HAVE_LD_${_ld} AND CMAKE_CROSSCOMPILING)
    # A cross gcc looks for ld.<name> only in its own folders: give it a folder holding just that.
    find_program(ZEK_LD_${_ld} ld.${_ld})
    if(ZEK_LD_${_ld})
      set(_zek_ld_dir ${CMAKE_BINARY_DIR}/zek-ld)
      file(MAKE_DIRECTORY ${_zek_ld_dir})
      file(CREATE_LINK ${ZEK_LD_${_ld}} ${_zek_ld_dir}/ld.${_ld} SYMBOLIC)
      check_linker_flag(CXX "-B${_zek_ld_dir};-fuse-ld=${_ld}" ZEK_HAVE_LD_${_ld}_CROSS)
      if(ZEK_HAVE_LD_${_ld}_CROSS)
        set(ZEK_HAVE_LD_${_ld} ON)
        set(_zek_ld_flags -B${_zek_ld_dir} -fuse-ld=${_ld})
      endif()
    endif()
  endif()
  if(ZEK_HAVE_LD_${_ld})
    add_link_options(${_zek_ld_flags})
    message(STATUS "Linker: ${_ld}")
    break()
  elseif(NOT ZEK_LINKER STREQUAL "auto")
    message(FATAL_ERROR "ZEK_LINKER=${ZEK_LINKER} but the compiler cannot link with it")
  endif()
endforeach()

# A precompiled header is only taken by units compiled with the same flags and the same framework
# definitions (Poco's, fmt's and GoogleTest's come with their imported targets), and position-
# independent executables differ from libraries there. So every target gets the shared header of its
# kind: executable or library, and the set of framework targets it reaches. The framework headers in
# it are those of the frameworks the target links; test and benchmark executables add their
# framework's header. Other executables are a main() each, where a header would not pay.
set(ZEK_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)
# Poco's parts go in only for targets that link them: their headers' inline code needs the library.
set(ZEK_PCH_Poco <Poco/AutoPtr.h> <Poco/Exception.h> <Poco/Logger.h> <Poco/NObserver.h>
  <Poco/NotificationCenter.h> <Poco/Timer.h>)
set(ZEK_PCH_PocoUtil <Poco/Util/AbstractConfiguration.h> <Poco/Util/Application.h>)
# Poco::Net stays out: gcc emits the socket-address classes' inline members into every unit that
# includes their header, and the references those leave to the library keep it loaded (and its
# symbols resolved at every start) in programs that open no socket.
set(ZEK_PCH_fmt <fmt/format.h>)
set(ZEK_PCH_GTest <gtest/gtest.h>)
set(ZEK_PCH_benchmark <benchmark/benchmark.h>)
set(ZEK_PCH_FRAMEWORKS Poco PocoUtil fmt GTest benchmark)
# The imported target name that shows a framework is reached.
set(ZEK_PCH_MATCH_Poco "Poco::")
set(ZEK_PCH_MATCH_PocoUtil "Poco::Util")
set(ZEK_PCH_MATCH_fmt "fmt::")
set(ZEK_PCH_MATCH_GTest "GTest::")
set(ZEK_PCH_MATCH_benchmark "benchmark::")

# Imported targets whose usage requirements reach <target>'s own compilation.
function(_zek_imported_closure target out)
  set(seen)
  set(imported)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue dep)
    # Private dependencies of static libraries do not reach their users' compilation.
    if(dep MATCHES "^\\$<LINK_ONLY:" OR dep IN_LIST seen OR NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND seen ${dep})
    get_target_property(is_imported ${dep} IMPORTED)
    if(is_imported)
      # Only the ones that bring definitions or options change what a header compiles to.
      list(APPEND imported ${dep})
    endif()
    get_target_property(next ${dep} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  list(SORT imported)
  set(${out} ${imported} PARENT_SCOPE)
endfunction()

# The shared header of <target>: sets <kind_out> (lib, exe or empty when none fits), <key_out>,
# <frameworks_out>, <imported_out> (the imported targets its host links, for their definitions) and
# <options_out> (the target's own compile options, which its host takes too).
function(_zek_pch_key t kind_out key_out frameworks_out imported_out options_out)
  set(${kind_out} "" PARENT_SCOPE)
  get_target_property(type ${t} TYPE)
  get_target_property(optout ${t} ZEK_NO_PCH)
  get_target_property(srcs ${t} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  # A shared header reused by a target must exist for each of its languages; the hosts are C++ only.
  get_target_property(csrcs ${t} SOURCES)
  list(FILTER csrcs INCLUDE REGEX "\\.c$")
  if(optout OR t MATCHES "^zek_pch_" OR NOT srcs OR csrcs)
    return()
  endif()
  _zek_imported_closure(${t} imported)
  set(frameworks)
  foreach(fw IN LISTS ZEK_PCH_FRAMEWORKS)
    if(imported MATCHES "(^|;)${ZEK_PCH_MATCH_${fw}}")
      list(APPEND frameworks ${fw})
    endif()
  endforeach()
  if(type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$")
    set(kind lib)
    # Test helper libraries stay with the general headers.
    list(REMOVE_ITEM frameworks GTest benchmark)
  elseif(type STREQUAL "EXECUTABLE" AND ("GTest" IN_LIST frameworks OR "benchmark" IN_LIST frameworks))
    set(kind exe)
  else()
    return()
  endif()
  # Targets that differ only in imported targets without definitions or options share one header.
  set(flags)
  foreach(dep IN LISTS imported)
    foreach(prop INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(v ${dep} ${prop})
      if(v)
        list(APPEND flags ${v})
      endif()
    endforeach()
  endforeach()
  # A header is only taken by units compiled with the options it was made with (-O, -fsanitize...).
  get_target_property(options ${t} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  list(APPEND flags ${options})
  list(REMOVE_DUPLICATES flags)
  list(SORT flags)
  string(JOIN ";" key ${kind} ${frameworks} ${flags})
  string(MD5 id "${key}")
  string(SUBSTRING ${id} 0 8 id)
  set(${kind_out} ${kind} PARENT_SCOPE)
  set(${key_out} ${id} PARENT_SCOPE)
  set(${frameworks_out} ${frameworks} PARENT_SCOPE)
  set(${imported_out} ${imported} PARENT_SCOPE)
  set(${options_out} ${options} PARENT_SCOPE)
endfunction()

# Programs that parse their command line with CLI11: their own units are the parser and the wiring,
# and CLI11 is header-only, so every such main compiles all of it again. At -O1 under the
# sanitizers that took about 25 s of a core per program; at -O0 (sanitizers kept) a third of it.
function(_zek_cli_programs_unoptimised targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND libs AND "CLI11::CLI11" IN_LIST libs)
      target_compile_options(${t} PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
  endforeach()
endfunction()

# zek_speed_up_targets(): call once, after every folder has been added.
# A target opts out of the shared precompiled header with the property ZEK_NO_PCH.
function(zek_speed_up_targets)
  _zek_collect_targets(${CMAKE_SOURCE_DIR} targets)
  _zek_cli_programs_unoptimised("${targets}")
  if(NOT ZEK_PCH)
    return()
  endif()
  # A shared header costs about as much as compiling a few units: only where enough units use it.
  foreach(t IN LISTS targets)
    _zek_pch_key(${t} kind id frameworks imported options)
    if(kind)
      get_target_property(srcs ${t} SOURCES)
      list(FILTER srcs INCLUDE REGEX "\\.(cpp|cc|cxx)$")
      list(LENGTH srcs n)
      if(NOT DEFINED _units_${id})
        set(_units_${id} 0)
      endif()
      math(EXPR _units_${id} "${_units_${id}} + ${n}")
    endif()
  endforeach()
  set(hosts)
  foreach(t IN LISTS targets)
    _zek_pch_key(${t} kind id frameworks imported options)
    if(NOT kind OR _units_${id} LESS 4)
      continue()
    endif()
    set(host zek_pch_${kind}_${id})
    if(NOT TARGET ${host})
      set(headers ${ZEK_PCH_STD})
      foreach(fw IN LISTS frameworks)
        list(APPEND headers ${ZEK_PCH_${fw}})
      endforeach()
      set(src ${CMAKE_BINARY_DIR}/zek_pch/${host}.cpp)
      if(kind STREQUAL "exe")
        file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
        add_executable(${host} EXCLUDE_FROM_ALL ${src})
      else()
        file(CONFIGURE OUTPUT ${src} CONTENT "// Builds the shared precompiled header.\n")
        add_library(${host} STATIC EXCLUDE_FROM_ALL ${src})
      endif()
      set_target_properties(${host} PROPERTIES UNITY_BUILD OFF)
      target_precompile_headers(${host} PRIVATE ${headers})
      # The same framework definitions as the targets that use it; the executables also link.
      target_link_libraries(${host} PRIVATE ${imported})
      target_compile_options(${host} PRIVATE ${options})
      list(APPEND hosts ${host})
    endif()
    target_precompile_headers(${t} REUSE_FROM ${host})
  endforeach()
  list(LENGTH hosts n)
  message(STATUS "Precompiled headers: ${n} shared")
endfunction()

# zek_debug_unoptimised(): the folder's targets (and its subfolders added after the call) compile
# at -O0 in the sanitizer test build. For code whose tests wait on sockets, terminals and timers,
# not on the CPU: at -O1 under the sanitizers the optimiser was about four fifths of such a unit's
# compile time (2.5 times the -O0 time for the web side's Boost.Asio/Beast units). In Brandel only
# for work done per command, link or device, not per epoch (the epoch road, the loggers and the
# engines keep -O1: the replays at many times real pace must keep up). The IMU tasks' small
# stacks are enlarged under AddressSanitizer for -O0's frames. The fuzz preset keeps its level, as
# libFuzzer runs the code millions of times.
macro(zek_debug_unoptimised)
  if(NOT ZEK_FUZZ)
    add_compile_options($<$<CONFIG:Debug>:-O0>)
  endif()
endmacro()
