// The mesh warp driver: its planes against the scalar oracle at 1, 2 and 4
// workers and several KRAM blocks, its properties, and the result-code
// table with fault injection (units refused, threads and stacks that
// cannot be had, KRAM missing or too small, far and spread meshes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kelm_knobs.h"
#include "log_capture.h"
#include "mesh_warp.h"
#include "mesh_warp_test.h"
#include "vek_knobs.h"
#include "warp_oracle.h"
#include "warp_test_util.h"

namespace {

using namespace warp_test;
using corvanta_test::KelmCounters;
using corvanta_test::KramConfig;
using corvanta_test::KramFailure;
using corvanta_test::ScopedThreadCreateFailure;
using corvanta_test::ScopedYpxRefusal;
using corvanta_test::ScopedYpxUnits;

// A pool of `units` vector units, and the driver's worker count read
// again from it (or forced) for the scope.
class Workers {
public:
    // units_ is a member, so the pool is already in place when this body runs and makes the driver
    // drop its remembered worker count.
    explicit Workers(int units) : units_(units) { mesh_warp_test_reset_num_threads(); }
    // This body runs before units_ is destroyed. It also drops a count set with
    // mesh_warp_test_force_num_threads, so a forced count does not reach the next test.
    ~Workers() { mesh_warp_test_reset_num_threads(); }

private:
    ScopedYpxUnits units_;
};

// A caller's KRAM block: 128-byte aligned (or at an offset), its bytes
// outside [0, size) checked for writes.
class KramBlock {
public:
    // The offset moves base() off the 128-byte boundary on purpose: with offset 64 the block is
    // aligned to 64 bytes but not to 128.
    KramBlock(int size, int offset = 0) : size_(size), offset_(offset) {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up.
        // For size 300000 and offset 0, 300256 bytes are needed and 300288 are allocated.
        const size_t bytes = (static_cast<size_t>(size + offset + 256) + 127) / 128 * 128;
        raw_ = static_cast<uint8_t*>(std::aligned_alloc(128, bytes));
        // The fill covers the lead-in, the block and 256 bytes behind it, but not the bytes added
        // by rounding. outside_intact() looks at exactly the filled bytes outside the block.
        std::memset(raw_, 0x5A, static_cast<size_t>(size + offset + 256));
    }
    ~KramBlock() { std::free(raw_); }
    // The object owns raw_ and frees it once; a copy would free the same memory again.
    KramBlock(const KramBlock&) = delete;
    KramBlock& operator=(const KramBlock&) = delete;
    uint8_t* base() { return raw_ + offset_; }
    int size() const { return size_; }
    // With offset 0 the first loop has nothing to look at, so writes below the block are noticed
    // only for blocks with an offset. The 256 bytes behind the block are checked in both cases.
    bool outside_intact() const {
        for (int i = 0; i < offset_; ++i)
            if (raw_[i] != 0x5A) return false;
        for (int i = offset_ + size_; i < size_ + offset_ + 256; ++i)
            if (raw_[i] != 0x5A) return false;
        return true;
    }

private:
    int size_, offset_;
    uint8_t* raw_;
};

// One NV12 frame pair: sources with even addresses and strides, outputs
// with 128-byte rows, all guarded and poisoned.
struct Frame {
    int out_w, out_h, src_w, src_h;
    // Each output and its wanted plane have the same shape, so same_plane can compare them
    // position by position.
    std::unique_ptr<GuardedPlane<uint8_t>> src, src_c, dst, dst_c, want, want_c;

