# tamsel_add_tests(LINK <targets...>)
# Every *_test.cpp in the calling folder becomes its own test program, linked only
# against the given targets (plus GoogleTest), so an upward dependency fails to link.
# A test source that runs threads says so with a line "// test-label: threads";
# the ThreadSanitizer run executes exactly those.
# A source whose tests measure a rate, which a busy machine holds back, names them with a line
# "// test-serial: <GoogleTest filter>": ctest runs those alone (RUN_SERIAL), the rest in parallel.

# A test program's own code needs no optimisation nor variable-level debug information (line
# tables keep failures and stacks readable); compiling it so takes about half the time. The
# libraries under test keep the build type's flags. Position-independent and with -pthread, as
# the Qt and GLib programs get from their libraries, so that every test program can use the one
# precompiled header below.
set(TAMSEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O0 -g1> -fPIC -pthread)
# A header that records no time stamp lets ccache reuse the objects compiled against it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND TAMSEL_TEST_COMPILE_OPTIONS -Xclang -fno-pch-timestamp)
endif()

# GoogleTest's header and the standard headers most tests include, compiled once per build
# into a header every test program reuses: parsing them was half of each test program's compile
# time. Only system headers go in, so an edit to the project rebuilds no more than before; the
# target has the test programs' flags and no definitions of its own (a precompiled header must
# match the flags of the code that uses it).
add_library(tamsel_test_pch STATIC ${PROJECT_SOURCE_DIR}/engine/empty.cpp)
target_link_libraries(tamsel_test_pch PRIVATE GTest::gtest Threads::Threads)
target_compile_options(tamsel_test_pch PRIVATE ${TAMSEL_TEST_COMPILE_OPTIONS})
target_precompile_headers(tamsel_test_pch PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono>
  <cstring> <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector>)

function(tamsel_add_tests)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_compile_options(${target} PRIVATE ${TAMSEL_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM tamsel_test_pch)
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    file(STRINGS ${src} label_lines REGEX "^// test-label: ")
    # One label per program ("unit" unless the source names another): a list would be split
    # into separate properties by gtest_discover_tests.
    set(label unit)
    foreach(line IN LISTS label_lines)
      string(REPLACE "// test-label: " "" label "${line}")
    endforeach()
    file(STRINGS ${src} serial_lines REGEX "^// test-serial: ")
    set(serial "")
    foreach(line IN LISTS serial_lines)
      string(REPLACE "// test-serial: " "" serial "${line}")
    endforeach()
    # NO_PRETTY_VALUES: a parameterised test is named by its case name or index, never by the
    # bytes of its parameter, which hold addresses that change from one build to the next (and
    # with them the test's name, its history and its cost data).
    set(discovery NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} ENVIRONMENT "TAMSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(serial STREQUAL "")
      gtest_discover_tests(${target} ${discovery})
    else()
      gtest_discover_tests(${target} TEST_FILTER "-${serial}" ${discovery})
      gtest_discover_tests(${target} TEST_FILTER "${serial}" ${discovery} RUN_SERIAL TRUE)
    endif()
    if(label STREQUAL "threads")
      add_dependencies(tamsel_thread_tests ${target})
    endif()
  endforeach()
endfunction()
