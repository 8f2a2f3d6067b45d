// The warp's tile kernels, box finder, cubic table, fills, tile stores and
// the vector operations they use, each against a scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "bicubic_table.h"
#include "guarded_buffer.h"
#include "kelm.h"
#include "warp_oracle.h"
#include "warp_test_util.h"
#include "warp_tile_kernels.h"
#include "ypx.h"
#include "ypx_ops_warp.h"

namespace {

using namespace warp_test;
using corvanta_test::GuardedBuffer;

// Scoped hold on the vector unit in 128-byte mode. The lock result is checked with EXPECT, which
// does not stop the test, so the destructor unlocks whether or not the lock succeeded. The tests
// put it in an inner block around the kernel calls, which releases the unit before results are
// compared.
class UnitHold {
public:
    UnitHold() { EXPECT_EQ(kelm_ypx_lock(KELM_YPX_MODE_128B), 0); }
    ~UnitHold() { kelm_ypx_unlock(); }
};

// ---- cubic table ------------------------------------------------------------

TEST(CubicTable, RegeneratedFromItsFormulaEqualsTheConstantTable) {
    const warp_oracle::CubicTable t = warp_oracle::regenerate_cubic_table();
    for (int f = 0; f < 64; ++f)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(BicubicTable[f][k], t.tap[f][k]) << "phase " << f << " tap " << k;
}

TEST(CubicTable, RowsSumToMinus128MirrorAndMatchTheExamples) {
    for (int f = 0; f < 64; ++f) {
        // The taps are a negated filter with gain -128, so a pass over a flat area yields the
        // inverted sample and a second pass turns it back. Row 6, for example, gives 5 - 125 - 9 +
        // 1 = -128.
        EXPECT_EQ(BicubicTable[f][0] + BicubicTable[f][1] + BicubicTable[f][2] + BicubicTable[f][3], -128) << f;
        // Phase f read backwards is phase 64 - f. Phase 0 is left out because its mirror would be
        // row 64, one past the table; phase 32 is its own mirror.
        if (f > 0) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(BicubicTable[f][k], BicubicTable[64 - f][3 - k]) << f;
        }
        // Within each pair (taps -1, 0 and +1, +2) the signs differ or one
        // is zero: the kernels' pairwise 16-bit sums never saturate.
        EXPECT_GE(BicubicTable[f][0], 0);
        EXPECT_LE(BicubicTable[f][1], 0);
        EXPECT_LE(BicubicTable[f][2], 0);
        EXPECT_GE(BicubicTable[f][3], 0);
    }
    const int8_t row0[4] = {0, -128, 0, 0}, row6[4] = {5, -125, -9, 1}, row16[4] = {9, -111, -29, 3},
                 row32[4] = {8, -72, -72, 8};
    EXPECT_EQ(std::memcmp(BicubicTable[0], row0, 4), 0);
    EXPECT_EQ(std::memcmp(BicubicTable[6], row6, 4), 0);
    EXPECT_EQ(std::memcmp(BicubicTable[16], row16, 4), 0);
    EXPECT_EQ(std::memcmp(BicubicTable[32], row32, 4), 0);
}

TEST(CubicTable, VectorLayoutHoldsTheSameTaps) {
    // The base must sit on a 128-byte boundary, the size of one vector, and each half of the table
    // fills exactly one vector: 64 entries of 2 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(find_cubic_coeffs::tbl) % 128, 0u);
    for (int k = 0; k < 32; ++k)
        for (int e = 0; e < 2; ++e) {
            // Phases are interleaved: even entries hold phases 0 to 31, odd entries phases 32 to
            // 63. The first 128 bytes carry taps 0 and 1, the next 128 carry taps 2 and 3. Phase
            // 33 is k = 1, e = 1, so entry 3: bytes 6 and 7 hold its first two taps, bytes 134 and
            // 135 the other two.
            const int phase = k + 32 * e, entry = 2 * k + e;
            for (int half = 0; half < 2; ++half) {
                EXPECT_EQ(static_cast<int8_t>(find_cubic_coeffs::tbl[128 * half + 2 * entry]), BicubicTable[phase][2 * half]);
                EXPECT_EQ(static_cast<int8_t>(find_cubic_coeffs::tbl[128 * half + 2 * entry + 1]),
                          BicubicTable[phase][2 * half + 1]);
            }
        }
}

// ---- vector operations ------------------------------------------------------------

// Edge values mixed into the random operands.
const uint8_t kEdgeU8[] = {0, 1, 127, 128, 254, 255};
const int8_t kEdgeI8[] = {-128, -127, -1, 0, 1, 126, 127};
// The values sit on both sides of the 8-bit, signed 16-bit and unsigned 16-bit limits, so a pack
// that wraps at an intermediate width gives a different byte from one that saturates all the way.
const int32_t kEdgeI32[] = {INT32_MIN, -65536, -32769, -32768, -1, 0, 1, 254, 255, 256, 32767, 32768, 65535, INT32_MAX};