    Frame(int ow, int oh, int sw, int sh, std::mt19937& rng) : out_w(ow), out_h(oh), src_w(sw), src_h(sh) {
        src.reset(new GuardedPlane<uint8_t>(source_shape(sh, sw, rng)));
        // The chroma plane has half the rows but the full byte width, as one U and one V byte
        // share each pair of columns.
        src_c.reset(new GuardedPlane<uint8_t>(source_shape(sh / 2, sw, rng)));
        // Drawn once and used for all four outputs, which keeps the driver's planes and the
        // oracle's planes alike in stride.
        const int extra = uniform_int(rng, 0, 1);
        dst.reset(new GuardedPlane<uint8_t>(aligned_shape(oh, ow, extra)));
        want.reset(new GuardedPlane<uint8_t>(aligned_shape(oh, ow, extra)));
        dst_c.reset(new GuardedPlane<uint8_t>(aligned_shape(oh / 2, ow, extra)));
        want_c.reset(new GuardedPlane<uint8_t>(aligned_shape(oh / 2, ow, extra)));
        src->fill_random(rng);
        src_c->fill_random(rng);
    }
    // Only the driver's planes are poisoned here. want and want_c keep the oracle's result over
    // repeated runs, so a test has to poison them itself before it calls oracle().
    void reset_outputs() {
        dst->range().poison();
        dst_c->range().poison();
    }
    // The oracle's planes (untouched bytes keep the poison).
    int oracle(const Mesh& m, long long slice, bool luma = true, bool chroma = true) {
        // The first nonzero code wins: if luma fails, chroma is not rendered and want_c keeps what
        // it held. The slice has to be the one the driver's workers get if the two result codes
        // are to agree.
        int r = 0;
        if (luma) r = warp_oracle::warp_plane(false, oracle_plane(*src), m.grid(), oracle_out(*want), slice);
        if (r == 0 && chroma) r = warp_oracle::warp_plane(true, oracle_plane(*src_c), m.grid(), oracle_out(*want_c), slice);
        return r;
    }
    ::testing::AssertionResult outputs_match() {
        ::testing::AssertionResult a = same_plane(*dst, *want);
        if (!a) return a << " (luma)";
        ::testing::AssertionResult b = same_plane(*dst_c, *want_c);
        if (!b) return b << " (chroma)";
        // Equal pixels are not enough: a write past either output's range fails the comparison
        // too.
        if (!dst->outside_intact() || !dst_c->outside_intact()) return ::testing::AssertionFailure() << "guard bytes written";
        return ::testing::AssertionSuccess();
    }
};

// The default page of 256 KiB: the slice of each of n workers.
long long page_slice(int n) { return (256 * 1024 - 1024LL * n) / n; }

// ---- planes against the oracle ------------------------------------------------------

TEST(MeshWarpDriver, EqualsTheOracleAtEveryWorkerCountAndKramBlock) {
    std::mt19937 rng(7401);
    KelmCounters counters;
    int compared = 0;
    for (int it = 0; it < 48; ++it) {
        // 48 iterations go through the eight entries six times, each time with new random sizes.
        const MeshKind kind = kAllKinds[it % 8];
        const int out_w = 16 * uniform_int(rng, 1, 22);
        // Heights with and without a partial last tile row, below 16 too.
        const int out_h = it % 6 == 0 ? 2 * uniform_int(rng, 4, 7) : 2 * uniform_int(rng, 4, 70);
        // Both source sizes are even, so that the chroma plane can take exactly half the rows and
        // whole U, V pairs. Widths run from 16 to 400 and heights from 8 to 160.
        const int src_w = 2 * uniform_int(rng, 8, 200), src_h = 2 * uniform_int(rng, 4, 80);
        Frame f(out_w, out_h, src_w, src_h, rng);
        Mesh m = random_mesh(kind, out_w, out_h, src_w, src_h, rng);
        f.reset_outputs();
        f.want->range().poison();
        f.want_c->range().poison();
        // Four workers get the smallest slice of the page, (262144 - 4096) / 4 = 64512 bytes. A
        // mesh whose boxes fit there also fits the larger slices of one or two workers, so one
        // oracle run serves all three counts.
        const int expect = f.oracle(m, page_slice(4));
        if (expect != 0) continue;  // the code table below covers failures
        ++compared;
        for (int units : {1, 2, 4}) {
            Workers w(units);
            for (int kram = 0; kram < 3; ++kram) {
                SCOPED_TRACE(testing::Message() << kind_name(kind) << " it " << it << " out " << out_w << "x" << out_h
                                                << " src " << src_w << "x" << src_h << " units " << units << " kram " << kram);
                // Poisoned again before each call, as otherwise rows left by the previous run
                // would hide rows that this run failed to write.
                f.reset_outputs();
                int r;
                // Block 0 hands in no memory and the driver requests a page. Block 1 is 300000
                // bytes. Block 2 leaves 24000 bytes per worker after 1024 for each, so 100096
                // bytes for four workers.
                if (kram == 0) {
                    r = mesh_warp(view_of(*f.src), view_of(*f.src_c), m.view(), view_of(*f.dst), view_of(*f.dst_c), nullptr, 0);
                } else {
                    // A caller's block: large, or just enough for the boxes.
                    KramBlock block(kram == 1 ? 300000 : 1024 * units + units * 24000);
                    r = mesh_warp(view_of(*f.src), view_of(*f.src_c), m.view(), view_of(*f.dst), view_of(*f.dst_c),
                                  block.base(), block.size());
                    EXPECT_TRUE(block.outside_intact());
                }
                ASSERT_EQ(r, 0);
                ASSERT_TRUE(f.outputs_match());
            }
        }
    }
    // Meshes the oracle refuses are skipped above, so this makes sure that at least 31 of the 48
    // were really compared and the test did not pass by skipping.
    EXPECT_GT(compared, 30);
    EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
    // Four is the largest pool used in the loop, so more units held at once would mean that some
    // were taken beyond the pool.
    EXPECT_LE(kelm_test_ypx_max_held(), 4);
}

TEST(MeshWarpDriver, SinglePlaneEntriesEqualTheOracle) {
    std::mt19937 rng(7402);
    Workers w(2);
    for (int it = 0; it < 24; ++it) {
        const MeshKind kind = kAllKinds[it % 8];
        // Chroma widths of 8 modulo 16 through the chroma entry: whole tile
        // columns only, the last 8 bytes left as they were.
        const int out_w = 16 * uniform_int(rng, 1, 12) + (it % 2 == 1 ? 8 : 0);
        const int out_h = 2 * uniform_int(rng, 4, 50);
        const int src_w = 2 * uniform_int(rng, 8, 150), src_h = 2 * uniform_int(rng, 4, 60);
        // Odd iterations have a width of 8 modulo 16, such as 24. The luma block below is passed
        // over for these and only the chroma entry runs.
        Frame f(out_w, out_h, src_w, src_h, rng);
        Mesh m = random_mesh(kind, out_w, out_h, src_w, src_h, rng);
        f.reset_outputs();
        f.want->range().poison();
        f.want_c->range().poison();
        SCOPED_TRACE(testing::Message() << kind_name(kind) << " it " << it << " out " << out_w << "x" << out_h);
        // The width test comes first, so the oracle renders luma only for widths of whole 16-pixel
        // tiles. Two workers get a slice of (262144 - 2048) / 2 = 130048 bytes.
        if (out_w % 16 == 0 && warp_oracle::warp_plane(false, oracle_plane(*f.src), m.grid(), oracle_out(*f.want), page_slice(2)) == 0) {
            ASSERT_EQ(mesh_warp_luma(view_of(*f.src), m.view(), view_of(*f.dst), nullptr, 0), 0);
            ASSERT_TRUE(same_plane(*f.dst, *f.want));
            ASSERT_TRUE(f.dst->outside_intact());
        }
        if (warp_oracle::warp_plane(true, oracle_plane(*f.src_c), m.grid(), oracle_out(*f.want_c), page_slice(2)) == 0) {
            ASSERT_EQ(mesh_warp_chroma(view_of(*f.src_c), m.view(), view_of(*f.dst_c), nullptr, 0), 0);
            ASSERT_TRUE(same_plane(*f.dst_c, *f.want_c));
            ASSERT_TRUE(f.dst_c->outside_intact());
            // For a width of 24 these are columns 16 to 23. They are held against the poison value
            // itself, so the check does not lean on the oracle leaving them alone too.
            if (out_w % 16 == 8) {
                for (int r = 0; r < f.dst_c->rows(); ++r)
                    for (int x = out_w - 8; x < out_w; ++x) ASSERT_EQ(f.dst_c->at(r, x), corvanta_test::kPoison);
            }
        }
    }
}

TEST(MeshWarpDriver, PartialLastTileRowsOf64x40) {
    // Luma rows 32..39 and chroma rows 16..19 come from the scratch pass.
    std::mt19937 rng(7403);
    Workers w(4);
    Frame f(64, 40, 96, 60, rng);
    const Mesh m = random_mesh(MeshKind::kRotation, 64, 40, 96, 60, rng);
    // 40 rows are two whole tile rows and one of 8 rows. Three tile rows need four rows of mesh
    // points, and the test has no partial row to exercise if this does not hold.
    ASSERT_EQ(m.gh, 4);
    f.reset_outputs();
    f.want->range().poison();
    f.want_c->range().poison();
    ASSERT_EQ(f.oracle(m, page_slice(4)), 0);
    Mesh mm = m;
    ASSERT_EQ(mesh_warp(view_of(*f.src), view_of(*f.src_c), mm.view(), view_of(*f.dst), view_of(*f.dst_c), nullptr, 0), 0);
    EXPECT_TRUE(f.outputs_match());
}

// ---- properties ---------------------------------------------------------------------

TEST(MeshWarpDriver, ConstantImageStaysConstantUnderAnyMesh) {
    std::mt19937 rng(7404);
    Workers w(4);
    for (int it = 0; it < 16; ++it) {
        const MeshKind kind = kAllKinds[it % 8];
        Frame f(16 * uniform_int(rng, 2, 14), 2 * uniform_int(rng, 4, 60), 2 * uniform_int(rng, 10, 120),
                2 * uniform_int(rng, 6, 60), rng);
        // U and V are drawn separately, so a filter that mixed the two interleaved channels would
        // show up unless the draws happen to be equal.
        const uint8_t y = static_cast<uint8_t>(rng()), u = static_cast<uint8_t>(rng()), v = static_cast<uint8_t>(rng());
        fill_plane(*f.src, y);
        for (int r = 0; r < f.src_c->rows(); ++r)
            for (int x = 0; x < f.src_c->cols(); ++x) f.src_c->at(r, x) = x % 2 == 0 ? u : v;
        Mesh m = random_mesh(kind, f.out_w, f.out_h, f.src_w, f.src_h, rng);
        f.reset_outputs();
        const int r = mesh_warp(view_of(*f.src), view_of(*f.src_c), m.view(), view_of(*f.dst), view_of(*f.dst_c), nullptr, 0);
        // A random mesh may spread too far for a group, which is the one code accepted here
        // without looking at the planes. Any other nonzero code fails the test.
        if (r == 5) continue;
        ASSERT_EQ(r, 0) << kind_name(kind);
        // The expected value is the constant itself and the oracle is not used, so an error in
        // gain or rounding shared by driver and oracle would still be found.
        for (int rr = 0; rr < f.dst->rows(); ++rr)
            for (int x = 0; x < f.dst->cols(); ++x) ASSERT_EQ(f.dst->at(rr, x), y) << kind_name(kind);
        for (int rr = 0; rr < f.dst_c->rows(); ++rr)
            for (int x = 0; x < f.dst_c->cols(); ++x) ASSERT_EQ(f.dst_c->at(rr, x), x % 2 == 0 ? u : v) << kind_name(kind);
    }
}

TEST(MeshWarpDriver, IdentityReproducesTheSourceExceptAtTheClampedEdges) {
    std::mt19937 rng(7405);
    Workers w(2);
    const int W = 160, H = 96;
    Frame f(W, H, W, H, rng);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // 160 x 96 pixels in 16-pixel tiles give a mesh of 11 x 7 points.
    Mesh m = mesh_from_transform(1 + W / 16, 1 + H / 16, id, 0, rng);
    for (int r = 0; r < m.gh; ++r)
        for (int c = 0; c < m.gw; ++c) {
            // Mesh coordinates count 64 steps per pixel, so points 16 pixels apart differ by 1024.
            // The expected values below hold only for this exact grid, which is why it is checked
            // first.
            ASSERT_EQ(m.pts[r * m.gw + c].x, 1024 * c);
            ASSERT_EQ(m.pts[r * m.gw + c].y, 1024 * r);
        }
    f.reset_outputs();
    ASSERT_EQ(mesh_warp(view_of(*f.src), view_of(*f.src_c), m.view(), view_of(*f.dst), view_of(*f.dst_c), nullptr, 0), 0);
    GuardedPlane<uint8_t>& s = *f.src;
    // The value 63/64 of the way from column (row) n - 3 to n - 2:
    // taps (0, -1, -128, 1) on n - 4 .. n - 1.
    auto edge = [](int a, int b, int c) { return std::min(255, std::max(0, (32704 - a - 128 * b + c) >> 7)); };
    // 32704 is 255 * 128 + 64, so this gives 255 - v: for v = 100, 19904 >> 7 = 155. Each of the
    // two passes inverts, and after both the sample is back to its own value.
    auto inv = [](int v) { return std::min(255, std::max(0, (32704 - 128 * v) >> 7)); };  // phase 0 pass
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Positions are clamped to 1 at the low end, where the first of the four taps reads
            // sample 0. Output row 0 therefore shows source row 1, and column 0 shows column 1.
            const int sy = y == 0 ? 1 : y, sx = x == 0 ? 1 : x;
            int want;
            // The highest position is 63/64 of the way from n - 3 to n - 2, so the last two output
            // columns, or rows, share it. For W = 160 these are columns 158 and 159.
            const bool ex = x >= W - 2, ey = y >= H - 2;
            if (!ex && !ey) {
                want = s.at(sy, sx);
            } else if (ex && !ey) {
                // The horizontal pass filters and inverts, then the vertical pass at phase 0
                // inverts back. Samples 10, 100, 200 give 20094 >> 7 = 156 and then 99, not 100,
                // because the small outer taps and the shift both count.
                want = inv(edge(s.at(sy, W - 3), s.at(sy, W - 2), s.at(sy, W - 1)));
            } else if (!ex && ey) {
                // Rows alike: the vertical pass with taps (0, -1, -128, 1).
                const int t1 = inv(s.at(H - 3, sx)), t2 = inv(s.at(H - 2, sx)), t3 = inv(s.at(H - 1, sx));
                want = std::min(255, std::max(0, (32704 - t1 - 128 * t2 + t3) >> 7));
            } else {
                int t[3];
                // In the corner both passes are clamped: three rows are filtered horizontally
                // first, and the vertical pass then applies the same taps to the three results.
                // The order matters, as each pass rounds and limits to 0..255.
                for (int k = 0; k < 3; ++k) t[k] = edge(s.at(H - 3 + k, W - 3), s.at(H - 3 + k, W - 2), s.at(H - 3 + k, W - 1));
                want = std::min(255, std::max(0, (32704 - t[0] - 128 * t[1] + t[2]) >> 7));
            }
            ASSERT_EQ(f.dst->at(y, x), want) << x << "," << y;
        }
    // Chroma reproduces every sample but the last column and row.
    GuardedPlane<uint8_t>& sc = *f.src_c;
    const int n = W / 2, rows = H / 2;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < n; ++x)
            for (int ch = 0; ch < 2; ++ch) {
                // Columns here count U, V pairs, and ch picks the byte within the pair, so both
                // channels run through the same expectations.
                auto p = [&](int yy, int xx) { return sc.at(yy, 2 * xx + ch); };
                int want;
                const int hx = x == n - 1 ? 1 : 0, hy = y == rows - 1 ? 1 : 0;
                // At the last pair or row the position lies 63/64 of the way from the sample
                // before, so the base steps back by one: for n = 80, x = 79 uses pairs 78 and 79.
                const int xx = x - hx, yy = y - hy;
                // The two weights are 2 and 126 of 128. Samples 100 and 200 give (200 + 25200 +
                // 64) >> 7 = 198. The corner weights 0, 2, 2 and 124 add up to 128 as well.
                if (!hx && !hy) want = p(y, x);
                else if (hx && !hy) want = (2 * p(y, n - 2) + 126 * p(y, n - 1) + 64) >> 7;
                else if (!hx && hy) want = (2 * p(rows - 2, x) + 126 * p(rows - 1, x) + 64) >> 7;
                else {
                    // phase 63 both ways: w11 = (63 * 63 + 16) >> 5 = 124, w01 = 2, w00 = 0, w10 = 2.
                    want = (0 * p(yy, xx) + 2 * p(yy, xx + 1) + 2 * p(yy + 1, xx) + 124 * p(yy + 1, xx + 1) + 64) >> 7;
                }
                ASSERT_EQ(f.dst_c->at(y, 2 * x + ch), want) << x << "," << y << " ch " << ch;
            }
}

