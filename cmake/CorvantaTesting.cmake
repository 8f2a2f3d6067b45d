# corvanta_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...]
#                    [HANG_TESTS <gtest filter>])
#
# Builds one GoogleTest executable and registers each of its test cases
# with CTest. Give LABELS threads to tests that start threads: the
# ThreadSanitizer run of tools/test runs only those. HANG_TESTS names the
# cases (a gtest filter, patterns joined by ':') that guard against a hang:
# they get a short timeout of their own, so a regression fails in seconds.
include(GoogleTest)
find_package(GTest REQUIRED)

function(corvanta_add_gtest name)
  cmake_parse_arguments(ARG "" "HANG_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvanta::flags corvanta_test_support
                        ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # gtest_discover_tests flattens a list-valued property, so each test
  # gets a single label: the one given, or "unit".
  set(_label unit)
  if (ARG_LABELS)
    list(GET ARG_LABELS 0 _label)
  endif ()
  if (ARG_HANG_TESTS)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_HANG_TESTS}"
      PROPERTIES LABELS ${_label} TIMEOUT 30)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_HANG_TESTS}"
      PROPERTIES LABELS ${_label} TIMEOUT 300)
  else ()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${_label} TIMEOUT 300)
  endif ()
endfunction()