TEST(WarpVectorOps, GatherLookupAndDotProductEqualTheirLaneDefinitions) {
    std::mt19937 rng(7201);
    GuardedBuffer buf(4096);
    for (size_t i = 0; i < buf.size(); ++i) buf.data()[i] = static_cast<uint8_t>(rng());
    alignas(128) uint8_t table[128];
    for (uint8_t& b : table) b = static_cast<uint8_t>(rng());
    for (int it = 0; it < 200; ++it) {
        ypx_vi32 offs;
        for (int i = 0; i < 32; ++i) offs[i] = uniform_int(rng, 0, 4092);  // the last word ends at the guard
        // The first round pins both ends of the buffer, so the lowest and highest legal offsets
        // are covered whatever the generator draws.
        if (it == 0) {
            offs[0] = 0;
            offs[31] = 4092;
        }
        const ypx_vu32 g = ypx_gather_vu32(buf.data(), offs);
        for (int i = 0; i < 32; ++i) {
            uint32_t w;
            // Offsets are byte offsets with no alignment, so the reference word is read with
            // memcpy rather than through a cast pointer.
            std::memcpy(&w, buf.data() + offs[i], 4);
            ASSERT_EQ(g[i], w);
        }
        ypx_vu16 idx;
        // Indices use all 16 bits although the table has 64 entries. The lookup must ignore the
        // upper ten bits: index 0x0041 reads entry 1, which is bytes 2 and 3.
        for (int i = 0; i < 64; ++i) idx[i] = static_cast<uint16_t>(rng());
        const ypx_vu16 l = ypx_lut16_vu16(table, idx);
        for (int i = 0; i < 64; ++i) {
            uint16_t e;
            std::memcpy(&e, table + 2 * (idx[i] & 63), 2);
            ASSERT_EQ(l[i], e);
        }
        // Random bytes with the ends of both ranges mixed in: pairs of
        // either sign, so the saturation of each pair sum shows.
        ypx_vu8 a;
        ypx_vi8 b;
        for (int i = 0; i < 128; ++i) {
            a[i] = rng() % 2 ? kEdgeU8[rng() % std::size(kEdgeU8)] : static_cast<uint8_t>(rng());
            b[i] = rng() % 2 ? kEdgeI8[rng() % std::size(kEdgeI8)] : static_cast<int8_t>(rng());
        }
        const ypx_vi32 d = ypx_dot4_pairsat_vu8_vi8(a, b);
        for (int i = 0; i < 32; ++i) {
            // The four products are summed as two pairs. Each pair is clamped to 16 bits by
            // itself, and the two clamped values are then added in 32 bits, so the final sum may
            // exceed the 16-bit range.
            int32_t want = 0;
            for (int k = 0; k < 4; k += 2) {
                int32_t p = a[4 * i + k] * b[4 * i + k] + a[4 * i + k + 1] * b[4 * i + k + 1];
                // Two products of 255 * -128 make -65280, which becomes -32768; two of 255 * 127
                // make 64770, which becomes 32767. Clamping after the full sum instead would give
                // other results.
                p = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
                want += p;
            }
            ASSERT_EQ(d[i], want);
        }
        // About a quarter of the lanes take edge values. The rest are shifted right by 0 to 9
        // bits, so magnitudes run from about 136 up to 70000 and many land near the 0..255 limits.
        ypx_vi32 q[4];
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 32; ++i)
                q[k][i] = rng() % 4 == 0 ? kEdgeI32[rng() % std::size(kEdgeI32)]
                                         : uniform_int(rng, -70000, 70000) >> uniform_int(rng, 0, 9);
        // The pack interleaves its operands: lane i of the four inputs fills bytes 4i to 4i + 3.
        // Byte 5 is therefore lane 1 of q[1], not lane 5 of q[0].
        const ypx_vu8 packed = ypx_pack4_sat_vi32_vu8(q[0], q[1], q[2], q[3]);
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(packed[4 * i + k], std::min(255, std::max(0, q[k][i])));
    }
}

// ---- box finder -------------------------------------------------------------------

warpop_context job_for(const Mesh& m, int in_w, int in_h) {
    warpop_context c;
    // Clearing the whole struct, padding included, matters because tests below compare contexts
    // with memcmp. It also leaves the output row origin and the image pointers at zero until a
    // test sets them.
    std::memset(&c, 0, sizeof c);
    c.grid_width = m.gw;
    c.grid_height = m.gh;
    // The context borrows the mesh's points and sees them as x, y pairs of int32, so the mesh must
    // outlive the context.
    c.grid_array = reinterpret_cast<const int32_t*>(m.pts.data());
    // The pitch counts int32 values, two per point: a row of 9 points has a pitch of 18.
    c.grid_rowpitch = 2 * m.gw;
    c.input_width = in_w;
    c.input_height = in_h;
    return c;
}

