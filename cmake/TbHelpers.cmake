include(${CMAKE_CURRENT_LIST_DIR}/TbTestLabels.cmake)

# The checks under Xvfb: each starts an X server of its own (scripts/xvfb_run.sh, which
# lets the server pick a free display), so several may run at once, but each also runs a
# viewer, the server and the tools that drive them, more than one processor's worth of
# work. A test declares that it needs a server the way it always did, with
# RESOURCE_LOCK xvfb (in add_test's properties or tb_add_gtest's argument); at the end of
# the folder's list file tb_xvfb_checks_first() turns that lock into one slot of the CTest
# resource "xvfb" (RESOURCE_GROUPS xvfb:1) and gives it the highest cost. The build's
# resource file (tb_xvfb_resources, below) holds TB_XVFB_LANES slots, so that many such
# checks run at once, beside the other tests; CTest starts the costliest tests first
# (without timings of an earlier run, as in CI, it orders by this property; with them, by
# those timings), so the checks run from the start rather than in a line at the end.
# TB_XVFB_COST_<test> (seconds) orders the checks among themselves, the longest first.
set(TB_XVFB_COST 100000)
# The longest checks, in seconds under ThreadSanitizer (5 lanes beside other work, 2027-01-04;
# docs/ci.md): started first, so that the lanes do not wait for one of them at the end.
foreach(entry viewer_repeating_failures_xvfb=270 viewer_read_close_xvfb=203 viewer_scroll_xvfb=136
              viewer_read_close_temporary_xvfb=106 viewer_keys_in_order_xvfb=93 viewer_errors_xvfb=91
              viewer_killed_checks_xvfb=70 viewer_signing_pings_xvfb=65 viewer_held_presses_xvfb=57
              viewer_field_looks_xvfb=53 viewer_separators_xvfb=48 viewer_busy_machine_xvfb=48
              viewer_held_wheel_xvfb=33 viewer_face_bars_xvfb=23)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 test)
  list(GET entry 1 seconds)
  if(NOT DEFINED TB_XVFB_COST_${test})
    set(TB_XVFB_COST_${test} ${seconds})
  endif()
endforeach()
function(tb_xvfb_checks_first)
  get_directory_property(tests TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} RESOURCE_LOCK locks)
    if("xvfb" IN_LIST locks)
      list(REMOVE_ITEM locks xvfb)
      math(EXPR cost "${TB_XVFB_COST} + 0${TB_XVFB_COST_${t}}")
      set_property(TEST ${t} PROPERTY RESOURCE_LOCK ${locks})
      set_tests_properties(${t} PROPERTIES RESOURCE_GROUPS "xvfb:1" COST ${cost})
    endif()
  endforeach()
endfunction()

