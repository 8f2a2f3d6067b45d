// Lucas-Kanade tracking: pyramid completion, the two-worker split with its
// failure handling, in-place and compacted point planes, the feature grid
// and the forward-backward motion vectors on synthetic frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LK_OF.h"
#include "features_motion_vectors.h"
#include "geometry_utils.h"
#include "kelm_test.h"
#include "random_plane.h"
#include "ref_frame_params.h"
#include "tebrix_LK_OF.h"

namespace {

using Pyramid = std::vector<ArrayWrapper<unsigned char>>;
using Points = ArrayWrapper<_Point2D<float>>;

// A smooth texture sampled at continuous positions (value noise: random
// grey levels on a lattice, blended with smoothstep weights), so a
// translated copy is exact to sub-pixel shifts.
double lattice(long long ix, long long iy) {
    uint32_t h = static_cast<uint32_t>(ix * 73856093LL) ^ static_cast<uint32_t>(iy * 19349663LL);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 30.0 + static_cast<double>(h % 196u);
}

unsigned char texture_at(double x, double y) {
    const double spacing = 14.0;
    const double gx = (x + 1000.0) / spacing, gy = (y + 1000.0) / spacing;
    const double fx = std::floor(gx), fy = std::floor(gy);
    const long long ix = static_cast<long long>(fx), iy = static_cast<long long>(fy);
    const double tx = gx - fx, ty = gy - fy;
    const double wx = tx * tx * (3.0 - 2.0 * tx), wy = ty * ty * (3.0 - 2.0 * ty);
    const double top = lattice(ix, iy) * (1.0 - wx) + lattice(ix + 1, iy) * wx;
    const double bottom = lattice(ix, iy + 1) * (1.0 - wx) + lattice(ix + 1, iy + 1) * wx;
    const double v = top * (1.0 - wy) + bottom * wy;
    return static_cast<unsigned char>(std::lround(v));
}

// rows x cols frame of the texture moved by (dx, dy): pixel (x, y) shows
// the reference's point (x - dx, y - dy).
ArrayWrapper<unsigned char> textured_frame(int rows, int cols, double dx, double dy) {
    ArrayWrapper<unsigned char> f(rows, cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) f.at(y, x) = texture_at(x - dx, y - dy);
    return f;
}

ArrayWrapper<unsigned char> flat_frame(int rows, int cols, unsigned char value) {
    ArrayWrapper<unsigned char> f(rows, cols);
    f.fill(value, true, true);
    return f;
}

// The driver's reference setup: cropped pyramid, descriptors, feature grid.
void set_reference(refFrameParams& R, ArrayWrapper<unsigned char> frame,
                   tebrix_stabilization_params& P) {
    R.num_pyr_levels_OF = P.num_pyr_levels_OF;
    R.LK_frame_cropped = crop_frame(frame, P.num_pyr_levels_OF);
    R.tebrix_pyramid.reset(new tbxPyramidLevel_v2[static_cast<size_t>(P.num_pyr_levels_OF)]);
    get_LK_pyramid(R.LK_frame_cropped, R.LK_ref_frame_pyr, R.tebrix_pyramid.get(), P.num_pyr_levels_OF);
    get_OF_features(R.tebrix_pyramid[static_cast<size_t>(P.ofe_scale)], P, R.featureXY, R.featureXY_ind,
                    R.featureXY_ransac, R.featureXY_ransac_mask, R.featureXY_len);
}

TEST(LKPyramid, CompletesFullHdToSixPaddedLevels) {
    ArrayWrapper<unsigned char> base = textured_frame(1080, 1920, 0.0, 0.0);
    Pyramid pyr{base};
    get_LK_pyr(pyr, 0, 6);
    ASSERT_EQ(pyr.size(), 6u);
    const int expect[6][2] = {{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}};
    for (int l = 0; l < 6; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(pyr[l].cols(), expect[l][0]);
        EXPECT_EQ(pyr[l].rows(), expect[l][1]);
    }
    for (int l = 1; l < 6; ++l) {
        const ArrayWrapper<unsigned char>& lv = pyr[l];
        SCOPED_TRACE(l);
        // A zero row above and below, a zero column on the right.
        for (int x = 0; x <= lv.cols(); ++x) {
            EXPECT_EQ(lv.array()[x - lv.stride()], 0);
            EXPECT_EQ(lv.array(lv.rows())[x], 0);
        }
        for (int y = 0; y < lv.rows(); ++y) EXPECT_EQ(lv.at(y, lv.cols()), 0);
        // Each level is the half-size image of the one before: a smooth
        // texture keeps its mean brightness.
        long long sum = 0;
        for (int y = 0; y < lv.rows(); ++y)
            for (int x = 0; x < lv.cols(); ++x) sum += lv.at(y, x);
        EXPECT_NEAR(static_cast<double>(sum) / (lv.rows() * lv.cols()), 128.0, 12.0);
    }
    // A complete pyramid is left alone by the tracker's completion step.
    const unsigned char* top = pyr[5].array();
    std::vector<unsigned char> before(top, top + pyr[5].cols());
    std::memset(pyr[5].array(), 7, static_cast<size_t>(pyr[5].cols()));
    Pyramid other = pyr;
    Points none(1, 0, 0);
    ArrayWrapper<int> no_status(1, 0, 0);
    LK_OF(pyr, other, 6, 2, none, 9, 3, none, no_status);
    EXPECT_EQ(pyr.size(), 6u);
    EXPECT_EQ(pyr[5].array(), top);
    EXPECT_EQ(pyr[5].at(0, 0), 7);
}

TEST(LKPyramid, RefusesMissingBaseLevel) {
    Pyramid empty;
    get_LK_pyr(empty, 0, 4);
    EXPECT_TRUE(empty.empty());
    Pyramid one{textured_frame(64, 64, 0, 0)};
    get_LK_pyr(one, 3, 4);  // no level 3 to build from
    EXPECT_EQ(one.size(), 1u);
}

// Points on a grid of the level, 1 x n.
Points grid_points(int n, int cols, int rows) {
    Points p(1, n, n);
    for (int i = 0; i < n; ++i)
        p.at(i) = _Point2D<float>{static_cast<float>(12 + (i * 7) % (cols - 24)),
                                  static_cast<float>(12 + (i * 13) % (rows - 24))};
    return p;
}

struct TrackingScene {
    Pyramid ref, cur;
    TrackingScene(double dx, double dy) {
        ref = {textured_frame(256, 320, 0, 0)};
        cur = {textured_frame(256, 320, dx, dy)};
        get_LK_pyr(ref, 0, 4);
        get_LK_pyr(cur, 0, 4);
    }
};

struct ThreadFailCase {
    int fail_next;     // thread starts refused
    int points;
    int first_lost;    // points [first_lost, last_lost) read as lost
    int last_lost;
};

class LKThreadFailure : public ::testing::TestWithParam<ThreadFailCase> {};

TEST_P(LKThreadFailure, FailedHalfDropsItsPoints) {
    const ThreadFailCase c = GetParam();
    TrackingScene scene(1.5, -1.0);
    Points src = grid_points(c.points, 320 >> 1, 256 >> 1);
    Points dst(1, c.points, c.points);
    ArrayWrapper<int> status(1, c.points, c.points);
    for (int i = 0; i < c.points; ++i) status.at(i) = 1;  // stale "tracked" values
    kelm_test_thread_reset();
    kelm_test_thread_fail_next(c.fail_next);
    LK_OF(scene.ref, scene.cur, 4, 1, src, 9, 10, dst, status);
    kelm_test_thread_fail_next(0);
    EXPECT_EQ(kelm_test_threads_created(), 2 - c.fail_next);
    for (int i = 0; i < c.points; ++i) {
        SCOPED_TRACE(i);
        if (i >= c.first_lost && i < c.last_lost) {
            EXPECT_EQ(status.at(i), 0);
        } else {
            ASSERT_EQ(status.at(i), 1);
            EXPECT_NEAR(dst.at(i).x - src.at(i).x, 0.75f, 0.35f);
            EXPECT_NEAR(dst.at(i).y - src.at(i).y, -0.5f, 0.35f);
        }
    }
}

// With 401 points the first worker takes points 0 to 200, the second 201
// to 400; with 1 point the second worker has none.
INSTANTIATE_TEST_SUITE_P(Cases, LKThreadFailure,
                         ::testing::Values(ThreadFailCase{0, 401, 0, 0}, ThreadFailCase{1, 401, 0, 201},
                                           ThreadFailCase{2, 401, 0, 401}, ThreadFailCase{1, 1, 0, 1},
                                           ThreadFailCase{0, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<ThreadFailCase>& i) {
                             return "Refused" + std::to_string(i.param.fail_next) + "_Points" +
                                    std::to_string(i.param.points);
                         });

TEST(LKTracking, EmptyPointListDoesNothing) {
    TrackingScene scene(1.0, 1.0);
    Points none(1, 0, 0);
    ArrayWrapper<int> status(1, 0, 0);
    LK_OF(scene.ref, scene.cur, 4, 1, none, 9, 3, none, status);
    Points empty;
    ArrayWrapper<int> empty_status;
    LK_OF(scene.ref, scene.cur, 4, 1, empty, 9, 3, empty, empty_status);

    Points src = grid_points(8, 160, 128), f, b;
    ArrayWrapper<int> fs, bs;
    run_LK_OF_forward_backward(scene.ref, scene.cur, 1, 4, src, 0, 9, 3, f, b, fs, bs);
    ASSERT_EQ(fs.cols(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fs.at(i), 0);
}

TEST(LKTracking, InconsistentLevelsTrackNothing) {
    TrackingScene scene(1.0, 1.0);
    Pyramid small{textured_frame(128, 160, 0, 0)};
    get_LK_pyr(small, 0, 4);
    Points src = grid_points(10, 80, 64), dst(1, 10, 10);
    ArrayWrapper<int> status(1, 10, 10);
    for (int i = 0; i < 10; ++i) status.at(i) = 1;
    LK_OF(scene.ref, small, 4, 1, src, 9, 3, dst, status);  // level sizes differ
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status.at(i), 0);
    for (int i = 0; i < 10; ++i) status.at(i) = 1;
    LK_OF(scene.ref, scene.cur, 4, 4, src, 9, 3, dst, status);  // start level beyond the pyramid
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status.at(i), 0);
    ArrayWrapper<int> short_status(1, 5, 5);
    LK_OF(scene.ref, scene.cur, 4, 1, src, 9, 3, dst, short_status);  // outputs too small: refused
}

// Points held in a strided plane are compacted for the tracker and the
// results copied back row by row: the same bytes as a contiguous run, and
// nothing written into the row padding.
TEST(LKTracking, StridedPlanesMatchContiguousRun) {
    TrackingScene scene(-2.25, 0.5);
    auto rng = corvanta_test::make_rng(6061);
    for (int trial = 0; trial < 4; ++trial) {
        corvanta_test::PlaneShape shape;
        shape.rows = corvanta_test::uniform_int(rng, 2, 5);
        shape.cols = corvanta_test::uniform_int(rng, 3, 100);
        shape.stride = shape.cols + corvanta_test::uniform_int(rng, 1, 40);
        shape.offset = 0;
        SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << " stride " << shape.stride);
        const int n = shape.rows * shape.cols;
        Points flat = grid_points(n, 160, 128);
        corvanta_test::GuardedPlane<_Point2D<float>> in(shape), out(shape);
        corvanta_test::GuardedPlane<int> st(shape);
        for (int i = 0; i < n; ++i) in.at(i / shape.cols, i % shape.cols) = flat.at(i);
        Points in_w(shape.rows, shape.cols, shape.stride, in.data());
        Points out_w(shape.rows, shape.cols, shape.stride, out.data());
        ArrayWrapper<int> st_w(shape.rows, shape.cols, shape.stride, st.data());
        LK_OF(scene.ref, scene.cur, 4, 1, in_w, 9, 5, out_w, st_w);

        Points ref_out(1, n, n);
        ArrayWrapper<int> ref_st(1, n, n);
        LK_OF(scene.ref, scene.cur, 4, 1, flat, 9, 5, ref_out, ref_st);
        for (int i = 0; i < n; ++i) {
            const int r = i / shape.cols, c = i % shape.cols;
            ASSERT_EQ(std::memcmp(&out.at(r, c), &ref_out.at(i), sizeof(_Point2D<float>)), 0) << i;
            ASSERT_EQ(st.at(r, c), ref_st.at(i)) << i;
        }
        EXPECT_TRUE(out.outside_intact());
        EXPECT_TRUE(st.outside_intact());
        EXPECT_TRUE(in.outside_intact());
    }
}