// ---- result codes -------------------------------------------------------------------

struct CodeFixture {
    // rng has to stay the first member: members are initialised in the order of declaration, and
    // both f and m draw from it.
    std::mt19937 rng;
    Frame f;
    Mesh m;
    // The default height of 72 is four whole tile rows and one of 8 rows, so a plain fixture goes
    // through the partial-row path as well.
    CodeFixture(int seed, int w = 128, int h = 72)
        : rng(seed), f(w, h, w + 32, h + 16, rng), m(random_mesh(MeshKind::kShift, w, h, w + 32, h + 16, rng)) {
        f.reset_outputs();
        f.want->range().poison();
        f.want_c->range().poison();
    }
    int warp(uint8_t* kram = nullptr, int size = 0) {
        return mesh_warp(view_of(*f.src), view_of(*f.src_c), m.view(), view_of(*f.dst), view_of(*f.dst_c), kram, size);
    }
    // Looks at the whole guarded range of both outputs, not only at the visible pixels. It means
    // something only as long as no earlier call on this fixture has succeeded.
    bool untouched() {
        return f.dst->range().poisoned(0, f.dst->range().size()) && f.dst_c->range().poisoned(0, f.dst_c->range().size());
    }
};

TEST(MeshWarpCodes, InvalidPlanesAndMeshesGive1WithNothingWritten) {
    CodeFixture k(7501);
    Workers w(2);
    auto src = view_of(*k.f.src), src_c = view_of(*k.f.src_c), dst = view_of(*k.f.dst), dst_c = view_of(*k.f.dst_c);
    auto grid = k.m.view();
    struct Bad {
        const char* name;
        ArrayWrapper<unsigned char> s, sc, d, dc;
        ArrayWrapper<mesh_warp_grid_coords_t> g;
    };
    uint8_t* odd = k.f.src->data() + 1;
    // Each entry starts from valid views and spoils one argument. The entry with a width of 8
    // modulo 16 crops both outputs, so that they still agree with each other and only the width is
    // wrong.
    const Bad bad[] = {
        // (Views whose shapes only the checks ever see.)
        {"odd source address", ArrayWrapper<unsigned char>(src.rows(), src.cols(), src.stride(), odd), src_c, dst, dst_c, grid},
        {"odd source stride", ArrayWrapper<unsigned char>(src.rows(), src.cols(), src.stride() + 1, src.array()), src_c, dst, dst_c, grid},
        {"chroma rows", src, src_c.crop(src_c.rows() - 1, src_c.cols()), dst, dst_c, grid},
        {"chroma width", src, src_c.crop(src_c.rows(), src_c.cols() - 2), dst, dst_c, grid},
        {"output not 128-aligned", src, src_c, ArrayWrapper<unsigned char>(dst.rows(), dst.cols(), dst.stride(), dst.array() + 64), dst_c, grid},
        {"output stride not 128-aligned", src, src_c, dst, ArrayWrapper<unsigned char>(dst_c.rows(), dst_c.cols(), dst_c.stride() + 64, dst_c.array()), grid},
        {"output width 8 mod 16", src, src_c, dst.crop(dst.rows(), dst.cols() - 8), dst_c.crop(dst_c.rows(), dst_c.cols() - 8), grid},
        {"output height odd", src, src_c, dst.crop(dst.rows() - 1, dst.cols()), dst_c, grid},
        {"grid width", src, src_c, dst, dst_c, grid.crop(grid.rows(), grid.cols() - 1)},
        {"grid height", src, src_c, dst, dst_c, grid.crop(grid.rows() - 1, grid.cols())},
        {"grid stride below a row", src, src_c, dst, dst_c,
         ArrayWrapper<mesh_warp_grid_coords_t>(grid.rows(), grid.cols(), grid.cols() - 1, grid.array())},
        {"no grid (allocation failed)", src, src_c, dst, dst_c, ArrayWrapper<mesh_warp_grid_coords_t>()},
        {"no source", ArrayWrapper<unsigned char>(), src_c, dst, dst_c, grid},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(mesh_warp(b.s, b.sc, b.g, b.d, b.dc, nullptr, 0), 1) << b.name;
        // The outputs are not poisoned again between entries, so a write is reported at the first
        // entry that made it and at those after it.
        EXPECT_TRUE(k.untouched()) << b.name;
    }
    // Single-plane entries: width and height minimums.
    EXPECT_EQ(mesh_warp_luma(src.crop(3, src.cols()), grid, dst, nullptr, 0), 1);
    EXPECT_EQ(mesh_warp_chroma(src_c.crop(3, src_c.cols()), grid, dst_c, nullptr, 0), 1);
    // 128 - 4 = 124 is not a multiple of 8. A width of 8 modulo 16 would be accepted by the chroma
    // entry.
    EXPECT_EQ(mesh_warp_chroma(src_c, grid, dst_c.crop(dst_c.rows(), dst_c.cols() - 4), nullptr, 0), 1);
    EXPECT_TRUE(k.untouched());
}