TEST(BoxFinder, EqualsTheOracleOnRandomMeshesAndGroups) {
    std::mt19937 rng(7202);
    int passes = 0, fails = 0;
    for (int it = 0; it < 3000; ++it) {
        const int out_w = 16 * uniform_int(rng, 1, 24), out_h = uniform_int(rng, 1, 200);
        // Plane sizes are even and at least 4 by 4, because the finder's box has even rows and a
        // minimum of 4 columns and rows that must fit in the plane.
        const int in_w = 2 * uniform_int(rng, 2, 200), in_h = 2 * uniform_int(rng, 2, 120);
        const MeshKind kind = kAllKinds[it % 8];
        Mesh m = random_mesh(kind, out_w, out_h, in_w, in_h, rng);
        if (it % 5 == 0)  // spreads beyond the box test
            for (auto& p : m.pts) p.x = p.x * 6 - 20000;
        // A mesh of gw points has gw - 1 tiles across, so group sizes and positions are drawn from
        // tiles, capped at 8 by 2. The last group starts at gw - 1 - tw and uses the final column
        // of points.
        const int tw = uniform_int(rng, 1, std::min(8, m.gw - 1)), th = uniform_int(rng, 1, std::min(2, m.gh - 1));
        const int tx = uniform_int(rng, 0, m.gw - 1 - tw), ty = uniform_int(rng, 0, m.gh - 1 - th);
        warpop_context c = job_for(m, in_w, in_h);
        const int got = findBBoxForTileGroup_mod(c, tx, ty, tw, th);
        const warp_oracle::Box b = warp_oracle::find_box(m.grid(), tx, ty, tw, th, in_w, in_h);
        SCOPED_TRACE(testing::Message() << kind_name(kind) << " it " << it);
        // The finder returns 0 when the group passes and 1 when it does not. The box fields below
        // are compared in both cases, so a group that fails the spread test must still leave a
        // full box in the context.
        ASSERT_EQ(got, b.passes ? 0 : 1);
        (b.passes ? passes : fails)++;
        EXPECT_EQ(c.intmed_orig_x, b.orig_x);
        EXPECT_EQ(c.intmed_orig_y, b.orig_y);
        EXPECT_EQ(c.intmed_width, b.width);
        EXPECT_EQ(c.intmed_height, b.height);
        EXPECT_EQ(c.intmed_offs_x, b.offs_x);
        EXPECT_EQ(c.intmed_offs_y, b.offs_y);
        EXPECT_EQ(c.tilegroup_x, tx);
        EXPECT_EQ(c.tilegroup_y, ty);
        EXPECT_EQ(c.tilegroup_width, tw);
        EXPECT_EQ(c.tilegroup_height, th);
        // The box lies in the plane and holds at least 4 columns and rows.
        EXPECT_GE(c.intmed_orig_x, 0);
        EXPECT_GE(c.intmed_width, 4);
        EXPECT_LE(c.intmed_orig_x + c.intmed_width, in_w);
        EXPECT_GE(c.intmed_height, 4);
        EXPECT_LE(c.intmed_orig_y + c.intmed_height, in_h);
        // Origin and height must be even because chroma has half the rows: stage_box divides both
        // by 2 and would lose a row on an odd value.
        EXPECT_EQ(c.intmed_orig_y % 2, 0);
        EXPECT_EQ(c.intmed_height % 2, 0);
        // The exported finder has no spread test.
        warpop_context c2 = job_for(m, in_w, in_h);
        EXPECT_EQ(findBBoxForTileGroup(c2, tx, ty, tw, th), 0);
        EXPECT_EQ(std::memcmp(&c, &c2, sizeof c), 0);
    }
    // Both outcomes must be common among the 3000 groups; otherwise the comparison could succeed
    // while hardly touching one of the two branches.
    EXPECT_GT(passes, 1000);
    EXPECT_GT(fails, 100);
}

// A mesh of constant points with one group's spread set by hand.
Mesh flat_mesh(int gw, int gh, int32_t x, int32_t y) {
    Mesh m;
    m.gw = gw;
    m.gh = gh;
    m.pts.assign(static_cast<size_t>(gw) * gh, mesh_warp_grid_coords_t{x, y});
    return m;
}

