// The zoom descriptor builder: step lists and loop fields of worked
// enlargements, the parameter blocks, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hscaler_build.h"

namespace {

using namespace ypx_scaler;

// A multiple of 128, which aligned_alloc may require of a size when the alignment is 128.
constexpr unsigned kMem = 1 << 20;

// Owns the block a descriptor is built in. Copying is deleted because two owners would free the
// same pointer.
struct Mem {
    Mem() : p(static_cast<uint8_t*>(std::aligned_alloc(128, kMem))) {}
    ~Mem() { std::free(p); }
    Mem(const Mem&) = delete;
    Mem& operator=(const Mem&) = delete;
    // The descriptor starts at the first byte. The memory is uninitialised until buildHScaler has
    // succeeded, so call this only after that.
    const HScalerDesc& desc() const { return *reinterpret_cast<const HScalerDesc*>(p); }
    uint8_t* p;
};

// A step as (first action, second action or -1).
struct Step {
    int a, b;
    bool operator==(const Step& o) const { return a == o.a && b == o.b; }
};

std::vector<Step> steps_of(const HScalerDesc& d) {
    std::vector<Step> s;
    for (int i = 0; i < d.n_actions; ++i) s.push_back({d.actions[i].action, d.actions[i].action2});
    return s;
}

// Step lists are compared as text, so a failure prints both sequences in readable form.
std::string str(const std::vector<Step>& s) {
    std::string r;
    for (const Step& x : s) r += "(" + std::to_string(x.a) + "," + std::to_string(x.b) + ")";
    return r;
}

constexpr int N = -1;

TEST(HScalerBuild, Compliant640To1920Bilinear) {
    Mem m;
    ASSERT_EQ(buildHScaler(640, 1920, 0, 0, m.p, kMem, opts_EXTEND | opts_COMPLIANT), res_OK);
    const HScalerDesc& d = m.desc();
    std::vector<Step> want = {{action_PRE_shift, action_ZOOM_nostore_expxdel1}};
    // Tripling makes three output vectors from one input vector, hence a repeating group of three.
    // With the steps around it there are 15 zoom steps for 1920 / 128 = 15 vectors, and the
    // closing store makes 16.
    for (int i = 0; i < 4; ++i) {
        want.push_back({action_ZOOM_expdel1, N});
        want.push_back({action_ZOOM_sh_expxdel1, N});
        want.push_back({action_ZOOM_expxdel1, N});
    }
    want.push_back({action_ZOOM_expdel1, N});
    want.push_back({action_PRE_shift_0_rep, action_ZOOM_expxdel1});
    want.push_back({action_FINAL_store_full, N});
    EXPECT_EQ(str(steps_of(d)), str(want));
    // The windows across two input vectors start 43 bytes in; with the load
    // variant the window starts at the older vector.
    EXPECT_EQ(d.actions[0].extr_off, 43);
    for (int i = 0; i < d.n_actions; ++i) {
        const int a = d.actions[i].action;
        if (a == action_ZOOM_expxdel1 || a == action_ZOOM_sh_expxdel1) {
            EXPECT_EQ(d.actions[i].extr_off, a == action_ZOOM_expxdel1 ? 43 : 0) << "step " << i;
        }
    }
    // In compliant mode the low ten bits of the ratio are zero.
    EXPECT_EQ(d.dims.scale_frac % 1024, 0u);
    // The fraction has 32 bits, so 2^32 is one input sample. Although 0 was passed as the phase,
    // the builder centres the samples: 0.5 / 3 - 0.5 = -1/3.
    EXPECT_NEAR(static_cast<double>(d.dims.leftphase_frac) / 4294967296.0, -1.0 / 3, 1e-4);
    EXPECT_EQ(d.loop_count, 0);
    EXPECT_EQ(d.mem_outwid, 1920u);
    EXPECT_EQ(d.imode, imode_BILIN);
    // 15 parameter blocks of 256 bytes after the 128-aligned steps.
    EXPECT_EQ(d.length, d.vparm_offset + 15 * 256);
    EXPECT_EQ(d.vparm_offset % 128, 0u);
}

TEST(HScalerBuild, Looped640To1920Bilinear) {
    Mem m;
    ASSERT_EQ(buildHScaler(640, 1920, 0, 0, m.p, kMem, opts_EXTEND), res_OK);
    const HScalerDesc& d = m.desc();
    // The widths share the factor 640, so the pattern repeats after 1 input and 3 output vectors.
    // Four passes over three steps replace the twelve steps of the compliant list.
    EXPECT_EQ(d.dims.gcd, 640);
    EXPECT_EQ(d.dims.inrep, 1);
    EXPECT_EQ(d.dims.outrep, 3);
    EXPECT_EQ(d.loop_count, 4);
    const std::vector<Step> want = {{action_PRE_shift, action_ZOOM_nostore_expxdel1},
                                    {action_ZOOM_expdel1, N},
                                    {action_ZOOM_sh_expxdel1, N},
                                    {action_ZOOM_expxdel1, N},
                                    {action_ZOOM_expdel1, N},
                                    {action_LOOP, N},
                                    {action_PRE_shift_0_rep, action_ZOOM_expxdel1},
                                    {action_FINAL_store_full, N}};
    EXPECT_EQ(str(steps_of(d)), str(want));
    // The distance back to the step before the body: 5 - 4 = 1, so steps 2 to 4 repeat.
    EXPECT_EQ(d.actions[5].extr_off, 4);
    // Counted in units of 128 bytes: three body blocks of 256 bytes are 6 units.
    EXPECT_EQ(d.actions[5].parms[0], 6);
    // Blocks for output vectors 0, 1, the body (2 to 4) and 14.
    EXPECT_EQ(d.length, d.vparm_offset + 6 * 256);
}

TEST(HScalerBuild, Factor64) {
    Mem m;
    ASSERT_EQ(buildHScaler(16, 1024, 0, 0, m.p, kMem, opts_EXTEND), res_OK);
    const HScalerDesc& d = m.desc();
    // 1024 / 128 = 8 output vectors plus the final store. One more output byte, tried at the end,
    // takes the ratio past 64.
    ASSERT_EQ(d.n_actions, 9);
    EXPECT_EQ(d.actions[0].action, action_PRE_shift_partial_rep);
    EXPECT_EQ(d.actions[0].action2, action_ZOOM_nostore_expxdel1);
    EXPECT_EQ(d.actions[8].action, action_FINAL_store_full);
    EXPECT_EQ(buildHScaler(16, 1025, 0, 0, m.p, kMem, opts_EXTEND), res_BADSCALEPARM);
}

TEST(HScalerBuild, CubicFirstVectorNeedsTwoInputVectors) {
    Mem m;
    ASSERT_EQ(buildHScaler(130, 131, 0, 0, m.p, kMem, opts_EXTEND | opts_CUBIC), res_OK);
    const HScalerDesc& d = m.desc();
    // Output byte 127 samples near 127.5 x 130 / 131 - 0.5 = 126.03, and its cubic taps reach byte
    // 128, the first of the second vector. So two loads come before the first zoom. The step with
    // action_NOP takes no parameter block, which leaves two blocks of 640 bytes.
    const std::vector<Step> want = {{action_PRE_shift, action_NOP},
                                    {action_PRE_shift_partial_rep, action_ZOOM_nostore_expxdel2},
                                    {action_ZOOM_expxdel3, N},
                                    {action_FINAL_store_partial, N}};
    EXPECT_EQ(str(steps_of(d)), str(want));
    EXPECT_EQ(d.imode, imode_CUBIC);
    EXPECT_EQ(d.length, d.vparm_offset + 2 * 640);
}

TEST(HScalerBuild, NearUnityIsAZoom) {
    Mem m;
    ASSERT_EQ(buildHScaler(1000, 1003, 0, 0, m.p, kMem, opts_EXTEND), res_OK);
    const HScalerDesc& d = m.desc();
    int del3 = 0;
    // The action may sit in either half of a step, so both are searched.
    for (int i = 0; i < d.n_actions; ++i)
        del3 += d.actions[i].action == action_ZOOM_expxdel3 || d.actions[i].action2 == action_ZOOM_expxdel3;
    EXPECT_GT(del3, 0);
    // The ratio 1000 / 1003 must not collapse to the unity copy.
    EXPECT_NE(d.dims.scale_frac, uint64_t{1} << 32);
}

TEST(HScalerBuild, EqualWidthsCopyWithPhaseZero) {
    Mem m;
    ASSERT_EQ(buildHScaler(640, 640, 0, 0, m.p, kMem, opts_EXTEND | opts_CUBIC), res_OK);
    const HScalerDesc& d = m.desc();
    EXPECT_EQ(d.imode, imode_BILIN);  // the unity copy drops the cubic taps
    EXPECT_EQ(d.dims.scale_frac, uint64_t{1} << 32);
    const uint8_t* pb = d.parm_blocks();
    const int blocks = static_cast<int>((d.length - d.vparm_offset) / 256);
    EXPECT_EQ(d.loop_count, 3);  // a period of one vector
    // A block holds 128 lane indices and then 128 phases. Phase 0 with indices rising by 1 picks
    // one input byte per lane unchanged.
    for (int v = 0; v < blocks; ++v)
        for (int lane = 0; lane < 128; ++lane) {
            ASSERT_EQ(pb[v * 256 + 128 + lane], 0) << v << "," << lane;
            if (lane > 0) {
                ASSERT_EQ(pb[v * 256 + lane], pb[v * 256 + lane - 1] + 1) << v << "," << lane;
            }
        }
}

TEST(HScalerBuild, InterleavedPairsShareIndexAndPhase) {
    Mem m;
    ASSERT_EQ(buildHScaler(640, 1280, 0, 0, m.p, kMem, opts_EXTEND | opts_XINTERLEAVE2 | opts_CUBIC), res_OK);
    const HScalerDesc& d = m.desc();
    EXPECT_EQ(d.imode, imode_BILIN_X2);
    EXPECT_EQ(d.options & opts_CUBIC, 0u);
    const uint8_t* pb = d.parm_blocks();
    // The two bytes of a pair must move together: an even index, the byte after it, and one common
    // phase. Otherwise the two channels would mix or shift apart.
    for (int pair = 0; pair < 64; ++pair) {
        EXPECT_EQ(pb[2 * pair] % 2, 0) << pair;
        EXPECT_EQ(pb[2 * pair + 1], pb[2 * pair] + 1) << pair;
        EXPECT_EQ(pb[128 + 2 * pair], pb[128 + 2 * pair + 1]) << pair;
    }
}

TEST(HScalerBuild, CompliantLanePositionsStepByTheRatio) {
    // Ratio 1/2 exactly: lane phases alternate between two values 32 apart.
    Mem m;
    ASSERT_EQ(buildHScaler(512, 1024, 2.0f, 0.0f, m.p, kMem, opts_EXTEND | opts_COMPLIANT), res_OK);
    const uint8_t* pb = m.desc().parm_blocks();
    // The positions are 0, 0.5, 1, 1.5 and so on. The half step appears as phase 32, and two lanes
    // further on the index has moved by one byte.
    EXPECT_EQ(pb[128], 0);
    EXPECT_EQ(pb[129], 32);
    for (int lane = 2; lane < 128; ++lane) {
        ASSERT_EQ(pb[128 + lane], pb[128 + lane - 2]) << lane;
        ASSERT_EQ(pb[lane], pb[lane - 2] + 1) << lane;
    }
}

// The looped program and its blocks, unrolled: the steps and blocks of
// the loop body repeated loop_count times.
struct Unrolled {
    std::vector<Step> steps;
    // Holds -1 where a step's window offset is not compared.
    std::vector<int> offs;
    std::vector<uint8_t> blocks;
};

// Walks the steps as a loop would run them and copies out the block each one consumes. The
// variable block is a byte offset that moves on with the steps and is set back for another pass.
Unrolled unroll(const HScalerDesc& d, size_t block_bytes) {
    Unrolled u;
    const uint8_t* pb = d.parm_blocks();
    size_t block = 0;
    auto take = [&](int i) {
        const ActionDesc& a = d.actions[i];
        u.steps.push_back({a.action, a.action2});
        const bool main_off = a.action == action_ZOOM_expxdel1 || a.action == action_ZOOM_sh_expxdel1 ||
                              a.action2 == action_ZOOM_expxdel1 || a.action2 == action_ZOOM_nostore_expxdel1;
        u.offs.push_back(main_off ? a.extr_off : -1);
        // The final stores and steps with action_NOP consume no block. Counting one for them would
        // shift the blocks of the steps that follow.
        if (a.action != action_FINAL_store_full && a.action != action_FINAL_store_partial && a.action2 != action_NOP) {
            u.blocks.insert(u.blocks.end(), pb + block, pb + block + block_bytes);
            block += block_bytes;
        }
    };
    for (int i = 0; i < d.n_actions; ++i) {
        if (d.actions[i].action != action_LOOP) {
            take(i);
            continue;
        }
        const int back = d.actions[i].extr_off;
        // For the looped 640 to 1920 case, block is 1280 after five blocks, and 1280 - 6 x 128 =
        // 512 is the third block, where the body starts.
        const size_t body_block = block - static_cast<size_t>(d.actions[i].parms[0]) * 128;
        // Starts at 1 because the outer walk has already run the body once. After the last pass
        // block is again at the body's end, ready for the step after the loop.
        for (int pass = 1; pass < d.loop_count; ++pass) {
            block = body_block;
            for (int j = i - back + 1; j < i; ++j) take(j);
        }
    }
    return u;
}

TEST(HScalerBuild, LoopedDescriptorEqualsTheUnloopedOne) {
    Mem looped, plain;
    for (int cubic : {0, static_cast<int>(opts_CUBIC)}) {
        ASSERT_EQ(buildHScaler(640, 1920, 0, 0, looped.p, kMem, opts_EXTEND | cubic), res_OK);
        ASSERT_EQ(buildHScaler(640, 1920, 0, 0, plain.p, kMem, opts_EXTEND | opts_NOLOOP | cubic), res_OK);
        // Makes sure that one descriptor loops and the other does not; otherwise the comparison
        // would prove nothing.
        ASSERT_GT(looped.desc().loop_count, 1);
        ASSERT_EQ(plain.desc().loop_count, 0);
        const size_t bb = cubic ? 640 : 256;
        const Unrolled a = unroll(looped.desc(), bb), b = unroll(plain.desc(), bb);
        EXPECT_EQ(str(a.steps), str(b.steps));
        EXPECT_EQ(a.offs, b.offs);
        // Compared as a bool, so that a mismatch does not print thousands of bytes.
        EXPECT_TRUE(a.blocks == b.blocks) << "parameter blocks differ";
    }
}

// Any enlargement within the limits builds: random ratios up to 64,
// bilinear, cubic and interleaved, looped or compliant, widths not
// multiples of 128. Every block's lane indices are non-decreasing and keep
// every tap inside the window.
TEST(HScalerBuild, AnyEnlargementBuilds) {
    Mem m;
    std::mt19937 rng(17);
    const int modes[] = {opts_EXTEND, opts_EXTEND | opts_CUBIC, opts_EXTEND | opts_XINTERLEAVE2,
                         opts_PAD_80 | opts_COMPLIANT, opts_CUBIC | opts_COMPLIANT, 0};
    for (int i = 0; i < 400; ++i) {
        const int mode = modes[i % 6];
        const bool xi = (mode & opts_XINTERLEAVE2) != 0;
        int in = std::uniform_int_distribution<int>(4, 700)(rng);
        // Drawn evenly on a log scale, so ratios from 1 to 8 come up as often as ratios from 8 to
        // 64.
        const double factor = std::exp(std::uniform_real_distribution<double>(0.0, std::log(64.0))(rng));
        int out = std::min(static_cast<int>(in * factor), 64 * in);
        // Bounds the memory: 8000 bytes are 63 vectors, at most 63 x 640 = 40320 bytes of blocks,
        // well within kMem.
        out = std::min(out, 8000);
        if (xi) {
            in &= ~1;
            // Interleaved widths must be even to hold whole pairs.
            out &= ~1;
        }
        // Truncation can leave the widths equal, which would be a copy and not an enlargement.
        if (out <= in) continue;
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out) + " options " + std::to_string(mode));
        ASSERT_EQ(buildHScaler(in, out, 0, 0, m.p, kMem, mode), res_OK);
        const HScalerDesc& d = m.desc();
        const bool cubic = d.imode == imode_CUBIC;
        // How far past the lane index the last tap lies: 3 for cubic, 2 for pairs, whose neighbour
        // in the same channel is two bytes on, otherwise 1. The window spans two vectors, so 255
        // is its last byte.
        const int reach = cubic ? 3 : xi ? 2 : 1;
        const size_t bb = cubic ? 640 : 256;
        const uint8_t* pb = d.parm_blocks();
        for (size_t b = 0; b * bb + d.vparm_offset < d.length; ++b)
            for (int lane = 0; lane < 128; ++lane) {
                ASSERT_LE(pb[b * bb + lane] + reach, 255) << "block " << b << " lane " << lane;
                // Compared two lanes back because pairs may repeat: with indices 4, 5, 4, 5 the
                // third lane is below the second and still correct.
                if (lane >= 2) {
                    ASSERT_GE(pb[b * bb + lane], pb[b * bb + lane - 2]) << "block " << b << " lane " << lane;
                }
            }
        ASSERT_EQ(d.actions[d.n_actions - 1].action,
                  out % 128 == 0 ? action_FINAL_store_full : action_FINAL_store_partial);
    }
}