// Grid level with controlled texture: a bright dot on black gives a ring
// of 8 textured pixels (Sobel response 255 > 20) and none at its centre.
TEST(FeatureGrid, CountThresholdIsStrictAndEdgeRowsStayEmpty) {
    const int cols_g = 8, rows_g = 5;
    ArrayWrapper<unsigned char> level(rows_g * 8, cols_g * 8);
    level.fill(0, true, true);
    // Cell (c, r) gets `dots` dots at local (1,1), (4,1), (1,4), (4,4).
    const auto put = [&](int c, int r, int dots) {
        const int local[4][2] = {{1, 1}, {4, 1}, {1, 4}, {4, 4}};
        for (int d = 0; d < dots; ++d) level.at(r * 8 + local[d][1], c * 8 + local[d][0]) = 255;
    };
    put(2, 1, 4);  // 32 textured pixels
    put(5, 2, 3);  // 24
    put(0, 3, 4);  // 32, first column may hold features
    put(3, 0, 4);  // first row of cells: never
    put(6, 4, 4);  // last row of cells: never
    tbxPyramidLevel_v2 d{level.array(), static_cast<uint32_t>(level.cols()), static_cast<uint32_t>(level.rows()),
                         static_cast<uint32_t>(level.stride())};
    for (int thresh : {31, 32, 23}) {
        SCOPED_TRACE(thresh);
        tebrix_stabilization_params P;
        P.feature_thresh = thresh;
        Points xy;
        ArrayWrapper<unsigned int> ind;
        std::vector<_Point2D<float>> ransac;
        std::vector<bool> mask;
        int count = -1;
        get_OF_features(d, P, xy, ind, ransac, mask, count);
        std::vector<unsigned int> expect;
        if (thresh < 32) expect.push_back(2 + 1 * cols_g);
        if (thresh < 24) expect.push_back(5 + 2 * cols_g);
        if (thresh < 32) expect.push_back(0 + 3 * cols_g);
        ASSERT_EQ(count, static_cast<int>(expect.size()));
        ASSERT_EQ(mask.size(), static_cast<size_t>(cols_g * rows_g));
        ASSERT_EQ(xy.cols(), cols_g * rows_g);
        for (int i = 0; i < count; ++i) {
            const unsigned int k = expect[static_cast<size_t>(i)];
            EXPECT_EQ(ind.at(i), k);
            EXPECT_EQ(xy.at(i).x, 4.0f + 8.0f * static_cast<float>(k % cols_g));
            EXPECT_EQ(xy.at(i).y, 4.0f + 8.0f * static_cast<float>(k / cols_g));
        }
        int true_count = 0;
        for (size_t k = 0; k < mask.size(); ++k) {
            true_count += mask[k] ? 1 : 0;
            EXPECT_EQ(ransac[k].x, 16.0f + 32.0f * static_cast<float>(k % cols_g));
            EXPECT_EQ(ransac[k].y, 16.0f + 32.0f * static_cast<float>(k / cols_g));
        }
        EXPECT_EQ(true_count, count);
    }
}

