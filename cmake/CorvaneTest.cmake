# corvane_add_test(NAME name SOURCES a.cpp ... LIBRARIES lib ... [LABELS l ...] [SERIAL] [TIMEOUT s]
#                  [COST seconds] [RESOURCE_LOCK name ...])
# One QtTest executable, registered with CTest to run headless. RESOURCE_LOCK keeps
# tests that share something of the machine (the process list, the real program)
# from running at the same time. The target corvane_tests builds every test and what
# the tests run, nothing else. COST, the usual run time of a long test, lets CTest
# start it early on a first run, so that it does not run alone at the end.
#
# Skips: CTest shows a test as skipped when QtTest's closing line says that nothing
# of it ran but skips, and nothing failed. QtTest counts initTestCase and
# cleanupTestCase as passed functions in every test (when initTestCase skips, the
# rest does not run), and every data row as one: "Totals: 2 passed, 0 failed,
# 3 skipped" is a test of which nothing ran; "3 passed, 0 failed, 1 skipped" one
# that ran in part, which CTest shows as passed. scripts/test counts the skipped
# functions and rows of every test from the SKIP lines of its output.
if(NOT TARGET corvane_tests)
  add_custom_target(corvane_tests)
endif()

function(corvane_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT;COST" "SOURCES;LIBRARIES;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  add_dependencies(corvane_tests ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBRARIES})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "Totals: [0-2] passed, 0 failed, [1-9][0-9]* skipped"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
