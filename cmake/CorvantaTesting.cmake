# corvanta_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...]
#                    [HANG_TESTS <gtest filter>])
#
# Builds one GoogleTest executable and registers each of its test cases
# with CTest, labelled with LABELS (default "unit"). Labels in use:
#   threads  the tests start threads: the ThreadSanitizer run of
#            tools/test runs only those;
#   exact    byte-exactness tests of vector code against its scalar
#            reference: tools/test runs them again in builds for other
#            vector extensions, building only the target exact_tests
#            (every program with such tests; see tests/CMakeLists.txt).
# HANG_TESTS names the cases (a gtest filter, patterns joined by ':') that
# guard against a hang: they get a short timeout of their own, so a
# regression fails in seconds.
# Parameterised cases take the names their suites' name generators give
# (NO_PRETTY_VALUES keeps gtest's printed parameter bytes out of them).
include(GoogleTest)
find_package(GTest REQUIRED)

function(corvanta_add_gtest name)
  cmake_parse_arguments(ARG "" "HANG_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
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
  set(_lists ${name}_TESTS)
  if (ARG_HANG_TESTS)
    list(APPEND _lists ${name}_HANG_TESTS)
    gtest_discover_tests(${name}
      TEST_LIST ${name}_HANG_TESTS
      DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "${ARG_HANG_TESTS}"
      PROPERTIES TIMEOUT 30)
    gtest_discover_tests(${name}
      TEST_LIST ${name}_TESTS
      DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "-${ARG_HANG_TESTS}"
      PROPERTIES TIMEOUT 300)
  else ()
    gtest_discover_tests(${name}
      TEST_LIST ${name}_TESTS
      DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT 300)
  endif ()
  # gtest_discover_tests flattens a list-valued property, so the labels
  # are set by a script of our own that runs after the discovered lists
  # are read (include files run in the order they were added).
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${_script}" "")
  foreach (_list IN LISTS _lists)
    file(APPEND "${_script}"
         "if (${_list})\n"
         "  set_tests_properties(\${${_list}} PROPERTIES LABELS \"${_labels}\")\n"
         "endif ()\n")
  endforeach ()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()

# corvanta_add_photo_gtest(<name> SOURCES ... [LIBS ...])
#
# A test on the sample photographs in CORVANTA_PHOTO_DIR (tools/install-deps
# unpacks them; a test skips when its photograph is missing), read with
# OpenCV's image codecs: built only when those are installed, and never
# labelled threads, since the codecs' own locking (GDAL, TBB) trips the
# thread sanitizer.
set(CORVANTA_PHOTO_DIR /usr/local/share/corvanta/photos CACHE PATH
    "Folder of the sample photographs of the tests on real content")
find_library(CORVANTA_OPENCV_IMGCODECS_LIBRARY NAMES opencv_imgcodecs)
function(corvanta_add_photo_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if (NOT CORVANTA_OPENCV_IMGCODECS_LIBRARY)
    return()
  endif ()
  corvanta_add_gtest(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} ${CORVANTA_OPENCV_IMGCODECS_LIBRARY})
  target_compile_definitions(${name} PRIVATE CORVANTA_PHOTO_DIR="${CORVANTA_PHOTO_DIR}")
endfunction()
