# Third-party dependencies, all from Debian packages (tools/install-deps).

find_package(Threads REQUIRED)

# OpenCV: only core, imgproc and video are wanted (and calib3d, for the
# homography peer of the RANSAC benchmark), so the headers and libraries are
# found directly instead of through OpenCV's full CMake package (which would
# need every OpenCV module installed).
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach (_mod core imgproc video calib3d)
  find_library(OpenCV_${_mod}_LIBRARY NAMES opencv_${_mod} REQUIRED)
  add_library(opencv::${_mod} UNKNOWN IMPORTED)
  set_target_properties(opencv::${_mod} PROPERTIES
    IMPORTED_LOCATION "${OpenCV_${_mod}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
endforeach ()
set_property(TARGET opencv::imgproc APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv::core)
set_property(TARGET opencv::video APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv::imgproc)
set_property(TARGET opencv::calib3d APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv::imgproc)

# Halide: the generators run at build time; the pipelines they emit are
# linked into the library ahead of time. Only the Halide component is
# asked for, so Halide's optional PNG and JPEG helpers are not needed.
find_package(Halide 14 REQUIRED COMPONENTS Halide)
if (CORVANTA_NATIVE)
  set(CORVANTA_HALIDE_TARGET host)
else ()
  set(CORVANTA_HALIDE_TARGET x86-64-linux)
endif ()