TEST(MeshWarpCodes, KramMissingOrUnusableGives3) {
    CodeFixture k(7502);
    Workers w(4);
    {
        KramConfig page(256 * 1024, 1);
        KramFailure fail(5);  // all five attempts refused
        EXPECT_EQ(k.warp(), 3);
        // Five requests in all also show that the call ended with luma: chroma would have asked
        // for a page of its own.
        EXPECT_EQ(page.requests(), 5);
    }
    {
        KramConfig none(0, 0);  // no KRAM at all
        EXPECT_EQ(k.warp(), 3);
        EXPECT_EQ(none.requests(), 0);
    }
    {
        KramConfig page(64 * 1024, 1);
        // One byte more than the 65536 of the page is turned down before any request is made.
        EXPECT_EQ(k.warp(nullptr, 64 * 1024 + 1), 3);  // larger than the page
        EXPECT_EQ(page.requests(), 0);
    }
    // The first block is large enough but only 64-byte aligned. The second is aligned but, at 4095
    // bytes, one short of the 1024 needed for each of four workers.
    KramBlock unaligned(300000, 64), tiny(1024 * 4 - 1);
    EXPECT_EQ(k.warp(unaligned.base(), unaligned.size()), 3);
    EXPECT_EQ(k.warp(tiny.base(), tiny.size()), 3);
    EXPECT_EQ(k.warp(tiny.base(), -5), 3);
    EXPECT_TRUE(unaligned.outside_intact());
    // None of the six calls above poisons the outputs again, so this one check covers them all.
    EXPECT_TRUE(k.untouched());
}