# tb_xvfb_resources(), called in the top folder: the CTest resource file of the build
# (ctest-resources.json), TB_XVFB_LANES slots of "xvfb", named in the top folder's test file so that every ctest run of the build uses it
# (scripts/test.sh, asan.sh and tsan.sh, and a plain ctest); ctest's own option for a
# resource file gives another. TB_XVFB_LANES defaults to a third of the processors (at least one): each
# check keeps a viewer and its X server busy, and the other tests of the suite run beside
# them (docs/ci.md says what was measured).
function(tb_xvfb_resources)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR lanes "${cores} / 3")
  if(lanes LESS 1)
    set(lanes 1)
  endif()
  set(TB_XVFB_LANES ${lanes} CACHE STRING "How many checks under Xvfb CTest runs at once (default: a third of the processors)")
  if(NOT TB_XVFB_LANES GREATER 0)
    message(FATAL_ERROR "TB_XVFB_LANES must be a positive number, not '${TB_XVFB_LANES}'")
  endif()
  set(resources ${CMAKE_BINARY_DIR}/ctest-resources.json)
  file(WRITE ${resources}.in "{\"version\": {\"major\": 1, \"minor\": 0},\n \"local\": [{\"xvfb\": [{\"id\": \"lanes\", \"slots\": ${TB_XVFB_LANES}}]}]}\n")
  configure_file(${resources}.in ${resources} COPYONLY)
  set(include ${CMAKE_BINARY_DIR}/ctest-resources.cmake)
  file(WRITE ${include} "set(CTEST_RESOURCE_SPEC_FILE \"${resources}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# tb_add_gtest(<name> SOURCES ... LIBS ... [NOTHREADS] [RESOURCE_LOCK <lock>]): one GoogleTest
# executable, registered with CTest. RESOURCE_LOCK keeps its tests from running beside
# other tests that take the same lock; RESOURCE_LOCK xvfb (tests that start an X server of
# their own) takes one of the Xvfb lanes instead (tb_xvfb_checks_first). Its tests carry the label "threads" (ThreadSanitizer runs them: scripts/tsan.sh),
# or "nothreads" when NOTHREADS is given or TB_NOTHREADS_TESTS (TbTestLabels.cmake) names
# the program: a program that starts no thread, as scripts/check_test_labels.py checks.
function(tb_add_gtest name)
  if(NOT TB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NOTHREADS" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  set(label threads)
  if(T_NOTHREADS OR name IN_LIST TB_NOTHREADS_TESTS)
    set(label nothreads)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY TB_TEST_PROGRAMS_${label} ${name})
  set_property(GLOBAL APPEND PROPERTY TB_TEST_PROGRAMS ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Tests find their scripts and data from the source tree's root, whatever paths the
  # compiler was given.
  target_compile_definitions(${name} PRIVATE TB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(lock "")
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_RESOURCE_LOCK STREQUAL "xvfb")
    # One slot of the X servers' lanes (tb_xvfb_checks_first above), and started first.
    math(EXPR cost "${TB_XVFB_COST} + 0${TB_XVFB_COST_${name}}")
    set(lock RESOURCE_GROUPS "xvfb:1" COST ${cost})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAMBERLY_TEST_BUILD=1" LABELS ${label} ${lock})
  # Tests that run as another user carry "other_user" too, given once the discovered tests
  # are added (the discovery passes each property a single value).
  if(name IN_LIST TB_OTHER_USER_TESTS)
    set_property(GLOBAL APPEND PROPERTY TB_TEST_PROGRAMS_other_user ${name})
    set(more ${CMAKE_CURRENT_BINARY_DIR}/${name}_other_user.cmake)
    file(WRITE ${more} "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};other_user\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${more})
  endif()
endfunction()

# tb_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program (not run by CTest).
function(tb_add_benchmark name)
  if(NOT TB_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  # The reporter of side-by-side ratios that every benchmark program shares.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/capilib/bench)
endfunction()

# tb_add_extension_module(<name> [DECLARED <defs...>] [BASE_DIRS <idl dirs...>] [LIBS <libs...>]
#                         [INCLUDES <dirs...>] [EXPORTS <names...>])
# An extension module <name>.vqx in the staged system folder, where the core's module scan
# loads it, exporting C_ExtensionInit and modulekit's end procedure C_ExtensionEnd alone; the same objects (<name>_obj) also form
# <name>_static, which the module's tests link to reach its internals. Sources are
# src/*.cpp and src/*/*.cpp.
# DECLARED names interface definitions whose default classes the module registers itself
# (generated by the declaration output into <name>_skels.h); BASE_DIRS (default idl/vqs,
# idl/dom, idl/om, idl/security) hold the definitions they resolve against. EXPORTS names
# C entries the module exports beside C_ExtensionInit (a program finds them with dlsym).
function(tb_add_extension_module name)
  cmake_parse_arguments(M "" "" "DECLARED;BASE_DIRS;LIBS;INCLUDES;EXPORTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*/*.c)
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/gen)
  if(M_DECLARED)
    include(${PROJECT_SOURCE_DIR}/cmake/TbGenerate.cmake)
    if(NOT M_BASE_DIRS)
      set(M_BASE_DIRS vqs dom om security)
    endif()
    set(all_defs "")
    foreach(d ${M_BASE_DIRS})
      file(GLOB defs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/idl/${d}/*.toml)
      list(APPEND all_defs ${defs})
    endforeach()
    list(SORT all_defs)
    set(bases ${all_defs})
    list(REMOVE_ITEM bases ${M_DECLARED})
    tb_generate_skels(skel_sources SET ${name} DECLARED ${M_DECLARED} BASES ${bases}
      COMMENT "Generating the interface classes of ${name}")
    list(APPEND sources ${skel_sources})
  endif()
  set(includes ${CMAKE_CURRENT_SOURCE_DIR}/src ${CAPILIB_GEN_DIR} ${gen_dir} ${M_INCLUDES})

  # Each source is compiled once, into <name>_obj: the static library and the module are
  # made of the same objects.
  add_library(${name}_obj OBJECT ${sources})
  target_include_directories(${name}_obj PUBLIC ${includes} PRIVATE ${PROJECT_SOURCE_DIR}/capilib/runtime/include)
  target_link_libraries(${name}_obj PUBLIC tb_platform modulekit ${M_LIBS})
  add_dependencies(${name}_obj capilib_static)
  target_include_directories(${name}_obj PUBLIC $<TARGET_PROPERTY:capilib_static,INTERFACE_INCLUDE_DIRECTORIES>)

  add_library(${name}_static STATIC)
  target_link_libraries(${name}_static PUBLIC ${name}_obj)

  add_library(${name} MODULE $<TARGET_OBJECTS:${name}_obj>)
  target_link_libraries(${name} PRIVATE capilib tb_platform modulekit ${M_LIBS})
  add_dependencies(${name} capilib_static)
  set(map ${PROJECT_SOURCE_DIR}/cmake/extension_module.map)
  if(M_EXPORTS)
    string(REPLACE ";" ";\n    " more "${M_EXPORTS}")
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.map)
    file(WRITE ${map} "{\n  global:\n    C_ExtensionInit;\n    C_ExtensionEnd;\n    ${more};\n  local:\n    *;\n};\n")
  endif()
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic ${TB_NO_UNDEFINED} ${TB_MODULE_END} -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".vqx" OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY "${TB_SYSTEM_DIR}")
  if(TB_BUILD_TESTS)
    add_test(NAME ${name}_exports
      COMMAND python3 ${PROJECT_SOURCE_DIR}/xdom/tests/check_module_exports.py $<TARGET_FILE:${name}> ${M_EXPORTS})
    set_property(TEST ${name}_exports APPEND PROPERTY LABELS nothreads)
  endif()
endfunction()

# tb_add_module_system_tests(<name> [LIBS <libs...>] [DEPENDS <targets...>])
# Each tests/system_*.cpp (and, with Qt 6, tests/qt_*.cpp) of a module becomes a GoogleTest program that starts the whole
# system from the staged installation (xdom/tests/started_system.h) and links <name>_static;
# tests/test_*.cpp become plain unit tests linked the same way. Forms for the tests sit in
# tests/forms (TB_TEST_FORMS).
function(tb_add_module_system_tests name)
  if(NOT TB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;DEPENDS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/system_*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  # tests/qt_*.cpp: system tests that also run Qt widgets (headless), built when Qt 6 is found.
  file(GLOB qt_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/qt_*.cpp)
  if(qt_tests)
    find_package(Qt6 QUIET COMPONENTS Widgets Test)
    if(Qt6_FOUND)
      list(APPEND tests ${qt_tests})
    endif()
  endif()
  foreach(src ${tests})
    get_filename_component(test ${src} NAME_WE)
    set(qt_libs "")
    if(test MATCHES "^qt_")
      set(qt_libs Qt6::Widgets Qt6::Test)
    endif()
    tb_add_gtest(${name}_${test} SOURCES ${src} LIBS capilib ${name}_static ${T_LIBS} ${qt_libs})
    add_dependencies(${name}_${test} ${name} nodecompat formmodel xdom dom core compute msgs_en ${T_DEPENDS})
    target_include_directories(${name}_${test} PRIVATE ${PROJECT_SOURCE_DIR}/xdom/tests
      ${PROJECT_SOURCE_DIR}/formmodel/tests ${PROJECT_SOURCE_DIR}/formmodel/include ${PROJECT_SOURCE_DIR}/formnodes/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${CMAKE_CURRENT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/capilib/runtime/include ${PROJECT_SOURCE_DIR}/capilib/tests
      ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name}_${test} PRIVATE TB_TEST_INI="${CMAKE_BINARY_DIR}/examples/TamberlyAPI.ini"
      TB_TEST_FORMS="${CMAKE_CURRENT_SOURCE_DIR}/tests/forms" TB_TEST_PKI_DIR="${CMAKE_BINARY_DIR}/testpki")
    set_target_properties(${name}_${test} PROPERTIES BUILD_RPATH "${TB_STAGE_DIR}/lib")
    if(qt_libs)
      # Qt's "slots" keyword would clash with the method tables' slots.
      target_compile_definitions(${name}_${test} PRIVATE QT_NO_KEYWORDS)
    endif()
  endforeach()
endfunction()

# tb_add_label_targets(): after every folder has been added, one target per test label,
# tb_tests_<label>, that builds what the tests of that label run: the label's GoogleTest
# programs, every other program of the build (the examples and helper programs that tests
# run or start: few and small) and every shared library and module (a started system loads
# the staged modules without linking them). It leaves out the GoogleTest programs of the
# other labels. scripts/tsan.sh builds tb_tests_threads only, scripts/other_user_tests.sh
# tb_tests_other_user only; the test ci_label_targets
# (scripts/check_label_targets.py) fails when a test runs a program its label's target
# does not build.
function(tb_add_label_targets)
  set(others "")
  set(dirs ${PROJECT_SOURCE_DIR})
  get_property(all_programs GLOBAL PROPERTY TB_TEST_PROGRAMS)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY"
         OR (type STREQUAL "EXECUTABLE" AND NOT t IN_LIST all_programs))
        list(APPEND others ${t})
      endif()
    endforeach()
  endwhile()
  foreach(label threads nothreads other_user)
    get_property(programs GLOBAL PROPERTY TB_TEST_PROGRAMS_${label})
    add_custom_target(tb_tests_${label})
    if(programs OR others)
      add_dependencies(tb_tests_${label} ${programs} ${others})
    endif()
    # The staged headers: a test builds a program against the installation.
    if(TARGET tb_stage_headers)
      add_dependencies(tb_tests_${label} tb_stage_headers)
    endif()
    # What a folder names for the tests of a label beyond programs and libraries (compiled
    # Java test classes, say): TB_LABEL_EXTRA_<label>.
    get_property(extra GLOBAL PROPERTY TB_LABEL_EXTRA_${label})
    if(extra)
      add_dependencies(tb_tests_${label} ${extra})
    endif()
  endforeach()
endfunction()

# tb_use_program_allocator(<target>): with TB_MIMALLOC, the program allocates through
# mimalloc for the whole process (its own blocks, the system's modules, Xerces-C, Qt):
# libmimalloc is linked as a needed library ahead of the C library, so its malloc and free
# stand for the C library's everywhere in the process. Without the package, or in a
# sanitizer build (whose runtime replaces the allocator itself), the program keeps the C
# library's allocator.
function(tb_use_program_allocator target)
  if(NOT TB_MIMALLOC OR TB_SANITIZE OR TB_SANITIZE_THREAD)
    return()
  endif()
  if(NOT TARGET mimalloc)
    find_package(mimalloc CONFIG QUIET)
  endif()
  if(NOT TARGET mimalloc)
    message(STATUS "TB_MIMALLOC: mimalloc not found (libmimalloc-dev); ${target} keeps the C library's allocator")
    return()
  endif()
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" mimalloc "-Wl,--pop-state")
endfunction()