struct Refusal {
    const char* name;
    int inwid, outwid;
    float scale, leftphase;
    unsigned len;
    size_t misalign;
    int want;
};

class HScalerBuildRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(HScalerBuildRefusal, Result) {
    const Refusal& c = GetParam();
    Mem m;
    // Length and misalignment vary on their own; the misaligned row passes kMem - 8 with an offset
    // of 4, so the stated range stays inside the allocation.
    EXPECT_EQ(buildHScaler(c.inwid, c.outwid, c.scale, c.leftphase, m.p + c.misalign, c.len, opts_EXTEND), c.want);
}

// For the short memory, 1000 output bytes need 8 vectors, and 8 x 256 = 2048 already fills it
// before the header and steps. In the last row the final sample falls near 399 / 64 - 11.99 =
// -5.8, before byte 1.
INSTANTIATE_TEST_SUITE_P(
    Table, HScalerBuildRefusal,
    testing::Values(Refusal{"memory_below_384", 640, 1280, 0, 0, 383, 0, res_BADMEMBUF},
                    Refusal{"memory_misaligned", 640, 1280, 0, 0, kMem - 8, 4, res_BADMEMBUF},
                    Refusal{"memory_short_for_blocks", 640, 1000, 0, 0, 2048, 0, res_BADMEMBUF},
                    Refusal{"shrinking", 200, 100, 0, 0, kMem, 0, res_BADSCALEPARM},
                    Refusal{"offset_beyond_12", 200, 400, 2.0f, 12.5f, kMem, 0, res_BADSCALEPARM},
                    Refusal{"offset_below_minus_12", 200, 400, 2.0f, -12.5f, kMem, 0, res_BADSCALEPARM},
                    Refusal{"offset_12_accepted", 200, 400, 2.0f, 11.9f, kMem, 0, res_OK},
                    Refusal{"last_sample_before_byte_1", 200, 400, 64.0f, -11.99f, kMem, 0, res_BADSCALEPARM}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
