# zek_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=VALUE ...] [COST n] [TIMEOUT s] [SERIAL]
#               [LABELS label ...])
# A GoogleTest executable whose tests are discovered when ctest runs, so a slow sanitizer
# binary cannot fail the build.
# COST (default: ZEK_TEST_COST of the folder, else 0) orders a fresh build's first test run, which
# has no timings yet: ctest -j starts the costliest first, so that slow process tests do not start
# last and leave the other cores idle. Later runs use the timings ctest records.
# TIMEOUT (default 300 s) is per test case: raise it only for a case whose work is CPU-bound and
# long under the sanitizers, where a two-core machine running four tests at once gives it half a core.
# SERIAL runs the tests alone: for process tests that must keep up with a real-time stream. They
# also get the label "serial", so that test.sh can run them when no other test runs; their programs
# are built with the replays' (zek_long_tests), as test.sh may run them beside the build.
# LABELS lets `ctest -L`/`-LE` pick the tests (for example the long real-time replays). Several
# labels are joined into one ("long,needs-exec-emulation"): gtest discovery would split a list, and
# -L/-LE match a label by regular expression, so each part still selects.
# ZEK_TEST_LABELS of the folder are added to every test's labels (for example needs-exec-emulation
# where the tests start our own programs, which a cross build runs only through binfmt).
# The pure libraries' test programs below carry the label "library" and are built by the target
# zek_library_tests: the part of the suite that scripts/check-armhf.sh --libraries runs.
set(ZEK_LIBRARY_TEST_PROGRAMS
  platform_sbf_tests appfw_util_tests appfw_tolkParser_tests
  appfw_correctionsSubsystem_tests appfw_correctionsSubsystem_realdata_tests
  appfw_ephemeris_tests appfw_ephemeris_realdata_tests
  rtk_app_tests rtk_atmlib_tests rtk_atmlib_peer_tests rtk_core_tests rtk_mathadv_tests rtk_mathlib_tests
  rtk_recstate_tests rtk_utils_tests
  ppp_gnss_tests ppp_mtx_tests ppp_nexus_tests ppp_orbit_tests ppp_task_tests
  pppeng_allocation_tests pppeng_catchers_tests pppeng_facade_allocation_tests pppeng_facade_realdata_tests
  pppeng_facade_tests pppeng_filter_tests pppeng_geophysics_tests pppeng_gnx_tests pppeng_input_allocation_tests
  pppeng_input_realdata_tests pppeng_input_tests pppeng_model_tests pppeng_preprocessor_tests
  pppeng_scenario_allocation_tests pppeng_scenario_tests pppeng_solution_tests pppeng_statistics_tests
  pppeng_task_allocation_tests pppeng_task_tests pppeng_wl_realdata_tests)
if(ZEK_BUILD_TESTS AND NOT TARGET zek_library_tests)
  add_custom_target(zek_library_tests)
endif()
# The programs of the tests labelled "long" (real-time replays of minutes) and "serial": test.sh
# builds these first and runs those tests while the rest of the tree builds.
if(ZEK_BUILD_TESTS AND NOT TARGET zek_long_tests)
  add_custom_target(zek_long_tests)
endif()

