# zek_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=VALUE ...])
# A GoogleTest executable whose tests are discovered when ctest runs, so a slow sanitizer
# binary cannot fail the build.
function(zek_add_gtest name)
  if(NOT ZEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zek_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 300)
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
