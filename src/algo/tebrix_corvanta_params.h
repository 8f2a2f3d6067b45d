/*
 * The driver's parameter record.
 *
 * One tebrix_corvanta_params is created at each stage open by the stage
 * control, filled with corvanta_tebrix_set_default_params and then with
 * what the caller's open record says, handed to every driver call of the
 * stage and deleted at the stage's close.
 *
 * Every field has a default initialiser. For the fields that
 * corvanta_tebrix_set_default_params writes, the initialiser is that
 * default, so a freshly constructed record already holds the defaults
 * (num_ypx_units excepted: it starts at 0 and is read from the platform
 * by corvanta_tebrix_set_default_params). `pass` and the debug words start
 * at 0 and are the stage control's to set.
 */
#ifndef CORVANTA_ALGO_TEBRIX_CORVANTA_PARAMS_H
#define CORVANTA_ALGO_TEBRIX_CORVANTA_PARAMS_H

#include <cstdint>
#include <vector>

#include "array_wrapper.h"
#include "tebrix.h"

/* Brightness-matching group: no members. */
struct tebrix_histo_matching_params {};
typedef tebrix_histo_matching_params f_hist_params;

/* Tracking and registration group. */
struct tebrix_stabilization_params {
    int mode = 0;                    /* stabilisation mode; not read */
    int grid_size = 8;               /* feature-grid cell side at the tracking level */
    int ofe_scale = 2;               /* pyramid level of the features and of the tracking start */
    int grad_thresh = 20;            /* gradient threshold of the texture map */
    int feature_thresh = 32;         /* textured pixels a cell needs to hold a feature */
    int num_of_iterations = 3;       /* Lucas-Kanade iterations per level */
    int window_size = 9;             /* Lucas-Kanade window side */
    float cross_check_window_size = 2.0f;          /* forward-backward tolerance, pixels */
    float initial_max_proj_error = 3.0f;           /* not read */
    float refine_homography_max_proj_error = 1.0f; /* not read */
    int num_pyr_levels_OF = 6;       /* depth of the tracking pyramids */
    unsigned int ransac_search_window = 64;        /* RANSAC anchor search window, pixels */
};
typedef tebrix_stabilization_params f_stab_params;

/* Blending group. */
struct tebrix_frame_blending_params {
    int mode = 0;            /* not read */
    int num_pyr_levels = 3;  /* depth of the blend pyramids and of the motion maps' pyramids */
};
typedef tebrix_frame_blending_params f_blend_params;

class tebrix_corvanta_params {
public:
    int pass = 0;           /* 1 analysis stage, 2 blend stage; set by the stage control */
    int analysis_mode = 1;  /* CORVANTA_ALGO_STABILIZE_ONLY 0, CORVANTA_ALGO_FULL_ANALYSIS 1 */
    int blend_mode = 1;     /* CORVANTA_ALGO_MOVE 0, CORVANTA_ALGO_FREEZE 1 */
    int mask_mode = 0;      /* CORVANTA_ALGO_SEGMENT_MASK 0, CORVANTA_ALGO_CONTINUOUS_MASKS 1 */
    int max_sad_threshold = 8;            /* not read */
    std::vector<tbxRect> roi_boxes;       /* rectangles of interest (setup's mask) */
    ArrayWrapper<unsigned char> roi_mask; /* spare mask slot; not read */
    tebrix_histo_matching_params hist_params;
    tebrix_stabilization_params stab_params;
    tebrix_frame_blending_params blend_params;
    /* Display region to start from; {0, 0, 0, 0} means the whole frame. */
    tbxRect initial_display_active_region = {0, 0, 0, 0};
    ArrayWrapper<unsigned char> seg_mask;      /* caller's segmentation mask (a view) */
    ArrayWrapper<unsigned char> max_sad;       /* upper motion map (a view on the persist buffer) */
    ArrayWrapper<unsigned char> max_sad_lower; /* lower motion map (likewise) */
    uint32_t debug_options1 = 0;
    uint32_t debug_options2 = 0;
    uint32_t num_ypx_units = 0;  /* vector units in 128-byte mode; setup needs 2 or 4 */
};
typedef tebrix_corvanta_params f_corvanta_params;

/* Writes the defaults into analysis_mode, blend_mode, mask_mode,
 * max_sad_threshold, every field of stab_params and blend_params,
 * initial_display_active_region and num_ypx_units (bits 8 to 15 of
 * kelm_ypx_get_units()). pass, roi_boxes, the planes and the debug words
 * are left as they are. */
void corvanta_tebrix_set_default_params(tebrix_corvanta_params& params);

/* The number of vector units usable in 128-byte mode. */
uint32_t get_num_ypx_units();

#endif /* CORVANTA_ALGO_TEBRIX_CORVANTA_PARAMS_H */