struct ShiftCase {
    double dx, dy;  // full-resolution shift of the current frame
};

class MotionVectors : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(MotionVectors, TranslatedTextureGivesTheShift) {
    const ShiftCase c = GetParam();
    tebrix_stabilization_params P;
    refFrameParams R;
    set_reference(R, textured_frame(480, 640, 0, 0), P);
    ASSERT_GT(R.featureXY_len, 100);
    ArrayWrapper<unsigned char> cur = textured_frame(480, 640, c.dx, c.dy);
    featureXYSrcDst mv = run_LK_OF(R, cur, P);

    ASSERT_EQ(mv.src.size(), R.featureXY_ransac.size());
    ASSERT_EQ(mv.dst.size(), mv.src.size());
    ASSERT_EQ(mv.msk.size(), mv.src.size());
    EXPECT_GT(mv.feature_len, static_cast<uint32_t>(R.featureXY_len * 3 / 4));
    const size_t cols_g = 640 / 32;
    uint32_t kept = 0, interior = 0, close = 0;
    double sum_x = 0.0, sum_y = 0.0;  // errors of the interior vectors
    for (size_t k = 0; k < mv.msk.size(); ++k) {
        if (!mv.msk[k]) {
            EXPECT_EQ(mv.dst[k].x, mv.src[k].x);
            EXPECT_EQ(mv.dst[k].y, mv.src[k].y);
            continue;
        }
        ++kept;
        EXPECT_TRUE(R.featureXY_ransac_mask[k]);
        // Cells of the first and last column have windows that reach past
        // the frame's edge, where the two frames show different content.
        const size_t col = k % cols_g;
        if (col == 0 || col + 1 == cols_g) continue;
        ++interior;
        const double ex = mv.dst[k].x - mv.src[k].x - c.dx, ey = mv.dst[k].y - mv.src[k].y - c.dy;
        sum_x += ex;
        sum_y += ey;
        if (std::fabs(ex) <= 0.3 && std::fabs(ey) <= 0.3) ++close;
        EXPECT_LE(std::fabs(ex), 1.0) << k;
        EXPECT_LE(std::fabs(ey), 1.0) << k;
    }
    EXPECT_EQ(kept, mv.feature_len);
    EXPECT_GT(interior, kept * 3 / 4);
    // The shift is found within 0.3 px: on average to 0.1 px, and each
    // vector within 0.3 px for all but a few of them.
    ASSERT_GT(interior, 0u);
    EXPECT_LE(std::fabs(sum_x / interior), 0.1);
    EXPECT_LE(std::fabs(sum_y / interior), 0.1);
    EXPECT_GE(close, interior * 97 / 100);
    EXPECT_NEAR(mv.avg_vec_len, std::hypot(c.dx, c.dy), 0.3);
    EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX_NO_MOTION_VECTORS), 0);
    EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX), 0);
    EXPECT_FLOAT_EQ(R.fallback.confident_mvs_ratio,
                    static_cast<float>(kept) / static_cast<float>(mv.msk.size()));
    EXPECT_FLOAT_EQ(R.fallback.ave_vec_size, mv.avg_vec_len);
}