TEST(MeshWarpCodes, KramPageRequestedWhenNoneIsHandedInAndGivenBack) {
    CodeFixture k(7503);
    Workers w(2);
    KramConfig page(256 * 1024, 1);
    EXPECT_EQ(k.warp(nullptr, 0), 0);   // whole page, once per plane
    EXPECT_EQ(page.requests(), 2);
    EXPECT_EQ(page.in_use(), 0);
    // A null pointer with a size asks for that much of a page. Again there is one request per
    // plane, which brings the count to the four expected below.
    EXPECT_EQ(k.warp(nullptr, 100000), 0);
    EXPECT_EQ(page.in_use(), 0);
    KramBlock mine(200000);
    EXPECT_EQ(k.warp(mine.base(), mine.size()), 0);
    EXPECT_EQ(page.requests(), 4);  // the caller's block: no request
    EXPECT_TRUE(mine.outside_intact());
}

TEST(MeshWarpCodes, BoxLargerThanTheSliceGives2) {
    CodeFixture k(7504);
    Workers w(2);
    // After 1024 bytes for each of the two workers, 600 remain, so a slice is only 300 bytes.
    KramBlock small(2 * 1024 + 2 * 300);
    EXPECT_EQ(k.warp(small.base(), small.size()), 2);
    EXPECT_TRUE(small.outside_intact());
}

