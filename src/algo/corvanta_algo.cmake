# The analysis driver (setup, passes, queries), its parameter record, the
# analysis state, the fallback statistics and the stabilisation step, with
# the still-camera stand-ins of the steps still to come (brightness
# matching, motion maps, pyramids, blend, blob labelling). Tracking,
# registration and the warp come from their own libraries.
# Included from src/CMakeLists.txt, so paths are relative to src/.
add_library(corvanta_algo STATIC
  # driver, parameters, state, fallback statistics
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/corvanta_tebrix.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/ref_frame_params.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/fallback.cpp
  # still-camera stand-ins of the later steps
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/histo_matching.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/stabilization.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/mask_analysis.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/image_pyramids.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/pyramid_blend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/conn_comp_seg/ConnCompSeg_blobs.cpp
)
target_include_directories(corvanta_algo PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/algo)
target_link_libraries(corvanta_algo
  PUBLIC corvanta_utils corvanta_geometry corvanta_null_region corvanta_conn_comp_seg
  corvanta_lkof corvanta_ransac corvanta_warp
  PRIVATE corvanta_wire corvanta::flags)
# The brightness matching's table-lookup pipeline.
target_link_libraries(corvanta_algo PRIVATE corvanta_pipelines)
