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