TEST(MeshWarpCodes, SpreadOf512PassesAnd514Gives5) {
    // A one-group frame: 128 x 16 output, mesh 9 x 2; the right column of
    // points sets hi_x = 2 * ((x + 288) >> 7), the left ones lo_x = 0.
    for (int hi : {512, 514}) {
        std::mt19937 rng(7505);
        Workers w(1);
        Frame f(128, 16, 600, 40, rng);
        Mesh m;
        m.gw = 9;
        m.gh = 2;
        m.pts.assign(18, mesh_warp_grid_coords_t{96, 640});
        // Solves the hi_x formula for x. For 512, x = 256 * 128 - 288 = 32480, and 2 * ((32480 +
        // 288) >> 7) = 512. For 514, x is 32608. hi_x is always even, so 514 is the first value
        // past the limit.
        for (int r = 0; r < 2; ++r) m.pts[r * 9 + 8].x = (hi / 2) * 128 - 288;
        f.reset_outputs();
        f.want->range().poison();
        EXPECT_EQ(warp_oracle::warp_plane(false, oracle_plane(*f.src), m.grid(), oracle_out(*f.want), page_slice(1)),
                  hi == 512 ? 0 : 5);
        EXPECT_EQ(mesh_warp_luma(view_of(*f.src), m.view(), view_of(*f.dst), nullptr, 0), hi == 512 ? 0 : 5) << hi;
        if (hi == 512) {
            EXPECT_TRUE(same_plane(*f.dst, *f.want));
        }
    }
}

