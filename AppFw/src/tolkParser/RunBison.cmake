# Generates the parser and fails when the grammar's conflict counts differ from the expected
# ones: the language relies on bison settling exactly these conflicts by its defaults.
execute_process(
  COMMAND ${BISON} -o ${OUTPUT} ${INPUT}
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bison failed:\n${err}")
endif()
set(sr 0)
set(rr 0)
if(err MATCHES "([0-9]+) shift/reduce conflict")
  set(sr ${CMAKE_MATCH_1})
endif()
if(err MATCHES "([0-9]+) reduce/reduce conflict")
  set(rr ${CMAKE_MATCH_1})
endif()
if(NOT sr EQUAL EXPECT_SR OR NOT rr EQUAL EXPECT_RR)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "grammar conflicts changed: ${sr} shift/reduce (expected ${EXPECT_SR}), "
    "${rr} reduce/reduce (expected ${EXPECT_RR})\n${err}")
endif()
string(REGEX REPLACE "[^\n]*(conflicts-sr|conflicts-rr|-Wcounterexamples)[^\n]*\n?" "" rest "${err}")
if(NOT rest STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "bison warnings:\n${rest}")
endif()