function(zek_add_gtest name)
  if(NOT ZEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "COST;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(DEFINED ZEK_TEST_LABELS)
    list(APPEND T_LABELS ${ZEK_TEST_LABELS})
  endif()
  if(name IN_LIST ZEK_LIBRARY_TEST_PROGRAMS)
    list(APPEND T_LABELS library)
  endif()
  if(NOT DEFINED T_COST)
    set(T_COST 0)
    if(DEFINED ZEK_TEST_COST)
      set(T_COST ${ZEK_TEST_COST})
    endif()
  endif()
  if(NOT DEFINED T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # An empty ENVIRONMENT value would vanish from the list and shift every property after it.
  set(props TIMEOUT ${T_TIMEOUT} COST ${T_COST})
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
    list(APPEND T_LABELS serial)
  endif()
  set(labels "")
  if(T_LABELS)
    list(JOIN T_LABELS "," labels)
    list(APPEND props LABELS "${labels}")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES ZEK_TEST_LABELS "${labels}")
  # The tests' own code is assertions and fixtures: optimising it cost more compile time than it
  # saved at run time. The code under test keeps the preset's level in its libraries.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(ZEK_SANITIZE)
    # In the tests' own units (and the header code they instantiate) the four checks that fire on
    # every member access and call, all kept at -O0, cost a quarter of the compile time and a third
    # of the object; the libraries' units keep them, and a null access still stops under ASan.
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr,alignment,null,pointer-overflow)
  endif()
  # Every test case starts a process of its own: a position-dependent program starts without
  # relocating the sanitizers' metadata of every library it links (a million pointers for some).
  target_link_options(${name} PRIVATE -no-pie)
  target_link_libraries(${name} PRIVATE ${T_LIBS} zek_testsupport GTest::gmock GTest::gtest_main)
  if(ZEK_SANITIZE)
    target_link_libraries(${name} PRIVATE zek_leak_suppressions)
  endif()
  if(name IN_LIST ZEK_LIBRARY_TEST_PROGRAMS)
    add_dependencies(zek_library_tests ${name})
  endif()
  if("long" IN_LIST T_LABELS OR "serial" IN_LIST T_LABELS)
    add_dependencies(zek_long_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# zek_tests_not_under_qemu(<program> <test> ...)
# Test cases that cannot pass under qemu-user whatever our code does: a program that reads its own
# /proc/<pid>/exe or cmdline sees the emulator there, and posix_spawn does not report a failed exec.
# They get the label not-under-qemu, which the armhf test preset and scripts/check-armhf.sh skip.
# Call it after the program's zek_add_gtest in the same folder: its script runs after discovery.
function(zek_tests_not_under_qemu program)
  if(NOT TARGET ${program})
    return()
  endif()
  get_target_property(labels ${program} ZEK_TEST_LABELS)
  if(labels)
    set(labels "${labels},not-under-qemu")
  else()
    set(labels not-under-qemu)
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${program}_not_under_qemu.cmake")
  list(JOIN ARGN " " tests)
  file(WRITE "${script}" "set_tests_properties(${tests} PROPERTIES LABELS \"${labels}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# zek_add_benchmark(<name> [NO_HARNESS] SOURCES ... [LIBS ...])  (NO_HARNESS: a program with its
# own main() and without Google Benchmark, for scripts that time a whole process, where loading the
# harness would be timed with the work)
# Benchmarks are built in every preset so they never rot; they are run by hand with the release preset.
function(zek_add_benchmark name)
  if(NOT ZEK_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "NO_HARNESS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES ZEK_BENCHMARK ON)
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  # BenchSharedData.h finds the recorded data beside the source tree when ZEK_SHARED_DATA is unset.
  target_compile_definitions(${name} PRIVATE ZEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(NOT B_NO_HARNESS)
    if(NOT TARGET zek_bench_main)
      # Google Benchmark's main, but a benchmark that stopped with an error ends the program non-zero.
      add_library(zek_bench_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/BenchMain.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/BenchRun.cpp)
      target_link_libraries(zek_bench_main PUBLIC benchmark::benchmark)
      # Its two files stay two objects: a benchmark with a main of its own takes only the runner.
      set_target_properties(zek_bench_main PROPERTIES ZEK_BENCHMARK ON UNITY_BUILD OFF)
      target_compile_options(zek_bench_main PRIVATE $<$<CONFIG:Debug>:-O0 -g0>)
      if(ZEK_SANITIZE)
        target_compile_options(zek_bench_main PRIVATE -fno-sanitize=address,undefined)
      endif()
    endif()
    target_link_libraries(${name} PRIVATE benchmark::benchmark zek_bench_main)
  endif()
  # Debug builds only compile the benchmarks, so that they do not rot; they are measured in release,
  # so neither optimisation nor line tables are of use here.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0 -g0>)
  if(ZEK_SANITIZE)
    # Not run in a sanitizer build: their own units need no checks (they still link the runtime
    # the libraries' checks call).
    target_compile_options(${name} PRIVATE -fno-sanitize=address,undefined)
  endif()
endfunction()

# zek_add_fuzz_target(<name> SOURCES ... [LIBS ...] [SEEDS <paths under the shared data folder> ...])
# A fuzz target (a source with LLVMFuzzerTestOneInput). With ZEK_FUZZ (the fuzz preset, clang) it
# is a libFuzzer program for the long runs of scripts/fuzz.sh; in a test build it is linked with a
# small mutation driver and the suite runs it briefly on its own seeds (fuzz/<name>.seeds beside
# the source, one seed a line with C escapes) and the shared data's real input.
function(zek_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(ZEK_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_definitions(${name} PRIVATE ZEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/.. ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(zek_fuzz_targets ${name})
    list(JOIN F_SEEDS " " seeds)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt
      "${name}|${CMAKE_CURRENT_BINARY_DIR}/${name}|${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.seeds|${seeds}\n")
    return()
  endif()
  if(NOT ZEK_BUILD_TESTS)
    return()
  endif()
  # One driver for every target: it only declares the target's optional initialiser, weakly.
  if(NOT TARGET zek_fuzz_driver)
    add_library(zek_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/tests/support/FuzzDriver.cpp)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} zek_fuzz_driver)
  # The suite runs a few hundred inputs: the target's own units are not worth optimising there.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  target_compile_definitions(${name} PRIVATE ZEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/.. ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name}_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-seeds.sh --run $<TARGET_FILE:${name}>
      ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.seeds ${CMAKE_CURRENT_BINARY_DIR}/${name}-seeds ${F_SEEDS})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/ZekTargets.cmake)

# zek_add_suite_target(): call once, after every folder has been added. The target zek_suite builds
# what the default build builds except the benchmarks, which a test build only compiles: test.sh
# runs the tests once zek_suite is built and compiles the benchmarks beside them.
function(zek_add_suite_target)
  if(NOT ZEK_BUILD_TESTS)
    return()
  endif()
  _zek_collect_targets(${CMAKE_SOURCE_DIR} targets)
  add_custom_target(zek_suite)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    get_target_property(bench ${t} ZEK_BENCHMARK)
    if(t STREQUAL "zek_suite" OR type STREQUAL "INTERFACE_LIBRARY" OR excluded OR bench)
      continue()
    endif()
    add_dependencies(zek_suite ${t})
  endforeach()
endfunction()