TEST(MeshWarpCodes, FarOrNonFiniteMeshPointsGive5) {
    // An all-zero transform leaves no finite point; the mesh builder stores
    // such points beyond the coordinate bound. Every point at one far
    // value: no spread at all, still 5.
    const int32_t values[] = {INT32_MIN, INT32_MAX, (1 << 29) + 1, -(1 << 29) - 1};
    for (int32_t v : values) {
        CodeFixture k(7506);
        Workers w(4);
        for (auto& p : k.m.pts) p = mesh_warp_grid_coords_t{v, v};
        EXPECT_EQ(k.warp(), 5) << v;
        // Luma goes first and already gives 5, so the chroma output must still be all poison.
        EXPECT_TRUE(k.f.dst_c->range().poisoned(0, k.f.dst_c->range().size()));  // chroma not warped
    }
    // One far point in the last tile row only.
    CodeFixture k(7507);
    Workers w(2);
    // The last point belongs to the partial tile row, luma rows 64 to 71, so the bounds have to be
    // checked for that row too and not just for the whole ones.
    k.m.pts.back().x = INT32_MIN;
    EXPECT_EQ(k.warp(), 5);
}

TEST(MeshWarpCodes, RefusedWorkersGive4WithEveryRowRendered) {
    struct Row {
        const char* name;
        int units;
        // 1000 stands for more refusals than one warp can make lock calls, so even the copy of the
        // partial row out of the scratch plane gets no unit.
        int refusals;  // of the next lock calls
        int height;
    };
    const Row rows[] = {
        {"one of four refused", 4, 1, 72},
        {"all four refused", 4, 4, 72},
        {"single unit refused", 1, 1, 72},
        {"single unit, below one tile row", 1, 1, 10},
        {"everything refused, copy too", 2, 1000, 40},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CodeFixture k(7508, 128, r.height);
        Workers w(r.units);
        ASSERT_EQ(k.f.oracle(k.m, page_slice(r.units)), 0);
        KelmCounters counters;
        int res;
        {
            // The refusals end with this scope, before the planes are compared.
            ScopedYpxRefusal refuse(r.refusals);
            res = k.warp();
        }
        EXPECT_EQ(res, 4);
        EXPECT_TRUE(k.f.outputs_match());
        // A worker whose lock was refused holds no unit and must not unlock one on its way out.
        EXPECT_EQ(kelm_test_ypx_bad_unlocks(), 0);
    }
}

