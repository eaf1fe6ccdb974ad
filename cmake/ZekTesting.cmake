# zek_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=VALUE ...] [COST n] [SERIAL])
# A GoogleTest executable whose tests are discovered when ctest runs, so a slow sanitizer
# binary cannot fail the build.
# COST (default: ZEK_TEST_COST of the folder, else 0) orders a fresh build's first test run, which
# has no timings yet: ctest -j starts the costliest first, so that slow process tests do not start
# last and leave the other cores idle. Later runs use the timings ctest records.
# SERIAL runs the tests alone: for process tests that must keep up with a real-time stream.
function(zek_add_gtest name)
  if(NOT ZEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "COST" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT DEFINED T_COST)
    set(T_COST 0)
    if(DEFINED ZEK_TEST_COST)
      set(T_COST ${ZEK_TEST_COST})
    endif()
  endif()
  # An empty ENVIRONMENT value would vanish from the list and shift every property after it.
  set(props TIMEOUT 300 COST ${T_COST})
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zek_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# zek_add_benchmark(<name> SOURCES ... [LIBS ...])
# Benchmarks are built in every preset so they never rot; they are run by hand with the release preset.
function(zek_add_benchmark name)
  if(NOT ZEK_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
