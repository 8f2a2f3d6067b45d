/*
 * The analysis state: what the driver and the algorithms learn from the
 * reference frame and from each analysed frame.
 *
 * Exactly one refFrameParams exists per process at a time. Every driver
 * entry point reaches it through refFrameParamsFactory::instance, which
 * creates it on first use; corvanta_tebrix_destroy ends it with
 * refFrameParamsFactory::destroy. The state is not locked: the stage
 * control's busy flag keeps driver calls from overlapping.
 *
 * Every field has a default initialiser. Planes are ArrayWrapper values
 * (copying a field shares its storage). The two resources of a stage are
 * owned by RAII members that give them back when they are replaced or
 * when the state is destroyed:
 * - tebrix_pyramid, the array of tracking-pyramid level descriptors;
 * - kram, the stage's KRAM block (base() and size() take the place of a
 *   separate base pointer and size).
 */
#ifndef CORVANTA_ALGO_REF_FRAME_PARAMS_H
#define CORVANTA_ALGO_REF_FRAME_PARAMS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "array_wrapper.h"
#include "fallback.h"
#include "points.h"
#include "tebrix.h"

/*
 * One KRAM block, given back with VEK_release_KRAM when the holder
 * releases it, reserves another or goes away. Not copyable; movable.
 */
class KramBlock {
public:
    KramBlock() = default;
    ~KramBlock() { release(); }
    KramBlock(const KramBlock&) = delete;
    KramBlock& operator=(const KramBlock&) = delete;
    KramBlock(KramBlock&& other) noexcept : base_(other.base_), size_(other.size_) {
        other.base_ = nullptr;
        other.size_ = 0;
    }
    KramBlock& operator=(KramBlock&& other) noexcept {
        if (this != &other) {
            release();
            base_ = other.base_;
            size_ = other.size_;
            other.base_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    /* Releases any block held, then reserves one of at most max_size bytes
     * in up to five requests (see allocate_kram_range). True when a block
     * is held afterwards. */
    bool reserve(unsigned int max_size);
    /* Gives the block back (nothing when none is held). */
    void release();

    uint8_t* base() const { return base_; }
    int size() const { return size_; }
    bool held() const { return base_ != nullptr; }

private:
    uint8_t* base_ = nullptr;
    int size_ = 0;
};

/* Up to five attempts: query the KRAM size (a reported 0 ends the search
 * with no block), request min(size, max_size) bytes in one page; the first
 * granted request gives *base and *size. With no block, *base is null and
 * *size 0. */
void allocate_kram_range(uint8_t** base, int* size, unsigned int max_size);

/* The upper limit of the driver's KRAM block: 128 KiB. */
constexpr unsigned int kDriverKramLimit = 131072;

class refFrameParams {
public:
    int frame_count = 0;  /* frames of the stage so far; the reference is 1 */
    KramBlock kram;       /* the stage's KRAM block (handed to the warp) */
    ArrayWrapper<unsigned char> frame;  /* owning copy of the reference luma */
    /* One descriptor per level of LK_ref_frame_pyr, num_pyr_levels_OF of them. */
    std::unique_ptr<tbxPyramidLevel_v2[]> tebrix_pyramid;
    std::vector<ArrayWrapper<unsigned char>> LK_ref_frame_pyr;
    ArrayWrapper<unsigned char> LK_frame_cropped;
    ArrayWrapper<_Point2D<float>> featureXY;
    ArrayWrapper<unsigned int> featureXY_ind;
    std::vector<_Point2D<float>> featureXY_ransac;
    std::vector<bool> featureXY_ransac_mask;
    int featureXY_len = 0;
    std::vector<ArrayWrapper<unsigned char>> gaussian_pyr;
    std::vector<ArrayWrapper<unsigned char>> gaussian_pyr_chroma;
    std::vector<ArrayWrapper<unsigned char>> gaussian_pyr_chroma_deinterleaved;
    std::vector<ArrayWrapper<short>> laplacian_pyr;
    std::vector<ArrayWrapper<short>> laplacian_pyr_chroma;
    std::vector<ArrayWrapper<short>> laplacian_pyr_chroma_deinterleaved;
    ArrayWrapper<unsigned char> roi_mask;  /* 255 inside the rectangles of interest */
    int num_pyr_levels_OF = 0;
    int num_pyr_levels_blend = 0;
    ArrayWrapper<float> transform;  /* 1 x 9, row-major 3 x 3 homography */
    fallback_t fallback;
    std::vector<int> anchor_pts;
    int ransac_seed_idx = 0;  /* 0 to 9, into the RANSAC seed table */
    std::vector<ArrayWrapper<unsigned char>> me_stab_frame_pyr[2][3];
    std::vector<ArrayWrapper<unsigned char>> me_ref_frame_pyr[3];
    std::vector<ArrayWrapper<unsigned char>> me_stab_cropped_frame_pyr[2];
    int me_cur_index = 0;
    int me_frame_index = 0;
    ArrayWrapper<unsigned char> max_sad;        /* upper motion map, 0 or 255 */
    ArrayWrapper<unsigned char> max_sad_lower;  /* lower motion map, 0 or 255 */
    tbxRect display_active_region = {0, 0, 0, 0};
    tbxRect initial_display_active_region = {0, 0, 0, 0};
    std::vector<bool> ransac_inliers;
    ArrayWrapper<unsigned char> seg_mask;
    ArrayWrapper<unsigned char> final_mask;  /* blend weights 0 or 128 */
    int blend_result = 0;  /* the last pass-2 blend's result, 0 done */
    int num_ypx_units = 0;

    refFrameParams() = default;
    ~refFrameParams() = default;
    refFrameParams(const refFrameParams&) = delete;
    refFrameParams& operator=(const refFrameParams&) = delete;
};

/*
 * The process-wide holder of the one analysis state. No instances.
 */
class refFrameParamsFactory {
public:
    refFrameParamsFactory() = delete;

    /* The state, created on first use; null only when it cannot be
     * allocated (logged). */
    static refFrameParams* instance();
    /* Destroys the state and clears the pointer (nothing when none). */
    static void destroy();
    /* The state when one exists, else null; creates nothing. */
    static refFrameParams* existing() { return ref_frame_params_ptr; }

private:
    static refFrameParams* ref_frame_params_ptr;
};

#endif /* CORVANTA_ALGO_REF_FRAME_PARAMS_H */