// Without any vector unit the calling thread renders the whole frame in the
// plain forms: result 4 with every byte the oracle gives, no unit taken
// and no thread started.
TEST(MeshWarpCodes, NoVectorUnitAtAllGives4WithTheCompleteFrame) {
    for (int height : {72, 40, 10}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        CodeFixture k(7509, 128, height);
        Workers w(4);
        // Has to follow the construction of w, which resets the count. The destructor of w removes
        // the forced 0 again.
        mesh_warp_test_force_num_threads(0);
        ASSERT_EQ(k.f.oracle(k.m, page_slice(1)), 0);
        KelmCounters counters;
        int res;
        {
            ScopedYpxRefusal refuse(1000);  // a lock would find no unit
            res = k.warp();
        }
        EXPECT_EQ(res, 4);
        EXPECT_TRUE(k.f.outputs_match());
        // Zero grants alone could also come from refused locks, so the thread count below is
        // needed to show that no workers were started.
        EXPECT_EQ(kelm_test_ypx_grants(), 0);
        EXPECT_EQ(kelm_test_threads_created(), 0);
    }
}

TEST(MeshWarpThreads, OneUnitRunsOnTheCallingThreadOthersStartNamedWorkers) {
    for (int units : {1, 2, 4}) {
        CodeFixture k(7510);
        Workers w(units);
        ASSERT_EQ(k.f.oracle(k.m, page_slice(units)), 0);
        KelmCounters counters;
        corvanta_test::LogCapture log;
        EXPECT_EQ(k.warp(), 0);
        // Two planes, one run each (72 rows: a partial row adds a run).
        const int runs = 2 * (72 % 16 != 0 ? 2 : 1);
        // At 72 rows each plane takes two runs, four in all: 8 threads for two units and 16 for
        // four. Threads are started anew for each run, and a single unit needs none.
        EXPECT_EQ(kelm_test_threads_created(), units == 1 ? 0 : runs * units);
        EXPECT_LE(kelm_test_ypx_max_held(), units);
        EXPECT_TRUE(k.f.outputs_match());
        EXPECT_EQ(log.count_containing("not initialized"), 0);
    }
}

TEST(MeshWarpThreads, WorkersThatCannotBeCreatedLeaveTheirRowsToTheOthers) {
    struct Row {
        const char* name;
        int failures;
    };
    // With 1000 failures no worker can start at all, so the calling thread is the only one left to
    // render the frame.
    const Row rows[] = {{"one of four", 1}, {"three of four", 3}, {"all of them", 1000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CodeFixture k(7511);
        Workers w(4);
        ASSERT_EQ(k.f.oracle(k.m, page_slice(4)), 0);
        KelmCounters counters;
        int res;
        {
            ScopedThreadCreateFailure fail(r.failures);
            res = k.warp();
        }
        // The result is 0 here and not 4: a missing thread costs only time, while 4 reports a
        // refused vector unit.
        EXPECT_EQ(res, 0);
        EXPECT_TRUE(k.f.outputs_match());
    }
}

TEST(MeshWarpThreads, StackAllocationFailureGives1) {
    CodeFixture k(7512);
    Workers w(4);
    mesh_warp_test_fail_next_stacks(3);
    EXPECT_EQ(k.warp(), 1);
    // Clears failures that the call above may not have used up, as they would otherwise hit the
    // second warp.
    mesh_warp_test_fail_next_stacks(0);
    EXPECT_TRUE(k.untouched());
    // The same fixture then warps normally, so the failed call left no lasting state behind.
    EXPECT_EQ(k.warp(), 0);
}

}  // namespace