INSTANTIATE_TEST_SUITE_P(Shifts, MotionVectors,
                         ::testing::Values(ShiftCase{0.0, 0.0}, ShiftCase{5.4, -3.7}, ShiftCase{-2.25, 1.6},
                                           ShiftCase{11.0, 7.5}),
                         [](const ::testing::TestParamInfo<ShiftCase>& i) {
                             // "Dx5p4_Dym3p7": the shift with '.' as p and '-' as m.
                             auto part = [](double v) {
                                 char buf[32];
                                 std::snprintf(buf, sizeof buf, "%g", v);
                                 std::string s(buf);
                                 for (char& ch : s) ch = ch == '.' ? 'p' : (ch == '-' ? 'm' : ch);
                                 return s;
                             };
                             return "Dx" + part(i.param.dx) + "_Dy" + part(i.param.dy);
                         });

TEST(MotionVectorsFlat, FlatReferenceHasNoFeaturesAndRaisesFlags) {
    tebrix_stabilization_params P;
    refFrameParams R;
    set_reference(R, flat_frame(480, 640, 90), P);
    EXPECT_EQ(R.featureXY_len, 0);
    ArrayWrapper<unsigned char> cur = textured_frame(480, 640, 1, 1);
    R.fallback.confident_mvs_ratio = 0.5f;  // the previous frame's statistics stay
    featureXYSrcDst mv = run_LK_OF(R, cur, P);
    EXPECT_TRUE(mv.src.empty());
    EXPECT_TRUE(mv.dst.empty());
    EXPECT_TRUE(mv.msk.empty());
    EXPECT_EQ(mv.feature_len, 0u);
    EXPECT_EQ(mv.avg_vec_len, 0.0f);
    EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX_NO_MOTION_VECTORS), 1);
    EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX), 1);
    EXPECT_EQ(R.fallback.confident_mvs_ratio, 0.5f);
}

