# corvanta_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
#
# Builds one GoogleTest executable and registers each of its test cases
# with CTest. Give LABELS threads to tests that start threads: the
# ThreadSanitizer run of tools/test runs only those.
include(GoogleTest)
find_package(GTest REQUIRED)

function(corvanta_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvanta::flags corvanta_test_support
                        ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # gtest_discover_tests flattens a list-valued property, so each test
  # gets a single label: the one given, or "unit".
  set(_label unit)
  if (ARG_LABELS)
    list(GET ARG_LABELS 0 _label)
  endif ()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${_label} TIMEOUT 300)
endfunction()
