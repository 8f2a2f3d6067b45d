// The three-level pyramid blend (pyramid_blend.h).
#include "pyramid_blend.h"

#include <cstdint>

#include "blend_frames_ypx128.h"
#include "corvanta_log.h"
#include "frame_dump.h"
#include "halide_buffer_wrapper.h"
#include "kelm.h"
#include "laplacian_blend.h"
#include "tebrix.h"
#include "uv_planes.h"

namespace {

using Plane = ArrayWrapper<unsigned char>;
using Plane16 = ArrayWrapper<short>;

/* A borrowed plane view of what a descriptor describes. */
template <typename T, typename W>
ArrayWrapper<T> plane_view(W& w) {
    // Halide's dimension 0 runs along a row and dimension 1 down the rows, so extent 1 gives the
    // row count and extent 0 the column count. Taken from one half's descriptor of a U-over-V
    // plane, the view covers that half alone, and writes through it land in the shared plane.
    halide_buffer_t* b = w.buf();
    return ArrayWrapper<T>(b->dim[1].extent, b->dim[0].extent, b->dim[1].stride, reinterpret_cast<T*>(b->host));
}

/* The vision library's scale-down from one descriptor into another. */
int scale_down(halide_buffer_t* src, halide_buffer_t* dst) {
    // Only the source's size is passed. The destination gives just its start and stride, so the
    // caller must have sized it to half the source in both directions.
    const tbxStatus s = tbxScaleDownBy2Gaussian5x5u8_v2(
        src->host, static_cast<uint32_t>(src->dim[0].extent), static_cast<uint32_t>(src->dim[1].extent),
        static_cast<uint32_t>(src->dim[1].stride), dst->host, static_cast<uint32_t>(dst->dim[1].stride));
    // Whatever the library reports other than success becomes the planes error, so a caller cannot
    // tell its failure causes apart.
    return s == TEBRIX_SUCCESS ? BLEND_IMG_PYR_OK : BLEND_IMG_PYR_ERR_PLANES;
}

// The blend's own result codes are separate from the pipelines', so each return value is
// translated before it enters a Steps chain. Any code other than OK and the vector unit refusal
// ends up as the planes error.
int from_pipeline(int r) {
    if (r == BLEND_FRAMES_OK) return BLEND_IMG_PYR_OK;
    return r == BLEND_FRAMES_ERR_VECTOR_UNIT ? BLEND_IMG_PYR_ERR_VECTOR_UNIT : BLEND_IMG_PYR_ERR_PLANES;
}

// Unlike from_pipeline this keeps a memory result apart, because the up-blend allocates a scratch
// row of its own. The default branch takes LAPLACIAN_BLEND_ERR_PLANES and any unlisted code.
int from_up_blend(int r) {
    switch (r) {
        case LAPLACIAN_BLEND_OK: return BLEND_IMG_PYR_OK;
        case LAPLACIAN_BLEND_ERR_VECTOR_UNIT: return BLEND_IMG_PYR_ERR_VECTOR_UNIT;
        case LAPLACIAN_BLEND_ERR_MEMORY: return BLEND_IMG_PYR_ERR_MEMORY;
        default: return BLEND_IMG_PYR_ERR_PLANES;
    }
}

// The match is exact, not "at least": a larger plane is refused too. A plane without data fails
// whatever its size.
template <typename T>
bool has_size(const ArrayWrapper<T>& p, int rows, int cols) {
    return p.array() != nullptr && p.rows() == rows && p.cols() == cols;
}

// With both the start and the stride multiples of 128, every row starts on a vector boundary. A
// stride of 1920 (15 x 128) passes, 1000 does not.
bool is_vector_aligned(const Plane& p) {
    return reinterpret_cast<uintptr_t>(p.array()) % 128 == 0 && p.stride_in_bytes() % 128 == 0;
}

/* Sizes the blend relies on: luma sides multiples of 8 (so every level
 * halves exactly and each V half starts on a row), the mask and the
 * outputs of the frame's size, and the reference levels read of the sizes
 * of the working planes. */
bool planes_fit(refFrameParams& r, Plane& img, Plane& img_chroma, Plane& mask, Plane& final_frame,
                Plane& final_frame_chroma) {
    const int h = img.rows(), w = img.cols();
    // The 8 comes from chroma level 2, where each half has h / 8 rows and w / 8 columns. With h =
    // 1080 the U-over-V plane there has 270 rows, 135 for each half; h = 1084 would give 271 rows,
    // which cannot be split evenly.
    if (h <= 0 || w <= 0 || h % 8 != 0 || w % 8 != 0 || img.array() == nullptr) return false;
    if (!has_size(mask, h, w) || !has_size(final_frame, h, w)) return false;
    if (!has_size(img_chroma, h / 2, w) || !has_size(final_frame_chroma, h / 2, w)) return false;
    // Only the outputs are tested for alignment here, before any work is done. The other planes
    // handed to the up-blend meet its own alignment check, which comes back as the same planes
    // error.
    if (!is_vector_aligned(final_frame) || !is_vector_aligned(final_frame_chroma)) return false;
    // The level counts are tested before the indexing below, which would otherwise read past the
    // end of a short pyramid. Two Laplacian levels are enough because the coarsest level is
    // blended from Gaussian level 2.
    if (r.gaussian_pyr.size() < 3 || r.laplacian_pyr.size() < 2 || r.gaussian_pyr_chroma_deinterleaved.size() < 3 ||
        r.laplacian_pyr_chroma_deinterleaved.size() < 2)
        return false;
    // U over V: level k holds 2 x (h / 2^(k+1)) rows of w / 2^(k+1) columns.
    return has_size(r.gaussian_pyr[2], h / 4, w / 4) && has_size(r.laplacian_pyr[1], h / 2, w / 2) &&
           has_size(r.laplacian_pyr[0], h, w) && has_size(r.gaussian_pyr_chroma_deinterleaved[2], h / 4, w / 8) &&
           has_size(r.laplacian_pyr_chroma_deinterleaved[1], h / 2, w / 4) &&
           has_size(r.laplacian_pyr_chroma_deinterleaved[0], h, w / 2);
}

/* The U and the V descriptor of one U-over-V plane. */
struct Halves {
    // The two members have different types, one per template argument, which is why the lambdas in
    // blend_chroma take their descriptors as auto.
    HalideBufferChromaWrapper<HALIDE_CHROMA_U> u;
    HalideBufferChromaWrapper<HALIDE_CHROMA_V> v;
    template <typename T>
    void initialize(ArrayWrapper<T>& p) {
        u.initialize(p);
        v.initialize(p);
    }
};

/* Runs the steps in order and stops at the first failure. */
struct Steps {
    // Starting at OK lets the first step run, and an empty chain counts as success.
    int result = BLEND_IMG_PYR_OK;
    template <typename F>
    Steps& then(F f) {
        // Once a step has failed, later ones are not called and the first error is kept. Each step
        // runs inside then() itself, not at the end of the chain, so lambdas may capture locals by
        // reference.
        if (result == BLEND_IMG_PYR_OK) result = f();
        return *this;
    }
};

// A failed allocation shows up as a plane with a null array, so this has to run before descriptors
// are built on the planes.
int allocated(std::initializer_list<const Plane*> planes) {
    for (const Plane* p : planes)
        if (p->array() == nullptr) return BLEND_IMG_PYR_ERR_MEMORY;
    return BLEND_IMG_PYR_OK;
}

// Besides the luma output this fills mask_gaussian1 and mask_gaussian2, which belong to the caller
// and are read again by blend_chroma. The mask planes and their descriptors must therefore
// describe the same storage.
int blend_luma(refFrameParams& r, Plane& img, Plane& mask, Plane& mask_gaussian1,
               HalideBufferWrapper& mask_halide_buf, HalideBufferWrapper& mask_gaussian1_halide_buf,
               HalideBufferWrapper& mask_gaussian2_halide_buf, Plane& final_frame) {
    const int h = img.rows(), w = img.cols();
    Plane16 ref_laplacian0 = r.laplacian_pyr[0];
    Plane16 ref_laplacian1 = r.laplacian_pyr[1];
    Plane ref_gaussian2 = r.gaussian_pyr[2];
    // For a 1080 x 1920 frame level 1 is 540 x 960 and level 2 is 270 x 480. Level 0 needs no
    // working plane: img is read and final_frame written directly.
    Plane img_gaussian1(h / 2, w / 2), img_gaussian2(h / 4, w / 4);
    Plane img_blended1(h / 2, w / 2), img_blended2(h / 4, w / 4);
    if (allocated({&img_gaussian1, &img_gaussian2, &img_blended1, &img_blended2}) != BLEND_IMG_PYR_OK)
        return BLEND_IMG_PYR_ERR_MEMORY;
    HalideBufferWrapper img_halide_buf, ref_gaussian2_halide_buf, img_gaussian1_halide_buf,
        img_gaussian2_halide_buf, img_blended2_halide_buf;
    img_halide_buf.initialize(img);
    ref_gaussian2_halide_buf.initialize(ref_gaussian2);
    img_gaussian1_halide_buf.initialize(img_gaussian1);
    img_gaussian2_halide_buf.initialize(img_gaussian2);
    img_blended2_halide_buf.initialize(img_blended2);

    Steps s;
    // The order follows the data: level 2 is scaled from level 1, the mask levels must exist
    // before the lowest blend, and that blend supplies the coarse input of the first up-blend.
    s.then([&] {
         CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Downsample Luma Image\n");
         return scale_down(img_halide_buf, img_gaussian1_halide_buf);
     })
        .then([&] { return scale_down(img_gaussian1_halide_buf, img_gaussian2_halide_buf); })
        .then([&] {
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Downsample Mask\n");
            return scale_down(mask_halide_buf, mask_gaussian1_halide_buf);
        })
        .then([&] { return scale_down(mask_gaussian1_halide_buf, mask_gaussian2_halide_buf); })
        .then([&] {
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Blend Lowest level Luma\n");
            // The coarsest level mixes the Gaussian planes themselves, reference first and current
            // frame second, with no Laplacian involved. Swapping the two would invert the meaning
            // of the mask.
            return from_pipeline(blend_frames_ypx128(ref_gaussian2_halide_buf, img_gaussian2_halide_buf,
                                                     mask_gaussian2_halide_buf, img_blended2_halide_buf));
        })
        .then([&] {
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Upsample and blend Luma\n");
            const uint64_t cycles_start = kelm_get_core_pcycles();
            // Level 1 is rebuilt from the level 2 blend, and its result img_blended1 is the coarse
            // input of the level 0 call below. That is why the second call is skipped when the
            // first fails.
            int res = from_up_blend(laplacian_blend(img_gaussian1, img_gaussian2, mask_gaussian1, ref_laplacian1,
                                                    img_blended2, img_blended1, false));
            if (res == BLEND_IMG_PYR_OK)
                res = from_up_blend(
                    laplacian_blend(img, img_gaussian1, mask, ref_laplacian0, img_blended1, final_frame, false));
            const uint64_t cycles_end = kelm_get_core_pcycles();
            CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "Blend cycles Luma: %lld\n",
                            static_cast<long long>(cycles_end - cycles_start));
            return res;
        })
        .then([&] {
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Blend Luma done\n");
            return BLEND_IMG_PYR_OK;
        });
    return s.result;
}

