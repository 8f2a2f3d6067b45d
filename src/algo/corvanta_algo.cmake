# The analysis driver (setup, passes, queries), its parameter record, the
# analysis state, the fallback statistics and the steps of its passes:
# brightness matching, stabilisation, motion maps, pyramids, the chroma
# split and merge and the three-level blend. Tracking, registration, the
# warp, blob labelling and the pipelines come from their own libraries.
# Included from src/CMakeLists.txt, so paths are relative to src/.
add_library(corvanta_algo STATIC
  # driver, parameters, state, fallback statistics
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/corvanta_tebrix.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/ref_frame_params.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/fallback.cpp
  # the passes' steps
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/histo_matching.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/stabilization.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/mask_analysis.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/image_pyramids.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/uv_planes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/pyramid_blend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/laplacian_blend.cpp
)
target_include_directories(corvanta_algo PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/algo)
target_link_libraries(corvanta_algo
  PUBLIC corvanta_utils corvanta_geometry corvanta_null_region corvanta_conn_comp_seg
  corvanta_lkof corvanta_ransac corvanta_warp
  PRIVATE corvanta_wire corvanta::flags)
# The crop-and-zoom export runs the enlarging scaler.
target_link_libraries(corvanta_algo PUBLIC corvanta_scale)
# The generated pipelines (lookup, blends); the chroma split of the
# pyramids runs on the two-thread pixel kernels.
target_link_libraries(corvanta_algo PRIVATE corvanta_pipelines PUBLIC corvanta_kernels)

# The scalar and striped pyramid blend paths: exported, called by nothing inside, so the
# server library takes their objects whole.
add_library(corvanta_scalar_blend STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/scalar_pyramid_blend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algo/laplacian_blend/stripe_pyramid_blend.cpp)
target_include_directories(corvanta_scalar_blend PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/algo)
target_link_libraries(corvanta_scalar_blend PUBLIC corvanta_utils PRIVATE corvanta::flags)
target_link_libraries(corvanta_algo PUBLIC corvanta_scalar_blend)