TEST(BoxFinder, DocumentedCases) {
    // Coordinates count 64 to the pixel. For the row "500 left", maxx is -32000, so hi = 2 *
    // ((-32000 + 288) >> 7) = 2 * -248 = -496. The reference is hi + 4 = -492, while the box
    // itself is held at columns 0 to 3.
    struct Row {
        const char* name;
        int32_t minx, maxx;       // x of the first and the other points of the group
        int expect;               // findBBoxForTileGroup_mod
        int orig_x, width, offs_x;
    };
    // The group is 8 x 1 tiles of a 9 x 2 mesh over a 1000-pixel plane;
    // point (0, 0) has minx, every other point maxx.
    const Row rows[] = {
        // Shrink by 5: columns 0..640: lo -4, hi 644, reference 0: 644 > 512.
        {"shrink by 5", 0, 640 * 64, 1, 0, 644, 0},
        // hi - reference of exactly 512 passes, the next even value fails.
        // (lo = 0 from minx 96; hi = 2 * ((maxx + 288) >> 7).)
        {"spread 512", 96, 256 * 128 - 288, 0, 0, 512, 0},
        {"spread 514", 96, 257 * 128 - 288, 1, 0, 514, 0},
        // Wholly left of the plane: box [0, 4), reference hi + 4.
        // (lo -504, hi -496.)
        {"500 left", -500 * 64, -500 * 64, 0, 0, 4, -492},
        // Wholly right (lo 1196, hi 1204): box at the edge, reference lo
        // beyond the plane.
        {"right", 1200 * 64, 1200 * 64, 0, 996, 4, 1196},
        // Beyond the coordinate bound: fails even with no spread at all.
        {"far", (1 << 29) + 64, (1 << 29) + 64, 1, 0, 4, 0},
        {"far negative", INT32_MIN, INT32_MIN, 1, 0, 4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // All y are 640, which is 10 pixels and well inside the plane, so the vertical direction
        // cannot affect the result and x alone decides it.
        Mesh m = flat_mesh(9, 2, r.maxx, 640);
        m.pts[0].x = r.minx;
        warpop_context c = job_for(m, 1000, 600);
        const warp_oracle::Box b = warp_oracle::find_box(m.grid(), 0, 0, 8, 1, 1000, 600);
        EXPECT_EQ(findBBoxForTileGroup_mod(c, 0, 0, 8, 1), r.expect) << "hi " << b.hi_x << " lo " << b.lo_x;
        EXPECT_EQ(b.passes, r.expect == 0);
        // This matches names that begin with "far", so both such rows. For them just the return
        // value and the oracle's verdict are checked; the last three numbers in their table rows
        // are not used.
        if (std::string(r.name).rfind("far", 0) == 0) continue;
        EXPECT_EQ(c.intmed_orig_x, r.orig_x);
        EXPECT_EQ(c.intmed_width, r.width);
        EXPECT_EQ(c.intmed_offs_x, r.offs_x);
    }
}

TEST(BoxFinder, RefusesGroupsOutsideTheMesh) {
    Mesh m = flat_mesh(5, 3, 0, 0);
    warpop_context c = job_for(m, 100, 100);
    // A refused group must leave the context as it was. This differs from a failed spread test,
    // which returns the same 1 but still fills in the box.
    const warpop_context before = c;
    EXPECT_EQ(findBBoxForTileGroup(c, 2, 0, 3, 1), 1);   // columns 2..5 of a 5-point row
    EXPECT_EQ(findBBoxForTileGroup(c, 0, 1, 1, 2), 1);   // rows 1..3 of 3
    EXPECT_EQ(findBBoxForTileGroup(c, -1, 0, 1, 1), 1);
    EXPECT_EQ(findBBoxForTileGroup(c, 0, 0, 0, 1), 1);
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

// ---- tile kernels against the oracle ----------------------------------------------

// The group's box (found into c) copied to the end of a guarded buffer at
// a random pitch, so reads past the box fault or show; c points at it.
std::unique_ptr<GuardedBuffer> stage_box(bool chroma, GuardedPlane<uint8_t>& src, warpop_context& c,
                                         std::mt19937& rng) {
    // Chroma has half as many rows but the same number of bytes per row, since U and V alternate
    // within it. Only the row count and the row origin are halved, not the width or the x origin.
    const int box_rows = chroma ? c.intmed_height / 2 : c.intmed_height;
    // The extra pitch is a product of two draws, so it is zero at least a quarter of the time,
    // which keeps tightly packed boxes in the mix, and it reaches 210 at most.
    const int pitch = c.intmed_width + uniform_int(rng, 0, 3) * uniform_int(rng, 0, 70);
    // The last row gets no padding, so the buffer ends with the box's last byte. With 8 rows,
    // width 20 and pitch 30 that is 7 * 30 + 20 = 230 bytes.
    std::unique_ptr<GuardedBuffer> box(new GuardedBuffer(static_cast<size_t>(box_rows - 1) * pitch + c.intmed_width));
    for (int r = 0; r < box_rows; ++r)
        std::memcpy(box->data() + static_cast<size_t>(r) * pitch,
                    src.row((chroma ? c.intmed_orig_y / 2 : c.intmed_orig_y) + r) + c.intmed_orig_x,
                    static_cast<size_t>(c.intmed_width));
    // The context points into the buffer that is returned, so the caller has to keep that buffer
    // until the kernels have run.
    c.intmed_image = box->data();
    c.intmed_rowpitch = static_cast<unsigned int>(pitch);
    return box;
}

// The shape of an output plane of the group's th tile rows from tile row
// ty (random stride and offset), with c's output fields but the plane set.
PlaneShape group_output(warpop_context& c, int ty, int th, int out_w, bool chroma, std::mt19937& rng) {
    c.out_width = out_w;
    // The height is given in luma rows for both planes: 16 per tile row, even where the chroma
    // plane built below has 8.
    c.out_height = 16 * th;
    // The output plane starts at the group's own first tile row, so tile row ty is written at the
    // top of the plane and not ty tiles down.
    c.out_tile_row_origin = ty;
    return PlaneShape{(chroma ? 8 : 16) * th, out_w, out_w + uniform_int(rng, 0, 200),
                      static_cast<size_t>(uniform_int(rng, 0, 127))};
}

// When ran is false the finder turned the group down, no kernel was called and the other two flags
// mean nothing.
struct GroupRun {
    bool ran = false;
    bool same = false;
    bool outside_intact = false;
};

// Runs one kernel on one group: the box copied to the end of a guarded
// buffer (reads past the box fault or show), the output into a poisoned
// guarded plane of the group's tile rows, compared with the oracle.
GroupRun run_group(bool chroma, GuardedPlane<uint8_t>& src, const Mesh& m, int tx, int ty, int tw, int th,
                   std::mt19937& rng, int out_w) {
    GroupRun res;
    // A chroma source has one row for two luma rows, and the finder works in luma rows, so the
    // height is doubled back here.
    const int in_h = chroma ? 2 * src.rows() : src.rows();
    warpop_context c = job_for(m, src.cols(), in_h);
    if (findBBoxForTileGroup_mod(c, tx, ty, tw, th) != 0) return res;
    // The oracle derives its own box from the mesh and does not take the one in c, so a wrong box
    // from the finder shows up as a picture difference as well.
    const warp_oracle::Box b = warp_oracle::find_box(m.grid(), tx, ty, tw, th, src.cols(), in_h);
    const std::unique_ptr<GuardedBuffer> box_copy = stage_box(chroma, src, c, rng);
    GuardedBuffer& box = *box_copy;
    const PlaneShape shape = group_output(c, ty, th, out_w, chroma, rng);
    GuardedPlane<uint8_t> got(shape), want(shape);
    if (chroma) {
        c.output_img_C = got.data();
        c.out_rowpitch_C = static_cast<unsigned int>(got.stride());
    } else {
        c.output_img_Y = got.data();
        c.out_rowpitch_Y = static_cast<unsigned int>(got.stride());
    }
    {
        UnitHold hold;
        EXPECT_EQ(chroma ? processTileGroupChroma420(c) : processTileGroupLuma(c), 0);
    }
    // The row argument, 16 * ty or 8 * ty, plays the part of out_tile_row_origin: both outputs
    // begin at the group's first row and can be compared position by position.
    warp_oracle::render_group(chroma, oracle_plane(src), m.grid(), b, tx, ty, tw, th, oracle_out(want),
                              (chroma ? 8 : 16) * ty, 1 << 30);
    res.ran = true;
    res.same = same_plane(got, want);
    EXPECT_TRUE(same_plane(got, want));
    res.outside_intact = got.outside_intact() && box.slack_intact();
    return res;
}

// The parameter selects the plane: false for luma, true for chroma. The plain TEST cases below
// that share this name form a separate suite, because parameterized suites are registered under
// their instantiation prefix.
class TileKernels : public ::testing::TestWithParam<bool> {};

TEST_P(TileKernels, EqualTheOracleOnRandomMeshesEveryGroupShapeAndEdge) {
    const bool chroma = GetParam();
    std::mt19937 rng(chroma ? 7302 : 7301);
    int ran = 0, edge_groups = 0;
    for (int it = 0; it < 500; ++it) {
        const MeshKind kind = kAllKinds[it % 8];
        const int out_w = 16 * uniform_int(rng, 1, 20), out_h = uniform_int(rng, 1, 90);
        const int src_w = 2 * uniform_int(rng, chroma ? 4 : 2, 180);
        // Chroma draws 2 to 90 rows, which stand for 4 to 180 luma rows; luma draws an even count
        // from 8 to 180.
        const int src_rows = uniform_int(rng, chroma ? 2 : 4, 90) * (chroma ? 1 : 2) / (chroma ? 1 : 1);
        GuardedPlane<uint8_t> src(source_shape(chroma ? src_rows : src_rows + src_rows % 2, src_w, rng));
        src.fill_random(rng);
        const Mesh m = random_mesh(kind, out_w, out_h, src_w, chroma ? 2 * src.rows() : src.rows(), rng);
        // Every group shape, at random places and at the last column and row.
        const int tw = 1 + it % std::min(8, m.gw - 1), th = 1 + (it / 8) % std::min(2, m.gh - 1);
        // Every third round puts the group against the last column and row. With 9 points across
        // and 3 tiles, tx is 5 and the group uses points 5 to 8.
        const bool at_edge = it % 3 == 0;
        const int tx = at_edge ? m.gw - 1 - tw : uniform_int(rng, 0, m.gw - 1 - tw);
        const int ty = at_edge ? m.gh - 1 - th : uniform_int(rng, 0, m.gh - 1 - th);
        SCOPED_TRACE(testing::Message() << kind_name(kind) << " it " << it << " group " << tx << "," << ty << " " << tw
                                        << "x" << th << " src " << src_w << "x" << src.rows());
        const GroupRun r = run_group(chroma, src, m, tx, ty, tw, th, rng, out_w);
        // Groups rejected by the spread test are skipped, not failed. The counts after the loop
        // make sure enough groups, and enough at the edge, really reached a kernel.
        if (!r.ran) continue;
        ++ran;
        edge_groups += at_edge;
        ASSERT_TRUE(r.same);
        ASSERT_TRUE(r.outside_intact);
    }
    EXPECT_GT(ran, 400);
    EXPECT_GT(edge_groups, 100);
}

INSTANTIATE_TEST_SUITE_P(LumaAndChroma, TileKernels, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Chroma" : "Luma"; });

// The plain forms against the kernels on one group of any box the finder
// gives (the spread test not applied, so far and jittered meshes reach
// every clamp): the same bytes everywhere in the guarded output, and no
// read past the box.
bool plain_equals_kernel(bool chroma, GuardedPlane<uint8_t>& src, const Mesh& m, int tx, int ty, int tw, int th,
                         std::mt19937& rng, int out_w) {
    const int in_h = chroma ? 2 * src.rows() : src.rows();
    warpop_context c = job_for(m, src.cols(), in_h);
    EXPECT_EQ(findBBoxForTileGroup(c, tx, ty, tw, th), 0);
    const std::unique_ptr<GuardedBuffer> box = stage_box(chroma, src, c, rng);
    const PlaneShape shape = group_output(c, ty, th, out_w, chroma, rng);
    GuardedPlane<uint8_t> vec(shape), plain(shape);
    // The copy is made after the box and output fields are set, so both forms read the same box
    // and differ just in the plane they write. The two planes have one shape, so a single stride
    // serves both.
    warpop_context cp = c;
    if (chroma) {
        c.output_img_C = vec.data();
        cp.output_img_C = plain.data();
        c.out_rowpitch_C = cp.out_rowpitch_C = static_cast<unsigned int>(vec.stride());
    } else {
        c.output_img_Y = vec.data();
        cp.output_img_Y = plain.data();
        c.out_rowpitch_Y = cp.out_rowpitch_Y = static_cast<unsigned int>(vec.stride());
    }
    {
        UnitHold hold;
        EXPECT_EQ(chroma ? processTileGroupChroma420(c) : processTileGroupLuma(c), 0);
    }
    // The plain form is called after the hold has ended, so it runs without the vector unit being
    // locked.
    EXPECT_EQ(chroma ? processTileGroupChroma420_plain(cp) : processTileGroupLuma_plain(cp), 0);
    EXPECT_EQ(std::memcmp(vec.range().begin(), plain.range().begin(), vec.range().size()), 0);
    EXPECT_TRUE(same_plane(plain, vec));
    EXPECT_TRUE(plain.outside_intact());
    EXPECT_TRUE(box->slack_intact());
    // HasFailure covers the whole running test, not this call alone. The caller asserts on the
    // result, so the loop ends at the first group that differs.
    return !::testing::Test::HasFailure();
}

TEST_P(TileKernels, PlainFormsEqualTheKernelsByteForByte) {
    const bool chroma = GetParam();
    std::mt19937 rng(chroma ? 7312 : 7311);
    for (int it = 0; it < 300; ++it) {
        const MeshKind kind = kAllKinds[it % 8];
        const int out_w = 16 * uniform_int(rng, 1, 20), out_h = uniform_int(rng, 1, 90);
        const int src_w = 2 * uniform_int(rng, chroma ? 4 : 2, 180);
        const int src_rows = uniform_int(rng, 4, 90);
        // An odd luma height is rounded up, 7 to 8 for example. Chroma may keep an odd row count
        // because its doubled luma height is even anyway.
        GuardedPlane<uint8_t> src(source_shape(chroma ? src_rows : src_rows + src_rows % 2, src_w, rng));
        src.fill_random(rng);
        const Mesh m = random_mesh(kind, out_w, out_h, src_w, chroma ? 2 * src.rows() : src.rows(), rng);
        const int tw = 1 + it % std::min(8, m.gw - 1), th = 1 + (it / 8) % std::min(2, m.gh - 1);
        const int tx = uniform_int(rng, 0, m.gw - 1 - tw), ty = uniform_int(rng, 0, m.gh - 1 - th);
        SCOPED_TRACE(testing::Message() << kind_name(kind) << " it " << it << " group " << tx << "," << ty << " " << tw
                                        << "x" << th << " src " << src_w << "x" << src.rows());
        ASSERT_TRUE(plain_equals_kernel(chroma, src, m, tx, ty, tw, th, rng, out_w));
    }
}

TEST(TileKernels, HalfPixelShiftUsesTaps8Minus72Minus72And8) {
    std::mt19937 rng(7303);
    GuardedPlane<uint8_t> src(PlaneShape{64, 160, 160, 0});
    src.fill_random(rng);
    // A row-major 3 by 3 matrix that moves x by half a pixel and leaves y alone, which selects
    // phase 32 horizontally and phase 0 vertically.
    const double h[9] = {1, 0, 0.5, 0, 1, 0, 0, 0, 1};
    const Mesh m = mesh_from_transform(9, 3, h, 0, rng);
    warpop_context c = job_for(m, 160, 64);
    ASSERT_EQ(findBBoxForTileGroup_mod(c, 0, 0, 8, 1), 0);
    std::vector<uint8_t> box(static_cast<size_t>(c.intmed_width) * c.intmed_height);
    for (int r = 0; r < c.intmed_height; ++r)
        std::memcpy(&box[static_cast<size_t>(r) * c.intmed_width], src.row(c.intmed_orig_y + r) + c.intmed_orig_x,
                    static_cast<size_t>(c.intmed_width));
    c.intmed_image = box.data();
    c.intmed_rowpitch = static_cast<unsigned int>(c.intmed_width);
    std::vector<uint8_t> out(128 * 16);
    c.output_img_Y = out.data();
    c.out_rowpitch_Y = 128;
    c.out_width = 128;
    c.out_height = 16;
    {
        UnitHold hold;
        ASSERT_EQ(processTileGroupLuma(c), 0);
    }
    // Rows at phase 0 vertically; horizontally (8, -72, -72, 8) around
    // the sample between columns x and x + 1, negated twice.
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 126; ++x) {
            // Leaving out two pixels at each side keeps columns x - 1 to x + 2 within the 128
            // output columns and away from the clamped left edge of the source.
            const int s = 8 * src.at(y, x - 1) - 72 * src.at(y, x) - 72 * src.at(y, x + 1) + 8 * src.at(y, x + 2);
            // The bias 32704 is 255 * 128 + 64, so the result is 255 minus the filtered value,
            // rounded. In a flat area of 100, s is -12800 and t = 19904 >> 7 = 155. The clamp is
            // needed since s can range from -36720 to 4080, giving -32 to 287 before it.
            const int t = std::min(255, std::max(0, (32704 + s) >> 7));
            // Phase 0 has the single tap -128, so this pass computes exactly 255 - t and undoes
            // the inversion: t = 155 gives 12864 >> 7 = 100.
            const int want = std::min(255, std::max(0, (32704 - 128 * t) >> 7));
            ASSERT_EQ(out[y * 128 + x], want) << x << "," << y;
        }
}

TEST(TileKernels, RefuseJobsTheyCannotServe) {
    Mesh m = flat_mesh(9, 3, 0, 0);
    warpop_context c = job_for(m, 100, 100);
    std::vector<uint8_t> box(64 * 64, 1), out(128 * 32, 7);
    // The job starts out valid and each case below changes one field of a fresh copy, so a refusal
    // can be traced to that field.
    ASSERT_EQ(findBBoxForTileGroup_mod(c, 0, 0, 8, 2), 0);
    c.intmed_image = box.data();
    c.intmed_rowpitch = 64;
    c.output_img_Y = c.output_img_C = out.data();
    c.out_rowpitch_Y = c.out_rowpitch_C = 128;
    c.out_width = 128;
    c.out_height = 32;
    struct Bad {
        const char* name;
        void (*spoil)(warpop_context&);
    };
    // The base group is 8 by 2 tiles and fills the mesh. Moving it to x = 1 would need a tenth
    // point in rows of 9, and an output height of 16 cannot hold its 32 rows.
    const Bad bad[] = {
        {"no box copy", [](warpop_context& k) { k.intmed_image = nullptr; }},
        {"box of 3 columns", [](warpop_context& k) { k.intmed_width = 3; }},
        {"group off the mesh", [](warpop_context& k) { k.tilegroup_x = 1; }},
        {"nine tiles", [](warpop_context& k) { k.tilegroup_width = 9; }},
        {"rows beyond the job", [](warpop_context& k) { k.out_height = 16; }},
        {"pitch below the box", [](warpop_context& k) { k.intmed_rowpitch = 3; }},
    };
    UnitHold hold;
    for (const Bad& b : bad) {
        warpop_context k = c;
        b.spoil(k);
        EXPECT_EQ(processTileGroupLuma(k), 1) << b.name;
        EXPECT_EQ(processTileGroupChroma420(k), 1) << b.name;
    }
    // Both planes share this buffer, so one check shows that neither kernel wrote anything before
    // it refused.
    for (uint8_t v : out) ASSERT_EQ(v, 7);
}

// ---- fills and tile stores -------------------------------------------------------

TEST(TileFills, WriteTheirPatternOverExactlyTheGroup) {
    std::mt19937 rng(7304);
    for (int it = 0; it < 200; ++it) {
        const bool chroma = it % 2 == 1;
        const int tiles_w = uniform_int(rng, 1, 8), tiles_h = uniform_int(rng, 1, 2);
        const int tx = uniform_int(rng, 0, 3), ty = uniform_int(rng, 0, 2);
        // The plane has one more tile row and column than the group reaches, so a fill that runs
        // too far right or down lands on checked pixels.
        const int rows = (chroma ? 8 : 16) * (ty + tiles_h + 1);
        const int cols = 16 * (tx + tiles_w + 1);
        GuardedPlane<uint8_t> p(PlaneShape{rows, cols, cols + uniform_int(rng, 0, 64), static_cast<size_t>(uniform_int(rng, 0, 127))});
        fill_plane(p, 0x3C);
        warpop_context c;
        std::memset(&c, 0, sizeof c);
        // Fills take the group's position and size from the context but need no mesh or box, so
        // those fields stay zero.
        c.tilegroup_x = static_cast<uint16_t>(tx);
        c.tilegroup_y = static_cast<uint16_t>(ty);
        c.tilegroup_width = static_cast<uint16_t>(tiles_w);
        c.tilegroup_height = static_cast<uint16_t>(tiles_h);
        const uint8_t u = static_cast<uint8_t>(rng()), v = static_cast<uint8_t>(rng());
        {
            UnitHold hold;
            if (chroma) {
                c.output_img_C = p.data();
                c.out_rowpitch_C = static_cast<unsigned int>(p.stride());
                EXPECT_EQ(fillTileGroupChroma420(c, u, v), 0);
            } else {
                c.output_img_Y = p.data();
                c.out_rowpitch_Y = static_cast<unsigned int>(p.stride());
                EXPECT_EQ(fillTileGroupLuma(c, u), 0);
            }
        }
        const int tile_rows = chroma ? 8 : 16;
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < cols; ++x) {
                const bool inside = r >= tile_rows * ty && r < tile_rows * (ty + tiles_h) && x >= 16 * tx &&
                                    x < 16 * (tx + tiles_w);
                // U (the low byte) on even addresses.
                const bool even = reinterpret_cast<uintptr_t>(&p.at(r, x)) % 2 == 0;
                const uint8_t want = !inside ? 0x3C : (chroma ? (even ? u : v) : u);
                ASSERT_EQ(p.at(r, x), want) << r << "," << x;
            }
        EXPECT_TRUE(p.outside_intact());
    }
}

TEST(TileFills, GenericPatternFollowsAddressParity) {
    GuardedPlane<uint8_t> p(PlaneShape{3, 300, 301, 5});
    fill_plane(p, 0);
    {
        UnitHold hold;
        // The fill starts one byte into the row and covers 299 of 300 columns, so column 0 must
        // stay zero. The pitch of 301 is odd, so address parity flips from row to row and a
        // pattern tied to the column number would fail on the second row.
        fillTileGroup_generic(p.data() + 1, 301, 299, 3, 0xBBAA);  // low byte on even addresses
        fillTileGroup_generic(p.data(), 301, 0, 3, 0x1111);        // nothing
        fillTileGroup_generic(p.data(), 301, 5, 0, 0x1111);        // nothing
    }
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 300; ++x) {
            const uintptr_t a = reinterpret_cast<uintptr_t>(&p.at(r, x));
            ASSERT_EQ(p.at(r, x), x == 0 ? 0 : ((a % 2 == 0) ? 0xAA : 0xBB)) << r << "," << x;
        }
    EXPECT_TRUE(p.outside_intact());
}

