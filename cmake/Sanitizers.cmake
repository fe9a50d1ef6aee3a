# Sanitizer builds. QORBIN_SANITIZE lists the sanitizers every target is
# built with: "address,undefined" (scripts/test's build-asan) or "thread"
# (build-tsan); empty for the plain build. Any error ends the program
# (-fno-sanitize-recover=all), so a finding fails its test.
#
# With clang and AddressSanitizer the fuzz targets link libFuzzer, and all
# code carries libFuzzer's coverage instrumentation, so one build serves both
# the suite and the fuzzers. Elsewhere a fuzz target is a plain program that
# replays its corpus once (tests/fuzz/ReplayMain.cpp).
set(QORBIN_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread; empty for none")

set(QORBIN_LIBFUZZER OFF)
if(QORBIN_SANITIZE)
  add_compile_options(-fsanitize=${QORBIN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QORBIN_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QORBIN_SANITIZE MATCHES "address")
    set(QORBIN_LIBFUZZER ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()

  # The run-time options and suppressions are compiled into every program, so
  # that the tests, the programs they start and a hand-started program all
  # run with them (the environment's *SAN_OPTIONS still add to them).
  add_library(qorbin_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizers/SanitizerDefaults.cpp)
  target_compile_definitions(qorbin_sanitizer_defaults PRIVATE
    QORBIN_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizers/lsan.supp"
    QORBIN_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizers/tsan.supp")
  # Every target made after this point links it.
  link_libraries(qorbin_sanitizer_defaults)
endif()

# qorbin_add_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <folder>
#                 [RUNS <n>] [MAX_LEN <bytes>])
# A libFuzzer target and its CTest test of the same name: <n> runs from a fixed
# seed, starting from the corpus folder in the tree (seeds and the inputs of
# fixed findings). New inputs go to the build folder, never to the tree.
# Without libFuzzer the test replays the corpus once.
function(qorbin_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;RUNS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  add_executable(${name} ${F_SOURCES})
  add_dependencies(suite_tests ${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_SOURCE_DIR}/tests/common)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}-corpus)
  if(QORBIN_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run-fuzz $<TARGET_FILE:${name}> ${work} ${F_CORPUS}
        -runs=${F_RUNS} -seed=1 -max_len=${F_MAX_LEN} -timeout=20 -rss_limit_mb=2048)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> ${F_CORPUS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(QORBIN_LIBFUZZER)
    # A fuzzing run keeps a core busy from start to end, where most tests
    # wait: two of ctest's slots and the CPU lock (scripts/test runs more
    # tests than cores).
    set_tests_properties(${name} PROPERTIES PROCESSORS 2 RESOURCE_LOCK cpu_heavy)
  endif()
endfunction()
