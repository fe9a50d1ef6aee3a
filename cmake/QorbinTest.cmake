# qorbin_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; every TEST in it becomes a CTest test.
function(qorbin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The folders are also compiled in, so a test run by hand finds them too.
  target_compile_definitions(${name} PRIVATE
    QORBIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    QORBIN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # gtest_discover_tests cannot pass a list value, so only one variable goes
  # here; scripts/test exports QORBIN_BIN_DIR and QORBIN_SOURCE_DIR as well.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TIMEOUT 300)
endfunction()