int blend_chroma(refFrameParams& r, Plane& img_chroma, Plane& mask, Plane& mask_gaussian1,
                 HalideBufferWrapper& mask_gaussian2_halide_buf, Plane& final_frame_chroma) {
    // Turns the interleaved size into the U-over-V size: 540 rows of 1920 bytes become 1080 rows
    // of 960, with U in rows 0 to 539 and V in rows 540 to 1079.
    const int hs = img_chroma.rows() * 2, ws = img_chroma.cols() / 2;
    Plane16 ref_laplacian_chroma0 = r.laplacian_pyr_chroma_deinterleaved[0];
    Plane16 ref_laplacian_chroma1 = r.laplacian_pyr_chroma_deinterleaved[1];
    Plane ref_gaussian_chroma2 = r.gaussian_pyr_chroma_deinterleaved[2];
    Plane img_chroma_deinterleaved(hs, ws), img_blended_chroma0(hs, ws);
    Plane img_gaussian_chroma1(hs / 2, ws / 2), img_blended_chroma1(hs / 2, ws / 2);
    Plane img_gaussian_chroma2(hs / 4, ws / 4), img_blended_chroma2(hs / 4, ws / 4);
    if (allocated({&img_chroma_deinterleaved, &img_blended_chroma0, &img_gaussian_chroma1, &img_blended_chroma1,
                   &img_gaussian_chroma2, &img_blended_chroma2}) != BLEND_IMG_PYR_OK)
        return BLEND_IMG_PYR_ERR_MEMORY;

    Halves deinterleaved, ref_lap0, ref_lap1, ref_g2, g1, g2, blended0, blended1, blended2;
    deinterleaved.initialize(img_chroma_deinterleaved);
    ref_lap0.initialize(ref_laplacian_chroma0);
    ref_lap1.initialize(ref_laplacian_chroma1);
    ref_g2.initialize(ref_gaussian_chroma2);
    g1.initialize(img_gaussian_chroma1);
    g2.initialize(img_gaussian_chroma2);
    blended0.initialize(img_blended_chroma0);
    blended1.initialize(img_blended_chroma1);
    blended2.initialize(img_blended_chroma2);
    Plane img_chroma_deinterleaved_u = plane_view<unsigned char>(deinterleaved.u);
    Plane img_chroma_deinterleaved_v = plane_view<unsigned char>(deinterleaved.v);

    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Deinterleave Chroma\n");
    // The split writes through the two views into img_chroma_deinterleaved, the same storage the
    // deinterleaved descriptors describe, so it must come before the scale-downs that read them.
    unpack_UV_plane(img_chroma, img_chroma_deinterleaved_u, img_chroma_deinterleaved_v);
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Downsample and blend Chroma lowest\n");

    // One half: its two scale-downs and its lowest-level blend.
    auto lowest = [&](auto& d, auto& c1, auto& c2, auto& rg2, auto& b2) {
        // The halves are scaled separately so that the 5x5 filter does not mix U rows with V rows
        // at the seam between them.
        Steps s;
        s.then([&] { return scale_down(d, c1); })
            .then([&] { return scale_down(c1, c2); })
            .then([&] {
                // The mask level passed here is the luma one, twice the size of the chroma half in
                // each direction: 270 x 480 against 135 x 240 for a 1080 x 1920 frame.
                return from_pipeline(blend_frames_chroma_ypx128(rg2, c2, mask_gaussian2_halide_buf, b2));
            });
        return s.result;
    };
    // The up-blend of one half: level 1, then level 0.
    auto up_blend = [&](Plane& d, auto& c1, auto& c2, auto& rl1, auto& rl0, auto& b0, auto& b1, auto& b2) {
        Plane gaussian1 = plane_view<unsigned char>(c1), gaussian2 = plane_view<unsigned char>(c2);
        Plane16 lap1 = plane_view<short>(rl1), lap0 = plane_view<short>(rl0);
        Plane out0 = plane_view<unsigned char>(b0), out1 = plane_view<unsigned char>(b1);
        Plane out2 = plane_view<unsigned char>(b2);
        // The final true selects the chroma mask rule. For a 1080 x 1920 frame gaussian2 has 135
        // rows, so the up-blend needs at least 4 x 135 - 1 = 539 mask rows, and mask_gaussian1 has
        // 540.
        const int res = from_up_blend(laplacian_blend(gaussian1, gaussian2, mask_gaussian1, lap1, out2, out1, true));
        if (res != BLEND_IMG_PYR_OK) return res;
        return from_up_blend(laplacian_blend(d, gaussian1, mask, lap0, out1, out0, true));
    };

    Steps s;
    // Both halves finish their scale-downs and lowest blends before either is up-blended, since
    // up_blend reads the c1, c2 and b2 planes filled here.
    s.then([&] { return lowest(deinterleaved.u, g1.u, g2.u, ref_g2.u, blended2.u); })
        .then([&] { return lowest(deinterleaved.v, g1.v, g2.v, ref_g2.v, blended2.v); })
        .then([&] {
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Upsample and blend Chroma\n");
            const uint64_t cycles_start = kelm_get_core_pcycles();
            int res = up_blend(img_chroma_deinterleaved_u, g1.u, g2.u, ref_lap1.u, ref_lap0.u, blended0.u,
                               blended1.u, blended2.u);
            if (res == BLEND_IMG_PYR_OK)
                res = up_blend(img_chroma_deinterleaved_v, g1.v, g2.v, ref_lap1.v, ref_lap0.v, blended0.v,
                               blended1.v, blended2.v);
            const uint64_t cycles_end = kelm_get_core_pcycles();
            CORVANTA_LOG_RT(CORVANTA_LOG_MEDIUM, "Blend cycles Chroma: %lld\n",
                            static_cast<long long>(cycles_end - cycles_start));
            return res;
        })
        .then([&] {
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Interleave Chroma\n");
            // final_frame_chroma is written only at this point, after both halves have succeeded.
            // An earlier chroma failure leaves it untouched, although the luma output is already
            // complete by then.
            Plane u = plane_view<unsigned char>(blended0.u), v = plane_view<unsigned char>(blended0.v);
            // A refused unit makes the merge write the same bytes in scalar code.
            pack_UV_plane_YPX<unsigned char>(u, v, final_frame_chroma);
            CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "Blend Chroma done\n");
            return BLEND_IMG_PYR_OK;
        });
    return s.result;
}

}  // namespace