TEST(TileStores, WriteExactlyTheTileBytesAtAnyAlignment) {
    using StoreFn = void (*)(const uint8_t*, uint8_t*, int);
    struct Store {
        const char* name;
        StoreFn fn;
        int tiles, rows;
    };
    const Store stores[] = {
        {"16x16", tile_store_16x16_V128, 1, 16},     {"16x8", tile_store_16x8_V128, 1, 8},
        {"16x16x2", tile_store_16x16x2_V128, 2, 16}, {"16x8x2", tile_store_16x8x2_V128, 2, 8},
        {"16x16x4", tile_store_16x16x4_V128, 4, 16}, {"16x8x4", tile_store_16x8x4_V128, 4, 8},
    };
    std::mt19937 rng(7305);
    // Source tiles lie one after another, each with its 16-byte rows packed. Four 16 by 16 tiles
    // are the largest case and fill the array.
    alignas(128) uint8_t tiles[4 * 256];
    for (const Store& s : stores) {
        for (int it = 0; it < 60; ++it) {
            for (uint8_t& b : tiles) b = static_cast<uint8_t>(rng());
            const int width = 16 * s.tiles;
            // Row offsets within a vector including those above 112.
            const size_t offset = it < 16 ? static_cast<size_t>(113 + it % 15) : static_cast<size_t>(uniform_int(rng, 0, 127));
            GuardedPlane<uint8_t> p(PlaneShape{s.rows, width, width + uniform_int(rng, 0, 150), offset});
            {
                UnitHold hold;
                s.fn(tiles, p.data(), p.stride());
            }
            // Tiles are stored in sequence but written side by side. For two tiles of 8 rows, row
            // 3 and column 20 fall in tile 1, so the source byte is 1 * 128 + 16 * 3 + 4 = 180.
            const int tile_bytes = 16 * s.rows;
            for (int r = 0; r < s.rows; ++r)
                for (int x = 0; x < width; ++x) ASSERT_EQ(p.at(r, x), tiles[(x / 16) * tile_bytes + 16 * r + x % 16]) << s.name;
            EXPECT_TRUE(p.outside_intact()) << s.name;
        }
    }
}

}  // namespace
