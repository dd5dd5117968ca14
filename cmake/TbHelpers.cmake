# tb_add_gtest(<name> SOURCES ... LIBS ...): one GoogleTest executable, registered with CTest.
function(tb_add_gtest name)
  if(NOT TB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Tests find their scripts and data from the source tree's root, whatever paths the
  # compiler was given.
  target_compile_definitions(${name} PRIVATE TB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAMBERLY_TEST_BUILD=1")
endfunction()

# tb_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program (not run by CTest).
function(tb_add_benchmark name)
  if(NOT TB_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