int blend_img_pyr_halide(refFrameParams& ref_frame_params, Plane& img, Plane& img_chroma, Plane& mask,
                         f_blend_params& /*params*/, Plane& final_frame, Plane& final_frame_chroma) {
    // A refusal here comes before any allocation or write, so both output planes keep their
    // contents.
    if (!planes_fit(ref_frame_params, img, img_chroma, mask, final_frame, final_frame_chroma))
        return BLEND_IMG_PYR_ERR_PLANES;
    const int h = img.rows(), w = img.cols();
    // The mask levels are sized from img (equal to mask's size, checked).
    Plane mask_gaussian1(h / 2, w / 2), mask_gaussian2(h / 4, w / 4);
    if (allocated({&mask_gaussian1, &mask_gaussian2}) != BLEND_IMG_PYR_OK) return BLEND_IMG_PYR_ERR_MEMORY;
    HalideBufferWrapper mask_halide_buf, mask_gaussian1_halide_buf, mask_gaussian2_halide_buf;
    mask_halide_buf.initialize(mask);
    mask_gaussian1_halide_buf.initialize(mask_gaussian1);
    mask_gaussian2_halide_buf.initialize(mask_gaussian2);

    Steps s;
    // Luma has to go first: it computes the two mask levels that the chroma step reads, and a luma
    // failure skips chroma altogether.
    s.then([&] {
         return blend_luma(ref_frame_params, img, mask, mask_gaussian1, mask_halide_buf,
                           mask_gaussian1_halide_buf, mask_gaussian2_halide_buf, final_frame);
     }).then([&] {
        return blend_chroma(ref_frame_params, img_chroma, mask, mask_gaussian1, mask_gaussian2_halide_buf,
                            final_frame_chroma);
    });
    return s.result;
}

int blend_img_pyr(refFrameParams& ref_frame_params, Plane& img, Plane& img_chroma, bool /*subsampled*/,
                  Plane& mask, f_blend_params& params, Plane& final_frame, Plane& final_frame_chroma) {
    CORVANTA_LOG_RT(CORVANTA_LOG_LOW, "%s\n", "blend_img_pyr");
    const int result =
        blend_img_pyr_halide(ref_frame_params, img, img_chroma, mask, params, final_frame, final_frame_chroma);
    // The dumps do not depend on result, so after a failure they may show partly written planes.
    DUMP_FRAME(final_frame, "FINAL_FRAME", "y");
    DUMP_FRAME(final_frame_chroma, "FINAL_FRAME", "uv");
    return result;
}
