# Qt's test library without the absolute build and source folders it puts
# on every compiler command line (for a lookup of test data the tests do
# not use), so that the compiler cache can share test objects between
# checkouts in different folders.
if(TARGET Qt6::Test AND NOT TARGET vx_qt_test)
  add_library(vx_qt_test INTERFACE)
  target_link_libraries(vx_qt_test INTERFACE $<LINK_ONLY:Qt6::Test> Qt6::Core)
  target_include_directories(vx_qt_test SYSTEM INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vx_qt_test INTERFACE QT_TESTLIB_LIB)
endif()

# Every test program runs under vx-test-reaper (TestReaper.cpp): a process
# a test leaves running is killed and fails the test, instead of holding
# the test's output open and ctest waiting for it. Built without the
# sanitizers: it only starts, waits and reaps.
if(VX_BUILD_TESTS AND NOT TARGET vx_test_reaper)
  add_executable(vx_test_reaper ${CMAKE_CURRENT_LIST_DIR}/TestReaper.cpp)
  set_target_properties(vx_test_reaper PROPERTIES OUTPUT_NAME vx-test-reaper
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-tools)
  target_include_directories(vx_test_reaper PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(vx_test_reaper PRIVATE -fno-sanitize=all)
  target_link_options(vx_test_reaper PRIVATE -fno-sanitize=all)
  set(VX_TEST_REAPER ${PROJECT_BINARY_DIR}/test-tools/vx-test-reaper)
endif()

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
  # Paths into this build tree come from functions compiled once
  # (vx_test_paths), not from the command line or a header, so that the
  # compiler cache shares the test objects between checkouts in different
  # folders.
  target_compile_definitions(${target} PRIVATE VX_TEST_SCREEN=${screen})
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/test-paths)
  target_link_libraries(${target} PRIVATE ${lib} vx_test_paths GTest::gtest GTest::gtest_main Threads::Threads)
  vx_use_test_raw_decoder(${target} ${lib})
  # In the sanitizer build the test files themselves are optimised for
  # debugging only: GoogleTest's assertion macros make large functions that
  # take twice as long to compile at -O1, while the time the tests run is
  # spent in the libraries, which keep -O1.
  if(VX_SANITIZE)
    target_compile_options(${target} PRIVATE -Og)
  endif()
  # Allocation failures are part of what the tests exercise: let the
  # sanitizer's allocator return null instead of aborting.
  set(properties LABELS ${label} ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
  if(screen)
    # An X server's pointer and keyboard focus are one each: a window test
    # takes one server of those scripts/test.sh starts (TestEnvironment.cpp).
    list(APPEND properties RESOURCE_GROUPS "xserver:1")
    # Their windows take the programs' look (TestTheme.cpp).
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestTheme.cpp)
    target_link_libraries(${target} PRIVATE vx_common_ui)
  endif()
  vx_uses_qt(${lib} uses_qt)
  if(uses_qt)
    target_link_libraries(${target} PRIVATE vx_qt_test)
  endif()
  # Without the compiler cache, the headers nearly every test file includes
  # are parsed once per test program: GoogleTest and the standard library,
  # and Qt's where the library under test uses Qt. With the cache they are
  # not precompiled: a precompiled header differs from one checkout's folder
  # to another's, and every object built on it would then miss the cache.
  if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(pch <gtest/gtest.h> <algorithm> <filesystem> <fstream> <functional> <memory> <string> <thread> <vector>)
    if(uses_qt)
      list(APPEND pch <QtCore/QString> <QtCore/QObject> <QtGui/QImage> <QtWidgets/QApplication> <QtWidgets/QWidget>
        <QtTest/QTest>)
    endif()
    target_precompile_headers(${target} PRIVATE ${pch})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${VX_TEST_REAPER})
  add_dependencies(${target} vx_test_reaper)
  gtest_discover_tests(${target} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# vx_add_comma_locale_tests(<label> <library> <gtest filter>)
# The tests of <library>'s test program that write or read numbers as text
# (the filter names them) run once more, as one ctest test, in a locale whose
# decimal mark is a comma (TestEnvironment.cpp sets it; scripts/install-deps.sh
# generates it, and a missing one fails the test). Only these run twice, so
# that the suite's time grows by little.
function(vx_add_comma_locale_tests label lib filter)
  if(NOT VX_BUILD_TESTS OR NOT TARGET ${lib}_tests)
    return()
  endif()
  add_test(NAME ${lib}_tests_in_comma_locale COMMAND ${lib}_tests --gtest_filter=${filter})
  set_tests_properties(${lib}_tests_in_comma_locale PROPERTIES LABELS "${label};comma_locale"
    ENVIRONMENT "VX_TEST_LOCALE=de_DE.UTF-8;ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
endfunction()

# vx_uses_qt(<target> <out>): whether <target> links Qt, directly or through
# the libraries it links.
function(vx_uses_qt target out)
  set(pending ${target})
  set(seen)
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending item)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${item} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${item} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    list(APPEND pending ${links})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vx_add_fuzzer(<name> <library> <corpus-dir> <sources...>)
# With VX_FUZZ the entry point links against libFuzzer; otherwise it is
# linked with a small driver that replays every file of the seed corpus,
# and that replay runs as a ctest test. Inputs that crash a library the
# programs run apart (fuzz/crashes/<name>/ beside fuzz/corpus/<name>/) are
# replayed there too, through the loader, but are no seeds: the fuzzer would
# stop at them.
function(vx_add_fuzzer name lib corpus)
  if(VX_FUZZ)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${lib})
  elseif(VX_BUILD_TESTS)
    add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    target_link_libraries(${name} PRIVATE ${lib})
    # The replay goes through what the programs run, not only the entry
    # point's own path (an input may abort a library the entry point calls).
    target_compile_definitions(${name} PRIVATE VX_FUZZ_REPLAY=1)
    target_include_directories(${name} PRIVATE ${PROJECT_BINARY_DIR}/test-paths)
    target_link_libraries(${name} PRIVATE vx_test_paths)
    vx_use_test_raw_decoder(${name} ${lib})
    get_filename_component(corpus_name ${corpus} NAME)
    get_filename_component(fuzz_folder ${corpus} DIRECTORY)
    get_filename_component(fuzz_folder ${fuzz_folder} DIRECTORY)
    set(crashes)
    if(IS_DIRECTORY ${fuzz_folder}/crashes/${corpus_name})
      set(crashes ${fuzz_folder}/crashes/${corpus_name})
    endif()
    add_test(NAME ${name}_replay COMMAND ${name} ${corpus} ${crashes})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
  endif()
