# qorbin_add_test(<name> SOURCES <files...> LIBS <targets...> [THREADS <filter>] [LABEL <label>]
#                 [PROPERTIES <CTest properties...>])
# One GoogleTest executable; every TEST in it becomes a CTest test.
# PROPERTIES are set on each of its tests (labels, fixtures), after the
# defaults.
# THREADS names, as a GoogleTest filter ("*" for all), the tests that run
# work on more than one thread: they carry the label "threads", so that
# scripts/test runs them once more under ThreadSanitizer (ctest -L threads),
# and the target threads_tests builds their programs. LABEL marks every test
# of the program (postgres: the tests that start a PostgreSQL server).
add_custom_target(threads_tests)
# suite_tests builds what the test suite runs (test and fuzz programs and the
# programs they start) and nothing else: the AddressSanitizer run builds only
# this, no benchmark helpers and no packaging.
add_custom_target(suite_tests)

function(qorbin_add_test name)
  cmake_parse_arguments(T "" "THREADS;LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  add_dependencies(suite_tests ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The build and source folders are compiled in (tests/common/TestPaths.h).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  target_compile_definitions(${name} PRIVATE
    QORBIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    QORBIN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(common DISCOVERY_TIMEOUT 60)
  set(environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 ${T_PROPERTIES})
  if(T_LABEL)
    list(APPEND environment LABELS ${T_LABEL})
  endif()
  if(NOT T_THREADS)
    gtest_discover_tests(${name} ${common} PROPERTIES ${environment})
    return()
  endif()
  add_dependencies(threads_tests ${name})
  if(T_THREADS STREQUAL "*")
    gtest_discover_tests(${name} ${common} PROPERTIES ${environment} LABELS threads)
  else()
    gtest_discover_tests(${name} ${common} TEST_FILTER "-${T_THREADS}" PROPERTIES ${environment})
    gtest_discover_tests(${name} ${common} TEST_FILTER "${T_THREADS}" PROPERTIES ${environment} LABELS threads)
  endif()
endfunction()
