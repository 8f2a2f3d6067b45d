# corvanta_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
#
# Builds one GoogleTest executable and registers each of its test cases
# with CTest, labelled with LABELS (default "unit"). Labels in use:
#   threads  the tests start threads: the ThreadSanitizer run of
#            tools/test runs only those;
#   exact    byte-exactness tests of vector code against its scalar
#            reference: tools/test runs them again in builds for other
#            vector extensions, building only the target exact_tests
#            (every program with such tests; see tests/CMakeLists.txt).
include(GoogleTest)
find_package(GTest REQUIRED)

function(corvanta_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(_labels unit)
  if (ARG_LABELS)
    set(_labels ${ARG_LABELS})
  endif ()
  if ("exact" IN_LIST _labels)
    set_property(GLOBAL APPEND PROPERTY CORVANTA_EXACT_TESTS ${name})
  endif ()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvanta::flags corvanta_test_support
                        ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # gtest_discover_tests flattens a list-valued property, so the labels
  # are set by a script of our own that runs after the discovered list is
  # read (include files run in the order they were added).
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${_script}"
       "if (${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${_labels}\")\n"
       "endif ()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()