TEST(MotionVectorsFlat, FlatCurrentFrameKeepsTooFewVectors) {
    tebrix_stabilization_params P;
    refFrameParams R;
    set_reference(R, textured_frame(480, 640, 0, 0), P);
    ASSERT_GT(R.featureXY_len, 10);
    ArrayWrapper<unsigned char> cur = flat_frame(480, 640, 90);
    featureXYSrcDst mv = run_LK_OF(R, cur, P);
    EXPECT_EQ(mv.msk.size(), R.featureXY_ransac.size());
    EXPECT_LE(mv.feature_len, 10u);
    EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX_NO_MOTION_VECTORS), 1);
    EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX), 1);
}

// Both tracking workers failing drop every vector: the statuses were
// cleared before tracking, so nothing stale passes the keep rule.
TEST(MotionVectorsFlat, WorkerFailureDropsVectors) {
    tebrix_stabilization_params P;
    refFrameParams R;
    set_reference(R, textured_frame(480, 640, 0, 0), P);
    ArrayWrapper<unsigned char> cur = textured_frame(480, 640, 2, 2);
    kelm_test_thread_fail_next(1);  // forward run: first half lost
    featureXYSrcDst mv = run_LK_OF(R, cur, P);
    kelm_test_thread_fail_next(0);
    const int h = (R.featureXY_len + 1) / 2;
    for (int i = 0; i < R.featureXY_len; ++i) {
        const unsigned int k = R.featureXY_ind.at(i);
        if (i < h) {
            EXPECT_FALSE(mv.msk[k]) << i;
        }
    }
    EXPECT_GT(mv.feature_len, 0u);
    EXPECT_LE(mv.feature_len, static_cast<uint32_t>(R.featureXY_len - h));
}