endfunction()

# vx_use_test_raw_decoder(<test program> <library>)
# A test program of a library above the platform starts this build's raw
# decoder program (cmake/TestRawDecoder.cpp), which is built before it.
function(vx_use_test_raw_decoder target lib)
  if(NOT lib STREQUAL "vx_platform")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestRawDecoder.cpp)
    add_dependencies(${target} velantrix-raw-decoder)
  endif()
endfunction()

# vx_place_raw_decoder(<program>...)
# Puts the raw decoder program beside programs that read camera raw files,
# where they look for it: it is made in the editor's folder and copied once
# into any other folder, however many of its programs need it.
function(vx_place_raw_decoder)
  foreach(target ${ARGN})
    add_dependencies(${target} velantrix-raw-decoder)
    get_target_property(folder ${target} BINARY_DIR)
    if(folder STREQUAL "${PROJECT_BINARY_DIR}/editor")
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "raw_decoder_in_${relative}" copy)
    if(NOT TARGET ${copy})
      add_custom_command(OUTPUT ${folder}/velantrix-raw-decoder
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velantrix-raw-decoder> ${folder}
        DEPENDS velantrix-raw-decoder
        VERBATIM)
      add_custom_target(${copy} DEPENDS ${folder}/velantrix-raw-decoder)
    endif()
    add_dependencies(${target} ${copy})
  endforeach()
endfunction()
