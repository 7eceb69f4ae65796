# vx_add_tests(<label> <library> [SCREEN] <sources...>)
# One GoogleTest program per folder; every test is registered with ctest
# under the folder's label. SCREEN marks the window tests, which judge how
# windows look: they run on the xcb platform on the X server in DISPLAY (the
# test command starts an Xvfb), the others on the offscreen platform.
function(vx_add_tests label lib)
  set(sources ${ARGN})
  set(screen 0)
  if(sources)
    list(GET sources 0 first)
    if(first STREQUAL "SCREEN")
      list(REMOVE_AT sources 0)
      set(screen 1)
    endif()
  endif()
  if(NOT VX_BUILD_TESTS OR NOT sources)
    return()
  endif()
  set(target ${lib}_tests)
  # The user's configuration, data and cache folders point into the build
  # tree, so that no test reads or writes the real user's files, and the
  # program picks Qt's platform itself (TestEnvironment.cpp; test discovery
  # keeps only one variable of an environment list).
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/cmake/TestEnvironment.cpp)
  target_compile_definitions(${target} PRIVATE VX_TEST_HOME="${PROJECT_BINARY_DIR}/test-home"
    VX_TEST_SCREEN=${screen})
  target_link_libraries(${target} PRIVATE ${lib} GTest::gtest GTest::gtest_main Threads::Threads)
  # Allocation failures are part of what the tests exercise: let the
  # sanitizer's allocator return null instead of aborting.
  set(properties LABELS ${label} ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
  if(screen)
    # One X server serves them all, and its pointer and keyboard focus are
    # one each: the window tests take turns, beside the other tests.
    list(APPEND properties RESOURCE_LOCK vx_x_server)
    # Their windows take the programs' look (TestTheme.cpp).
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestTheme.cpp)
    target_link_libraries(${target} PRIVATE vx_common_ui)
  endif()
  gtest_discover_tests(${target} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# vx_add_fuzzer(<name> <library> <corpus-dir> <sources...>)
# With VX_FUZZ the entry point links against libFuzzer; otherwise it is
# linked with a small driver that replays every file of the seed corpus,
# and that replay runs as a ctest test.
function(vx_add_fuzzer name lib corpus)
  if(VX_FUZZ)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${lib})
  elseif(VX_BUILD_TESTS)
    add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    target_link_libraries(${name} PRIVATE ${lib})
    add_test(NAME ${name}_replay COMMAND ${name} ${corpus})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
  endif()
endfunction()