// ---- the keep rule ---------------------------------------------------------

struct KeepCase {
    const char* name;
    _Point2D<float> p, f, b;  // full-resolution reference, forward, backward
    int f_status, b_status;
    float tolerance;
    bool kept;
};

class KeepRule : public ::testing::TestWithParam<KeepCase> {};

// On a 640 x 448 cropped frame.
TEST_P(KeepRule, BoundsToleranceAndStatus) {
    const KeepCase c = GetParam();
    EXPECT_EQ(keep_motion_vector(c.p, c.f, c.b, c.f_status, c.b_status, c.tolerance, 640.0f, 448.0f),
              c.kept);
}

const float kNaN = std::nanf("");
// 64 - 61.999996 = 2.0000038: the smallest float step beyond 2 pixels.
const float kJustBeyond = std::nextafter(62.0f, 0.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepRule,
    ::testing::Values(
        KeepCase{"Still", {64, 64}, {64, 64}, {64, 64}, 1, 1, 2.0f, true},
        KeepCase{"RoundTripExactlyTolerance", {64, 64}, {70, 60}, {62, 66}, 1, 1, 2.0f, true},
        KeepCase{"RoundTripOneStepBeyondX", {64, 64}, {70, 60}, {kJustBeyond, 64}, 1, 1, 2.0f, false},
        KeepCase{"RoundTripOneStepBeyondY", {64, 64}, {70, 60}, {64, kJustBeyond}, 1, 1, 2.0f, false},
        KeepCase{"ToleranceTruncated", {64, 64}, {70, 60}, {61.5f, 64}, 1, 1, 2.9f, false},
        KeepCase{"ToleranceTruncatedKeepsWhole", {64, 64}, {70, 60}, {62, 64}, 1, 1, 2.9f, true},
        KeepCase{"ForwardAtWidthAndHeight", {639, 447}, {640, 448}, {640, 448}, 1, 1, 2.0f, true},
        KeepCase{"ForwardPastWidth", {639, 100}, {std::nextafter(640.0f, 1e9f), 100}, {639, 100}, 1, 1,
                 2.0f, false},
        KeepCase{"BackwardPastHeight", {100, 447}, {100, 447}, {100, std::nextafter(448.0f, 1e9f)}, 1, 1,
                 2.0f, false},
        KeepCase{"NegativeCoordinatesPass", {1, 1}, {-5, -3}, {-0.5f, 0}, 1, 1, 2.0f, true},
        KeepCase{"ForwardLost", {64, 64}, {64, 64}, {64, 64}, 0, 1, 2.0f, false},
        KeepCase{"BackwardStatusNotOne", {64, 64}, {64, 64}, {64, 64}, 1, 2, 2.0f, false},
        KeepCase{"NaNForward", {64, 64}, {kNaN, 64}, {64, 64}, 1, 1, 2.0f, false},
        KeepCase{"NaNBackward", {64, 64}, {64, 64}, {64, kNaN}, 1, 1, 2.0f, false},
        KeepCase{"NaNTolerance", {64, 64}, {64, 64}, {64, 64}, 1, 1, kNaN, false}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

// The no-motion-vectors rule on real tracking: identical frames keep every
// feature of a textured reference; 11 kept vectors leave the flags alone,
// 10 raise them.
TEST(MotionVectorsCount, TenOrFewerKeptVectorsRaiseTheFlags) {
    for (int features : {11, 10}) {
        SCOPED_TRACE(features);
        tebrix_stabilization_params P;
        refFrameParams R;
        ArrayWrapper<unsigned char> frame = textured_frame(480, 640, 0, 0);
        set_reference(R, frame, P);
        ASSERT_GT(R.featureXY_len, features);
        R.featureXY_len = features;  // the first features of the grid only
        featureXYSrcDst mv = run_LK_OF(R, frame, P);
        ASSERT_EQ(mv.feature_len, static_cast<uint32_t>(features));
        EXPECT_EQ(mv.avg_vec_len, 0.0f);
        const int raised = features <= 10 ? 1 : 0;
        EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX_NO_MOTION_VECTORS), raised);
        EXPECT_EQ(R.fallback.flag(R.fallback.ERROR_INDEX), raised);
        EXPECT_EQ(R.fallback.confident_mvs_ratio,
                  static_cast<float>(features) / static_cast<float>(R.featureXY_ransac_mask.size()));
    }
}

}  // namespace
