// Blob labelling and selection: against cv::connectedComponents as an
// independent oracle through the three paths (working arrays, a stored
// labelling kept, a stored labelling used in place), the union-find rules,
// the capacity of a metadata buffer, refused arguments and corrupted
// buffers.
#include "ConnCompSeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "corvanta_log.h"
#include "guarded_buffer.h"
#include "kelm_knobs.h"
#include "log_capture.h"
#include "random_plane.h"
#include "union_find.h"

namespace {

using ConnCompSeg::MetadataBuf;
using corvanta_test::GuardedBuffer;
using Mask = ArrayWrapper<unsigned char>;

constexpr int kOk = CORVANTA_DSP_OK;
constexpr int kErr = CORVANTA_DSP_ERR;
constexpr int kMismatch = CORVANTA_DSP_ERR_FRAME_MISMATCH;
constexpr int kNoLabelling = CORVANTA_DSP_ERR_INVALID_CALL_ORDER;

// ---- helpers -------------------------------------------------------------

Mask make_mask(int rows, int cols, int stride, unsigned char value = 0) {
    Mask m(rows, cols, stride);
    m.fill(value, true, true);
    return m;
}

cv::Mat as_mat(const Mask& m) {
    return cv::Mat(m.rows(), m.cols(), CV_8UC1, m.array(), static_cast<size_t>(m.stride()));
}

bool same_pixels(const Mask& a, const Mask& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (int r = 0; r < a.rows(); ++r)
        if (std::memcmp(a.array(r), b.array(r), static_cast<size_t>(a.cols())) != 0) return false;
    return true;
}

bool all_bytes(const Mask& m, unsigned char v) {
    for (int r = 0; r < m.rows(); ++r)
        for (int c = 0; c < m.cols(); ++c)
            if (m.at(r, c) != v) return false;
    return true;
}

// The oracle: 255 on every 4-connected component of src that has a pixel
// where guide is set.
Mask oracle_blobs(const Mask& src, const Mask& guide) {
    cv::Mat labels;
    cv::connectedComponents(as_mat(src), labels, 4, CV_32S);
    std::set<int> touched;
    for (int r = 0; r < src.rows(); ++r)
        for (int c = 0; c < src.cols(); ++c)
            if (guide.at(r, c) != 0 && labels.at<int>(r, c) != 0) touched.insert(labels.at<int>(r, c));
    Mask out = make_mask(src.rows(), src.cols(), src.cols());
    for (int r = 0; r < src.rows(); ++r)
        for (int c = 0; c < src.cols(); ++c) out.at(r, c) = touched.count(labels.at<int>(r, c)) ? 255 : 0;
    return out;
}

// A metadata buffer of 4-byte words (so aligned), poisoned.
struct Metadata {
    explicit Metadata(uint64_t bytes) : words((bytes + 3) / 4, 0xA5A5A5A5u), size(static_cast<uint32_t>(bytes)) {}
    Metadata(int w, int h) : Metadata(ConnCompSeg::get_metadata_size(w, h)) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
    MetadataBuf view() { return MetadataBuf(data(), size); }
    std::vector<uint32_t> words;
    uint32_t size;
};

// The stored union-find of a labelled buffer, read independently.
struct StoredSets {
    uint32_t num_sets, max_sets;
    std::vector<int32_t> equiv, sizes;
};

StoredSets stored_sets(Metadata& md) {
    MetadataBuf v = md.view();
    const uint8_t* uf = v.get_union_find_addr();
    StoredSets s;
    std::memcpy(&s.num_sets, uf, 4);
    std::memcpy(&s.max_sets, uf + 4, 4);
    s.equiv.resize(s.num_sets);
    s.sizes.resize(s.num_sets);
    std::memcpy(s.equiv.data(), uf + 8, 4 * s.num_sets);
    std::memcpy(s.sizes.data(), uf + 8 + 4 * static_cast<size_t>(s.max_sets), 4 * s.num_sets);
    return s;
}

int root_of(const std::vector<int32_t>& equiv, int x) {
    while (equiv[x] != x) x = equiv[x];
    return x;
}

enum class Path { Arrays, StoredKept, StoredInPlace };

const char* path_name(Path p) {
    switch (p) {
        case Path::Arrays: return "Arrays";
        case Path::StoredKept: return "StoredKept";
        case Path::StoredInPlace: return "StoredInPlace";
    }
    return "?";
}

// Labels and selects through one path; the blob mask gets stride + 3.
int select_through(Path path, const Mask& src, const Mask& guide, Mask& blob) {
    blob = make_mask(src.rows(), src.cols(), src.cols() + 3, 0x77);
    if (path == Path::Arrays) return ConnCompSeg::get_blobs(src, guide, blob);
    Metadata md(src.cols(), src.rows());
    const int labelled = ConnCompSeg::get_blobs_metadata(src, md.data(), md.size);
    if (labelled != kOk) return labelled;
    return ConnCompSeg::get_blobs(guide, md.data(), md.size, path == Path::StoredInPlace, blob);
}

// ---- mask generators -----------------------------------------------------

enum class Kind { Random, UShapes, Diagonals, Comb, Checkerboard };

struct OracleCase {
    const char* name;
    Kind kind;
    double density;  // foreground share of Random, guide share otherwise
    int rows, cols, extra_stride;
};

void draw_u(Mask& m, int top, int left, int h, int w) {
    for (int r = top; r < top + h && r < m.rows(); ++r)
        for (int c = left; c < left + w && c < m.cols(); ++c) {
            const bool arm = c == left || c == left + w - 1;
            const bool base = r == top + h - 1;
            if (arm || base) m.at(r, c) = 255;
        }
}

Mask make_source(const OracleCase& k, std::mt19937& rng) {
    Mask m = make_mask(k.rows, k.cols, k.cols + k.extra_stride);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int r = 0; r < k.rows; ++r)
        for (int c = 0; c < k.cols; ++c) {
            bool on = false;
            switch (k.kind) {
                case Kind::Random: on = u(rng) < k.density; break;
                case Kind::Diagonals: on = (r + c) % 5 == 0 || (r - c + 1000) % 7 == 0; break;
                case Kind::Comb: on = r == k.rows - 1 || (c % 2 == 0 && r % 9 != 4); break;
                case Kind::Checkerboard: on = (r + c) % 2 == 0; break;
                case Kind::UShapes: break;
            }
            m.at(r, c) = on ? static_cast<unsigned char>(1 + rng() % 255) : 0;
        }
    if (k.kind == Kind::UShapes) {
        // Nested and side-by-side U shapes: every arm starts as a set of
        // its own and meets the other only at the base.
        for (int top = 0; top < k.rows; top += 13)
            for (int left = 0; left < k.cols; left += 11) {
                draw_u(m, top, left, 12, 10);
                draw_u(m, top, left + 2, 8, 6);
            }
    }
    return m;
}

Mask make_guide(const OracleCase& k, std::mt19937& rng) {
    const double share = k.kind == Kind::Random ? 0.01 : k.density;
    Mask g = make_mask(k.rows, k.cols, k.cols + 128);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int r = 0; r < k.rows; ++r)
        for (int c = 0; c < k.cols; ++c) g.at(r, c) = u(rng) < share ? 200 : 0;
    return g;
}

class BlobOracle : public ::testing::TestWithParam<OracleCase> {};

// Every path gives the oracle's blobs; a stored labelling partitions the
// pixels exactly as the oracle's components do.
TEST_P(BlobOracle, MatchesConnectedComponents) {
    const OracleCase& k = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng = corvanta_test::make_rng(seed);
        const Mask src = make_source(k, rng);
        const Mask guide = make_guide(k, rng);
        const Mask expected = oracle_blobs(src, guide);
        for (Path p : {Path::Arrays, Path::StoredKept, Path::StoredInPlace}) {
            SCOPED_TRACE(path_name(p));
            Mask blob;
            ASSERT_EQ(select_through(p, src, guide, blob), kOk);
            EXPECT_TRUE(same_pixels(blob, expected));
            // The row padding of the blob mask is cleared too.
            for (int r = 0; r < blob.rows(); ++r)
                for (int c = blob.cols(); c < blob.stride(); ++c) ASSERT_EQ(blob.at(r, c), 0);
        }

        Metadata md(k.cols, k.rows);
        ASSERT_EQ(ConnCompSeg::get_blobs_metadata(src, md.data(), md.size), kOk);
        EXPECT_TRUE(md.view().is_valid());
        const StoredSets sets = stored_sets(md);
        EXPECT_EQ(sets.max_sets, ConnCompSeg::get_max_sets(k.cols, k.rows));
        cv::Mat cv_labels;
        const int components = cv::connectedComponents(as_mat(src), cv_labels, 4, CV_32S);
        const ArrayWrapper<int> labels = md.view().get_label_mask();
        std::vector<int> root_for_cv(components, -1);
        std::vector<int> cv_for_root(sets.num_sets, -1);
        for (int r = 0; r < k.rows; ++r)
            for (int c = 0; c < k.cols; ++c) {
                const int l = labels.at(r, c);
                ASSERT_GE(l, 0);
                ASSERT_LT(static_cast<uint32_t>(l), sets.num_sets);
                const int cv_label = cv_labels.at<int>(r, c);
                ASSERT_EQ(l == 0, cv_label == 0) << r << "," << c;
                const int root = root_of(sets.equiv, l);
                if (root_for_cv[cv_label] < 0) root_for_cv[cv_label] = root;
                if (cv_for_root[root] < 0) cv_for_root[root] = cv_label;
                ASSERT_EQ(root_for_cv[cv_label], root) << r << "," << c;
                ASSERT_EQ(cv_for_root[root], cv_label) << r << "," << c;
            }
    }
}

// The checkerboard needs about half its pixels as sets: beyond the
// buffer's capacity, so only the working-array path has it here (the
// capacity tests cover the buffer).
const OracleCase kOracleCases[] = {
    {"Sparse", Kind::Random, 0.05, 37, 53, 75},
    {"Third", Kind::Random, 0.33, 64, 200, 56},
    {"Half", Kind::Random, 0.5, 41, 129, 0},
    {"Dense", Kind::Random, 0.7, 50, 77, 11},
    {"Full", Kind::Random, 0.98, 33, 31, 97},
    {"OneRow", Kind::Random, 0.6, 1, 300, 0},
    {"OneColumn", Kind::Random, 0.6, 300, 1, 0},
    {"UShapes", Kind::UShapes, 0.02, 52, 66, 62},
    {"Diagonals", Kind::Diagonals, 0.05, 45, 70, 10},
    {"Comb", Kind::Comb, 0.01, 40, 121, 7},
};

INSTANTIATE_TEST_SUITE_P(Masks, BlobOracle, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

TEST(BlobArrays, CheckerboardGrowsItsArrays) {
    OracleCase k{"Checkerboard", Kind::Checkerboard, 0.1, 31, 40, 0};
    std::mt19937 rng = corvanta_test::make_rng(7);
    const Mask src = make_source(k, rng);
    const Mask guide = make_guide(k, rng);
    Mask blob;
    ASSERT_EQ(select_through(Path::Arrays, src, guide, blob), kOk);
    EXPECT_TRUE(same_pixels(blob, oracle_blobs(src, guide)));
}

// ---- the labelling on a small fixture --------------------------------------

// 1 0 1      row 0 opens sets 1 and 2; (1,2) sees up 2 and left 1: it
// 1 1 1      takes 1 (not a root) and joins the two equal singletons,
//            which makes 2 the root of 1 with size 2 (two sets merged).
TEST(BlobLabelling, UShapeStoresProvisionalLabelsAndMergedSets) {
    Mask src = make_mask(2, 3, 128);
    const unsigned char px[2][3] = {{9, 0, 9}, {9, 9, 9}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) src.at(r, c) = px[r][c];
    Metadata md(3, 2);
    ASSERT_EQ(md.size, 36u + 24u + 8u * 2u);
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(src, md.data(), md.size), kOk);
    MetadataBuf v = md.view();
    EXPECT_EQ(v.get_width(), 3);
    EXPECT_EQ(v.get_height(), 2);
    EXPECT_TRUE(v.is_valid());
    const ArrayWrapper<int> labels = v.get_label_mask();
    const int expected[2][3] = {{1, 0, 2}, {1, 1, 1}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(labels.at(r, c), expected[r][c]) << r << "," << c;
    const StoredSets s = stored_sets(md);
    EXPECT_EQ(s.num_sets, 3u);
    EXPECT_EQ(s.max_sets, 4u);
    EXPECT_EQ(s.equiv, (std::vector<int32_t>{0, 2, 2}));
    EXPECT_EQ(s.sizes, (std::vector<int32_t>{1, 1, 2}));
}

// The labelling rule read literally: raster order, one join per pixel
// with two non-zero neighbours, path splitting in every find.
struct LiteralLabelling {
    std::vector<int32_t> labels, equiv, sizes;
    int find(int x) {
        while (equiv[x] != x) {
            const int p = equiv[x];
            equiv[x] = equiv[p];
            x = p;
        }
        return x;
    }
    void join(int a, int b) {
        const int r1 = find(a), r2 = find(b);
        if (r1 == r2) return;
        if (sizes[r1] < sizes[r2]) {
            equiv[r2] = r1;
            sizes[r1] += sizes[r2];
        } else {
            equiv[r1] = r2;
            sizes[r2] += sizes[r1];
        }
    }
    int make_set() {
        equiv.push_back(static_cast<int32_t>(equiv.size()));
        sizes.push_back(1);
        return static_cast<int>(equiv.size()) - 1;
    }
    explicit LiteralLabelling(const Mask& m) : labels(static_cast<size_t>(m.rows()) * m.cols(), 0) {
        make_set();
        const int w = m.cols();
        for (int r = 0; r < m.rows(); ++r)
            for (int c = 0; c < w; ++c) {
                if (m.at(r, c) == 0) continue;
                const int up = r > 0 ? labels[(r - 1) * w + c] : 0;
                const int left = c > 0 ? labels[r * w + c - 1] : 0;
                const int lo = std::min(up, left), hi = std::max(up, left);
                int l;
                if (lo != 0) {
                    join(lo, hi);
                    l = lo;
                } else if (hi != 0) {
                    l = hi;
                } else {
                    l = make_set();
                }
                labels[r * w + c] = l;
            }
    }
    // The selection read literally: the guide set, one join per guided
    // labelled pixel, then one find per pixel in raster order. Returns
    // the blob mask's bytes (W per row).
    std::vector<uint8_t> select(const Mask& guide) {
        const int g = make_set();
        const size_t n = labels.size();
        const int w = guide.cols();
        for (size_t i = 0; i < n; ++i) {
            const int l = labels[i];
            if (guide.at(static_cast<int>(i) / w, static_cast<int>(i) % w) != 0 && l != 0) join(l, g);
        }
        const int root = find(g);
        std::vector<uint8_t> blob(n);
        for (size_t i = 0; i < n; ++i) blob[i] = find(labels[i]) == root ? 255 : 0;
        return blob;
    }
};

// The stored labels, parents and sizes are exactly those of the rule.
TEST_P(BlobOracle, StoresTheLiteralLabelling) {
    const OracleCase& k = GetParam();
    for (uint32_t seed = 11; seed <= 13; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng = corvanta_test::make_rng(seed);
        const Mask src = make_source(k, rng);
        const LiteralLabelling ref(src);
        Metadata md(k.cols, k.rows);
        ASSERT_EQ(ConnCompSeg::get_blobs_metadata(src, md.data(), md.size), kOk);
        const ArrayWrapper<int> labels = md.view().get_label_mask();
        for (int r = 0; r < k.rows; ++r)
            ASSERT_EQ(std::memcmp(labels.array(r), &ref.labels[static_cast<size_t>(r) * k.cols], 4 * k.cols), 0)
                << "row " << r;
        const StoredSets sets = stored_sets(md);
        EXPECT_EQ(sets.equiv, ref.equiv);
        EXPECT_EQ(sets.sizes, ref.sizes);
    }
}

// An in-place selection leaves in the buffer the parents and sizes that
// its joins and its finds in pixel order make.
TEST_P(BlobOracle, InPlaceSelectionLeavesTheLiteralSets) {
    const OracleCase& k = GetParam();
    for (uint32_t seed = 21; seed <= 23; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng = corvanta_test::make_rng(seed);
        const Mask src = make_source(k, rng);
        const Mask guide = make_guide(k, rng);
        LiteralLabelling ref(src);
        const std::vector<uint8_t> expected = ref.select(guide);
        Metadata md(k.cols, k.rows);
        ASSERT_EQ(ConnCompSeg::get_blobs_metadata(src, md.data(), md.size), kOk);
        MetadataBuf v = md.view();
        const uint8_t* const uf = v.get_union_find_addr();  // before the header is cleared
        Mask blob = make_mask(k.rows, k.cols, k.cols, 0x33);
        ASSERT_EQ(ConnCompSeg::get_blobs(guide, md.data(), md.size, true, blob), kOk);
        for (int r = 0; r < k.rows; ++r)
            ASSERT_EQ(std::memcmp(blob.array(r), &expected[static_cast<size_t>(r) * k.cols], k.cols), 0)
                << "row " << r;
        uint32_t num_sets = 0, max_sets = 0;
        std::memcpy(&num_sets, uf, 4);
        std::memcpy(&max_sets, uf + 4, 4);
        ASSERT_EQ(num_sets, ref.equiv.size());
        std::vector<int32_t> equiv(num_sets), sizes(num_sets);
        std::memcpy(equiv.data(), uf + 8, 4 * static_cast<size_t>(num_sets));
        std::memcpy(sizes.data(), uf + 8 + 4 * static_cast<size_t>(max_sets), 4 * static_cast<size_t>(num_sets));
        EXPECT_EQ(equiv, ref.equiv);
        EXPECT_EQ(sizes, ref.sizes);
    }
}

TEST(BlobLabelling, RefusedVectorUnitStillClearsTheLabels) {
    Mask src = make_mask(8, 8, 128);
    src.at(3, 3) = 1;
    Metadata md(8, 8);  // poisoned: stale labels would show
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        ASSERT_EQ(ConnCompSeg::get_blobs_metadata(src, md.data(), md.size), kOk);
    }
    const ArrayWrapper<int> labels = md.view().get_label_mask();
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(labels.at(r, c), (r == 3 && c == 3) ? 1 : 0);
}

// ---- union-find ------------------------------------------------------------

// A buffer form over words: header, then `max` parents and `max` sizes.
struct SetsBuffer {
    explicit SetsBuffer(uint32_t max) : words(2 + 2 * max, 0x5A5A5A5Au) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
    uint32_t bytes() const { return static_cast<uint32_t>(4 * words.size()); }
    int32_t equiv(uint32_t i) const { return static_cast<int32_t>(words[2 + i]); }
    int32_t size(uint32_t i, uint32_t max) const { return static_cast<int32_t>(words[2 + max + i]); }
    std::vector<uint32_t> words;
};

template <typename UF>
struct MakeUnionFind;
template <>
struct MakeUnionFind<ConnCompSeg::UnionFind<true>> {
    SetsBuffer buf{8};
    ConnCompSeg::UnionFind<true> uf{buf.data(), buf.bytes(), true, 8};
};
template <>
struct MakeUnionFind<ConnCompSeg::UnionFind<false>> {
    ConnCompSeg::UnionFind<false> uf;
};

template <typename UF>
class UnionFindRules : public ::testing::Test {};
using Storages = ::testing::Types<ConnCompSeg::UnionFind<true>, ConnCompSeg::UnionFind<false>>;
class StorageNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same<T, ConnCompSeg::UnionFind<true>>::value ? "Buffer" : "Arrays";
    }
};
TYPED_TEST_SUITE(UnionFindRules, Storages, StorageNames);

TYPED_TEST(UnionFindRules, EqualSingletonsJoinUnderTheSecond) {
    MakeUnionFind<TypeParam> m;
    ASSERT_TRUE(m.uf.valid());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(m.uf.make_set(), i);
    EXPECT_EQ(m.uf.get_num_sets(), 4u);
    ASSERT_EQ(m.uf.join(1, 2), 0);
    EXPECT_EQ(m.uf.find(1), 2);
    EXPECT_EQ(m.uf.find(2), 2);
    // Set 3 (one set) is smaller than 2's (two): its root becomes the parent.
    ASSERT_EQ(m.uf.join(1, 3), 0);
    EXPECT_EQ(m.uf.find(1), 3);
    EXPECT_EQ(m.uf.find(2), 3);
    EXPECT_EQ(m.uf.find(0), 0);
    // Joining two members of one set changes nothing.
    ASSERT_EQ(m.uf.join(2, 1), 0);
    EXPECT_EQ(m.uf.find(2), 3);
}

TYPED_TEST(UnionFindRules, FindRefusesSetsOutsideTheCount) {
    MakeUnionFind<TypeParam> m;
    ASSERT_EQ(m.uf.make_set(), 0);
    EXPECT_EQ(m.uf.find(1), -1);
    EXPECT_EQ(m.uf.find(-1), -1);
    EXPECT_NE(m.uf.join(0, 5), 0);
}

TEST(UnionFindBuffer, JoinWritesParentAndMergedSize) {
    SetsBuffer b(8);
    ConnCompSeg::UnionFind<true> uf(b.data(), b.bytes(), true, 8);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(uf.make_set(), i);
    ASSERT_EQ(uf.join(1, 2), 0);
    EXPECT_EQ(b.equiv(1), 2);
    EXPECT_EQ(b.size(2, 8), 2);
    ASSERT_EQ(uf.join(0, 1), 0);  // root 0 (size 1) is smaller than root 2 (size 2)
    EXPECT_EQ(b.equiv(2), 0);
    EXPECT_EQ(b.size(0, 8), 3);
}

TEST(UnionFindBuffer, FindSplitsThePath) {
    SetsBuffer b(4);
    b.words = {4, 4, 0, 0, 1, 2, 1, 1, 1, 1};  // 3 -> 2 -> 1 -> 0
    ConnCompSeg::UnionFind<true> uf(b.data(), b.bytes(), false, 0);
    ASSERT_TRUE(uf.valid());
    EXPECT_EQ(uf.find(3), 0);
    // Each node on the way now points at its former grandparent.
    EXPECT_EQ(b.equiv(3), 1);
    EXPECT_EQ(b.equiv(2), 0);
    EXPECT_EQ(b.equiv(1), 0);
}

TEST(UnionFindBuffer, FindStopsOnACycle) {
    SetsBuffer b(3);
    b.words = {3, 3, 1, 2, 0, 1, 1, 1};  // 0 -> 1 -> 2 -> 0
    ConnCompSeg::UnionFind<true> uf(b.data(), b.bytes(), false, 0);
    ASSERT_TRUE(uf.valid());
    EXPECT_EQ(uf.find(0), -1);
    b.words = {3, 3, 1, 2, 0, 1, 1, 1};
    EXPECT_NE(uf.join(1, 0), 0);
}

TEST(UnionFindBuffer, MakeSetStopsAtCapacity) {
    SetsBuffer b(2);
    ConnCompSeg::UnionFind<true> uf(b.data(), b.bytes(), true, 2);
    EXPECT_EQ(uf.make_set(), 0);
    EXPECT_EQ(uf.make_set(), 1);
    EXPECT_EQ(uf.make_set(), -1);
    EXPECT_EQ(uf.get_num_sets(), 2u);
    EXPECT_EQ(b.words, (std::vector<uint32_t>{2, 2, 0, 1, 1, 1}));
}

TEST(UnionFindBuffer, ConstructorRefusalsLogTheirLines) {
    corvanta_test::LogCapture cap(true);
    SetsBuffer b(2);
    ConnCompSeg::UnionFind<true> null_buf(nullptr, 64, true, 2);
    EXPECT_EQ(null_buf.status(), 1);
    ConnCompSeg::UnionFind<true> misaligned(b.data() + 1, b.bytes() - 1, true, 2);
    EXPECT_EQ(misaligned.status(), 1);
    EXPECT_EQ(cap.count({"Invalid parameters UnionFind", CORVANTA_LOG_ERROR, {}}), 2);
    ConnCompSeg::UnionFind<true> too_many(b.data(), b.bytes(), true, 3);
    EXPECT_EQ(too_many.status(), 1);
    EXPECT_EQ(cap.count({"Invalid buf size UnionFind", CORVANTA_LOG_ERROR, {}}), 1);
    b.words[0] = 3;  // a count beyond the capacity of 2
    b.words[1] = 2;
    ConnCompSeg::UnionFind<true> overfull(b.data(), b.bytes(), false, 0);
    EXPECT_EQ(overfull.status(), 1);
    EXPECT_EQ(cap.count({"Invalid buf size UnionFind", CORVANTA_LOG_ERROR, {}}), 2);
}

TEST(UnionFindArrays, LoadReprCopiesTheStoredSets) {
    SetsBuffer b(4);
    b.words = {3, 4, 0, 2, 2, 99, 1, 1, 2, 99};
    ConnCompSeg::UnionFind<false> uf;
    ASSERT_EQ(uf.load_repr(b.data(), b.bytes()), 0);
    EXPECT_EQ(uf.get_num_sets(), 3u);
    EXPECT_EQ(uf.find(1), 2);
    // The copy is independent of the buffer.
    EXPECT_EQ(uf.make_set(), 3);
    EXPECT_EQ(uf.join(3, 0), 0);
    EXPECT_EQ(b.words[0], 3u);
    EXPECT_EQ(b.words[5], 99u);
}

TEST(UnionFindArrays, LoadReprRefusals) {
    corvanta_test::LogCapture cap(true);
    SetsBuffer b(4);
    b.words = {3, 4, 0, 2, 2, 0, 1, 1, 2, 0};
    ConnCompSeg::UnionFind<false> uf;
    EXPECT_EQ(uf.load_repr(nullptr, 40), kErr);
    EXPECT_EQ(uf.load_repr(b.data(), 7), kErr);
    EXPECT_EQ(uf.load_repr(b.data() + 2, 36), kErr);
    EXPECT_EQ(uf.load_repr(b.data(), 39), kErr);  // 8 + 8 x 4 does not fit
    EXPECT_EQ(cap.count({"Invalid parameters load_repr", CORVANTA_LOG_ERROR, {}}), 4);
    {
        corvanta_test::ScopedYpxRefusal refuse(1);
        EXPECT_EQ(uf.load_repr(b.data(), b.bytes()), kErr);
    }
    EXPECT_EQ(cap.count({"Failed to Memcpy in load_repr", CORVANTA_LOG_ERROR, {}}), 1);
}

// ---- sizes -------------------------------------------------------------------

TEST(BlobMetadata, Sizes) {
    EXPECT_EQ(ConnCompSeg::get_metadata_size(4, 4), 132u);
    EXPECT_EQ(ConnCompSeg::get_metadata_size(1, 1), 48u);
    EXPECT_EQ(ConnCompSeg::get_metadata_size(-1, 5), 0u);
    EXPECT_EQ(ConnCompSeg::get_max_num_conn_comp(4, 4), 4u);
    EXPECT_EQ(ConnCompSeg::get_max_num_conn_comp(5, 3), 6u);
    EXPECT_EQ(ConnCompSeg::get_max_num_conn_comp(0, 9), 0u);
    EXPECT_EQ(ConnCompSeg::get_max_sets(4, 4), 6u);
    EXPECT_EQ(ConnCompSeg::get_max_sets(1920, 1080), 2u + 960u * 540u);
    EXPECT_EQ(ConnCompSeg::get_max_num_conn_comp(INT32_MAX, 1), static_cast<uint32_t>(1u << 30));
    for (int w : {0, 1, 2, 7, 96, 1920})
        for (int h : {0, 1, 3, 40, 1080})
            EXPECT_EQ(MetadataBuf::get_size(w, h, ConnCompSeg::get_max_sets(w, h)),
                      ConnCompSeg::get_metadata_size(w, h))
                << w << "x" << h;
    Metadata md(96, 40);
    MetadataBuf v = md.view();
    v.set_width(96);
    v.set_height(40);
    EXPECT_EQ(v.get_label_mask_offset(), 12u);
    EXPECT_EQ(v.get_label_mask_size(), 4u * 96 * 40);
    EXPECT_EQ(v.get_union_find_offset(), 12u + 4u * 96 * 40);
    EXPECT_EQ(v.get_union_find_size(), 8u + 8u * ConnCompSeg::get_max_sets(96, 40));
    v.set_height(70);  // a label mask past the end of the buffer
    EXPECT_EQ(v.get_union_find_size(), 0u);
}

TEST(BlobMetadata, InitializeWritesOnlyTheFlag) {
    Metadata md(16);
    EXPECT_EQ(ConnCompSeg::initialize_metadata(md.data(), 11), kErr);
    EXPECT_EQ(md.words, std::vector<uint32_t>(4, 0xA5A5A5A5u));
    EXPECT_EQ(ConnCompSeg::initialize_metadata(nullptr, 64), kErr);
    EXPECT_EQ(ConnCompSeg::initialize_metadata(md.data(), 12), kOk);
    EXPECT_EQ(md.words, (std::vector<uint32_t>{0xA5A5A5A5u, 0xA5A5A5A5u, 13u, 0xA5A5A5A5u}));
}

// ---- capacity ------------------------------------------------------------------

struct CapacityCase {
    const char* name;
    int rows, cols;
};

class BlobCapacity : public ::testing::TestWithParam<CapacityCase> {};

// A checkerboard needs more sets than the buffer holds: the labelling
// stops inside the buffer, which ends invalid, and queries then refuse.
TEST_P(BlobCapacity, CheckerboardStopsInsideTheBufferAndEndsInvalid) {
    const CapacityCase& k = GetParam();
    Mask src = make_mask(k.rows, k.cols, k.cols + 5);
    for (int r = 0; r < k.rows; ++r)
        for (int c = 0; c < k.cols; ++c) src.at(r, c) = (r + c) % 2 == 0 ? 255 : 0;
    const uint32_t size = static_cast<uint32_t>(ConnCompSeg::get_metadata_size(k.cols, k.rows));
    constexpr uint32_t kGuard = 64;
    GuardedBuffer buf(size + kGuard);
    corvanta_test::LogCapture cap(true);
    EXPECT_EQ(ConnCompSeg::get_blobs_metadata(src, buf.data(), size), kErr);
    EXPECT_TRUE(buf.poisoned(size, size + kGuard));
    EXPECT_TRUE(buf.slack_intact());
    MetadataBuf v(buf.data(), size);
    EXPECT_FALSE(v.is_valid());
    EXPECT_EQ(v.get_width(), k.cols);
    EXPECT_EQ(cap.count({"Too many blobs for the buffer in get_blobs_metadata", CORVANTA_LOG_ERROR, {}}), 1);
    for (bool in_place : {false, true}) {
        Mask blob = make_mask(k.rows, k.cols, k.cols, 0x33);
        EXPECT_EQ(ConnCompSeg::get_blobs(src, buf.data(), size, in_place, blob), kNoLabelling);
        EXPECT_TRUE(all_bytes(blob, 0x33));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlobCapacity,
                         ::testing::Values(CapacityCase{"Even4x4", 4, 4}, CapacityCase{"Odd11x15", 11, 15},
                                           CapacityCase{"Wide3x64", 3, 64}, CapacityCase{"Tall40x2", 40, 2}),
                         [](const ::testing::TestParamInfo<CapacityCase>& i) { return std::string(i.param.name); });

// Five sets on 4 x 4 fill all six: a kept query still selects, an
// in-place query has no room for its guide set and refuses.
TEST(BlobCapacity, InPlaceGuideNeedsASpareSet) {
    Mask src = make_mask(4, 4, 128);
    const int sets[5][2] = {{0, 0}, {0, 2}, {1, 1}, {2, 0}, {2, 2}};
    for (const auto& rc : sets) src.at(rc[0], rc[1]) = 1;
    Mask guide = make_mask(4, 4, 128);
    guide.at(1, 1) = 1;
    Metadata md(4, 4);
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(src, md.data(), md.size), kOk);
    ASSERT_EQ(stored_sets(md).num_sets, 6u);
    Mask blob = make_mask(4, 4, 4, 0x33);
    ASSERT_EQ(ConnCompSeg::get_blobs(guide, md.data(), md.size, false, blob), kOk);
    EXPECT_TRUE(same_pixels(blob, oracle_blobs(src, guide)));
    blob.fill(0x33, true, true);
    EXPECT_EQ(ConnCompSeg::get_blobs(guide, md.data(), md.size, true, blob), kErr);
    EXPECT_TRUE(all_bytes(blob, 0x33));
    MetadataBuf v = md.view();
    EXPECT_FALSE(v.is_valid());
    EXPECT_EQ(v.get_width(), 0);
    EXPECT_EQ(v.get_height(), 0);
}

// ---- queries on one labelling -----------------------------------------------------

struct TwoSquares {
    Mask src = make_mask(20, 30, 128);
    Mask left_guide = make_mask(20, 30, 128);
    Mask right_guide = make_mask(20, 30, 128);
    Metadata md{30, 20};
    TwoSquares() {
        for (int r = 2; r < 8; ++r)
            for (int c = 2; c < 8; ++c) src.at(r, c) = 255;
        for (int r = 10; r < 18; ++r)
            for (int c = 15; c < 27; ++c) src.at(r, c) = 255;
        left_guide.at(4, 4) = 1;
        right_guide.at(17, 26) = 1;
        right_guide.at(0, 0) = 1;  // background: selects nothing
    }
};

TEST(BlobQueries, TwoKeptQueriesShareOneLabelling) {
    TwoSquares t;
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(t.src, t.md.data(), t.md.size), kOk);
    const std::vector<uint32_t> stored = t.md.words;
    for (const Mask* guide : {&t.left_guide, &t.right_guide, &t.left_guide}) {
        Mask blob = make_mask(20, 30, 128, 0x33);
        ASSERT_EQ(ConnCompSeg::get_blobs(*guide, t.md.data(), t.md.size, false, blob), kOk);
        EXPECT_TRUE(same_pixels(blob, oracle_blobs(t.src, *guide)));
        EXPECT_EQ(t.md.words, stored);  // the buffer is not written
    }
}

TEST(BlobQueries, AnInvalidatingQueryLeavesTheNextOneUntouched) {
    TwoSquares t;
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(t.src, t.md.data(), t.md.size), kOk);
    Mask blob = make_mask(20, 30, 128, 0x33);
    ASSERT_EQ(ConnCompSeg::get_blobs(t.right_guide, t.md.data(), t.md.size, true, blob), kOk);
    EXPECT_TRUE(same_pixels(blob, oracle_blobs(t.src, t.right_guide)));
    EXPECT_EQ(t.md.words[0], 0u);
    EXPECT_EQ(t.md.words[1], 0u);
    EXPECT_EQ(t.md.words[2], 13u);
    for (bool in_place : {false, true}) {
        Mask next = make_mask(20, 30, 128, 0x44);
        EXPECT_EQ(ConnCompSeg::get_blobs(t.left_guide, t.md.data(), t.md.size, in_place, next), kNoLabelling);
        EXPECT_TRUE(all_bytes(next, 0x44));
    }
}

TEST(BlobQueries, GuideOnBackgroundSelectsNothing) {
    TwoSquares t;
    Mask guide = make_mask(20, 30, 128);
    guide.at(0, 0) = 1;
    guide.at(19, 0) = 1;
    for (Path p : {Path::Arrays, Path::StoredKept, Path::StoredInPlace}) {
        Mask blob;
        ASSERT_EQ(select_through(p, t.src, guide, blob), kOk) << path_name(p);
        EXPECT_TRUE(all_bytes(blob, 0)) << path_name(p);
    }
}

// ---- refused arguments ---------------------------------------------------------------

struct Refusal {
    const char* name;
    int status;
    std::function<int(TwoSquares&, Mask& out)> call;
};

class BlobRefusals : public ::testing::TestWithParam<Refusal> {};

// Each refusal answers its status and leaves the output mask (and, where
// it labels, the buffer) as it was.
TEST_P(BlobRefusals, AnswerAndTouchNothing) {
    TwoSquares t;
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(t.src, t.md.data(), t.md.size), kOk);
    const std::vector<uint32_t> stored = t.md.words;
    Mask out = make_mask(20, 30, 128, 0x33);
    EXPECT_EQ(GetParam().call(t, out), GetParam().status);
    EXPECT_TRUE(all_bytes(out, 0x33));
    EXPECT_EQ(t.md.words, stored);
}

Mask sized(int rows, int cols) { return make_mask(rows, cols, 128); }

const Refusal kRefusals[] = {
    {"LabelNullBuffer", kErr, [](TwoSquares& t, Mask&) { return ConnCompSeg::get_blobs_metadata(t.src, nullptr, 1u << 20); }},
    {"LabelShortBuffer", kErr,
     [](TwoSquares& t, Mask&) { return ConnCompSeg::get_blobs_metadata(t.src, t.md.data(), t.md.size - 1); }},
    {"LabelNegativeRows", kErr,
     [](TwoSquares& t, Mask&) {
         return ConnCompSeg::get_blobs_metadata(Mask(-1, 30, 128, t.src.array()), t.md.data(), t.md.size);
     }},
    {"QueryNoLabelling", kNoLabelling,
     [](TwoSquares& t, Mask& out) {
         TwoSquares fresh;
         ConnCompSeg::initialize_metadata(fresh.md.data(), fresh.md.size);
         return ConnCompSeg::get_blobs(t.left_guide, fresh.md.data(), fresh.md.size, false, out);
     }},
    {"QueryZeroedBuffer", kNoLabelling,
     [](TwoSquares& t, Mask& out) {
         Metadata zero(t.md.size);
         std::fill(zero.words.begin(), zero.words.end(), 0u);
         return ConnCompSeg::get_blobs(t.left_guide, zero.data(), zero.size, true, out);
     }},
    {"QueryOtherGuideWidth", kMismatch,
     [](TwoSquares& t, Mask& out) { return ConnCompSeg::get_blobs(sized(20, 31), t.md.data(), t.md.size, false, out); }},
    {"QueryOtherBlobRows", kMismatch,
     [](TwoSquares& t, Mask&) {
         Mask other = sized(19, 30);
         return ConnCompSeg::get_blobs(t.left_guide, t.md.data(), t.md.size, true, other);
     }},
    {"QueryShortBuffer", kErr,
     [](TwoSquares& t, Mask& out) { return ConnCompSeg::get_blobs(t.left_guide, t.md.data(), t.md.size - 4, true, out); }},
    {"QueryTinyBuffer", kErr,
     [](TwoSquares& t, Mask& out) { return ConnCompSeg::get_blobs(t.left_guide, t.md.data(), 11, true, out); }},
    {"QueryNullBuffer", kErr,
     [](TwoSquares& t, Mask& out) { return ConnCompSeg::get_blobs(t.left_guide, nullptr, t.md.size, false, out); }},
    {"ArraysOtherGuideSize", kMismatch,
     [](TwoSquares& t, Mask& out) { return ConnCompSeg::get_blobs(t.src, sized(20, 29), out); }},
    {"ArraysOtherBlobSize", kMismatch,
     [](TwoSquares& t, Mask&) {
         Mask other = sized(21, 30);
         return ConnCompSeg::get_blobs(t.src, t.left_guide, other);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlobRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A misaligned buffer passes the size checks but not the union-find's:
// the header is written, flagged as holding nothing.
TEST(BlobMetadata, MisalignedBufferIsLeftInvalid) {
    TwoSquares t;
    Metadata md(t.md.size + 4);
    corvanta_test::LogCapture cap(true);
    EXPECT_EQ(ConnCompSeg::get_blobs_metadata(t.src, md.data() + 2, t.md.size), kErr);
    MetadataBuf v(md.data() + 2, t.md.size);
    EXPECT_EQ(v.get_width(), 30);
    EXPECT_EQ(v.get_height(), 20);
    EXPECT_FALSE(v.is_valid());
    EXPECT_EQ(cap.count({"Invalid parameters UnionFind", CORVANTA_LOG_ERROR, {}}), 1);
    EXPECT_EQ(cap.count({"Invalid equiv manager get_blobs_metadata", CORVANTA_LOG_ERROR, {}}), 1);
}

// ---- corrupted buffers -----------------------------------------------------------------

// Offsets inside the stored labelling of TwoSquares (30 x 20).
struct Layout {
    static constexpr uint32_t kW = 30, kH = 20;
    static constexpr uint32_t label(uint32_t r, uint32_t c) { return 12 + 4 * (r * kW + c); }
    static constexpr uint32_t uf = 12 + 4 * kW * kH;
    static constexpr uint32_t max_sets = 2 + 15 * 10;
    static constexpr uint32_t equiv(uint32_t i) { return uf + 8 + 4 * i; }
    static constexpr uint32_t size(uint32_t i) { return uf + 8 + 4 * max_sets + 4 * i; }
};

struct Corruption {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (byte offset, word)
    int kept_status;
    int in_place_status;
    bool oracle = true;  // an answer of 0 gives the uncorrupted blobs
};

class BlobCorruption : public ::testing::TestWithParam<Corruption> {};

// Whatever a caller's buffer holds, a query reads and writes only inside
// it and answers as the table says. Each query runs on a buffer whose end
// touches a PROT_NONE page and on an exact heap block (which the address
// sanitizer guards on both sides). The kept query does not write the
// buffer.
TEST_P(BlobCorruption, NeverLeavesTheBuffer) {
    const Corruption& k = GetParam();
    TwoSquares t;
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(t.src, t.md.data(), t.md.size), kOk);
    ASSERT_EQ(stored_sets(t.md).num_sets, 3u);
    ASSERT_EQ(stored_sets(t.md).max_sets, Layout::max_sets);
    GuardedBuffer guarded(t.md.size);
    std::vector<uint8_t> heap(t.md.size);
    for (uint8_t* buf : {guarded.data(), heap.data()}) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (in_place ? "in place" : "kept")
                                              << (buf == heap.data() ? ", heap" : ", guarded"));
            std::memcpy(buf, t.md.data(), t.md.size);
            for (const auto& w : k.writes) std::memcpy(buf + w.first, &w.second, 4);
            const std::vector<uint8_t> before(buf, buf + t.md.size);
            Mask blob = make_mask(20, 30, 128, 0x33);
            const int status = ConnCompSeg::get_blobs(t.left_guide, buf, t.md.size, in_place, blob);
            EXPECT_EQ(status, in_place ? k.in_place_status : k.kept_status);
            if (status == kOk && k.oracle) {
                EXPECT_TRUE(same_pixels(blob, oracle_blobs(t.src, t.left_guide)));
            } else if (status == kOk) {
                EXPECT_FALSE(all_bytes(blob, 0x33));
            } else {
                EXPECT_TRUE(all_bytes(blob, 0x33) || all_bytes(blob, 0));
            }
            if (!in_place) {
                EXPECT_EQ(std::vector<uint8_t>(buf, buf + t.md.size), before);
            }
        }
    }
    EXPECT_TRUE(guarded.slack_intact());
}

// The left square holds label 1, the right one label 2 (sets 0 to 2).
const Corruption kCorruptions[] = {
    {"GuideLabelPastSets", {{Layout::label(4, 4), 3}}, kErr, kErr},
    {"GuideLabelNegative", {{Layout::label(4, 4), 0xFFFFFFFFu}}, kErr, kErr},
    {"OtherLabelPastSets", {{Layout::label(12, 20), 3}}, kErr, kErr},
    {"OtherLabelMinInt", {{Layout::label(12, 20), 0x80000000u}}, kErr, kErr},
    {"BackgroundLabelHuge", {{Layout::label(0, 29), 0x7FFFFFFFu}}, kErr, kErr},
    {"ParentPastSets", {{Layout::equiv(1), 4}}, kErr, kErr},  // 3 is the guide set
    {"ParentFarPastSets", {{Layout::equiv(1), 0x40000000u}}, kErr, kErr},
    {"ParentNegative", {{Layout::equiv(2), 0xFFFFFFFBu}}, kErr, kErr},
    // Path splitting takes this cycle apart before the walk's bound: an
    // answer, though not the uncorrupted one.
    {"ParentCycle", {{Layout::equiv(0), 1}, {Layout::equiv(1), 2}, {Layout::equiv(2), 0}}, kOk, kOk, false},
    {"NumSetsZero", {{Layout::uf, 0}}, kErr, kErr},
    {"NumSetsPastMax", {{Layout::uf, Layout::max_sets + 1}}, kErr, kErr},
    {"NumSetsHuge", {{Layout::uf, 0xFFFFFFFFu}}, kErr, kErr},
    {"MaxSetsHuge", {{Layout::uf + 4, 0xFFFFFFFFu}}, kErr, kErr},
    {"MaxSetsWrapsIn32Bits", {{Layout::uf + 4, 0x20000000u}}, kErr, kErr},
    {"MaxSetsBelowNumSets", {{Layout::uf + 4, 2}}, kErr, kErr},
    {"WidthOther", {{0, 31}}, kMismatch, kMismatch},
    {"HeightNegative", {{4, 0xFFFFFFFFu}}, kErr, kErr},
    {"FlagCleared", {{8, 0}}, kNoLabelling, kNoLabelling},
    // Sizes only steer which root becomes the parent: any values select
    // the same blobs.
    {"SizesHuge", {{Layout::size(1), 0x7FFFFFFFu}, {Layout::size(2), 0x7FFFFFFFu}}, kOk, kOk},
    // A smaller stored capacity with the counts inside it is consistent;
    // in place it leaves no room for the guide set.
    {"MaxSetsEqualsNumSets", {{Layout::uf + 4, 3}}, kOk, kErr},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlobCorruption, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Random words of a labelled buffer overwritten with values near the
// edges of every index range: each query answers a status, touches nothing
// outside its exact heap block and, kept, does not write it.
TEST(BlobCorruption, RandomOverwritesStayInsideTheBuffer) {
    TwoSquares t;
    ASSERT_EQ(ConnCompSeg::get_blobs_metadata(t.src, t.md.data(), t.md.size), kOk);
    const uint32_t edges[] = {0,          1,          2,          3,           4,           Layout::max_sets - 1,
                              Layout::max_sets, Layout::max_sets + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                              0x20000000u, 113,        13};
    std::mt19937 rng = corvanta_test::make_rng(2024);
    const uint32_t words = t.md.size / 4;
    for (int iter = 0; iter < 400; ++iter) {
        SCOPED_TRACE(iter);
        std::vector<uint8_t> heap(t.md.data(), t.md.data() + t.md.size);
        const int n = corvanta_test::uniform_int(rng, 1, 4);
        for (int i = 0; i < n; ++i) {
            // Mostly the header, the counts and the sets in use; sometimes anywhere.
            const uint32_t hot[] = {0, 1, 2, Layout::uf / 4, Layout::uf / 4 + 1, Layout::equiv(0) / 4,
                                    Layout::equiv(1) / 4, Layout::equiv(2) / 4, Layout::label(4, 4) / 4,
                                    Layout::label(12, 20) / 4};
            const uint32_t w = rng() % 3 == 0 ? rng() % words : hot[rng() % (sizeof(hot) / sizeof(hot[0]))];
            const uint32_t v = rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : edges[rng() % (sizeof(edges) / 4)];
            std::memcpy(heap.data() + 4 * w, &v, 4);
        }
        const std::vector<uint8_t> before = heap;
        for (bool in_place : {false, true}) {
            std::vector<uint8_t> buf = before;
            Mask blob = make_mask(20, 30, 128, 0x33);
            const int status = ConnCompSeg::get_blobs(t.left_guide, buf.data(), t.md.size, in_place, blob);
            EXPECT_TRUE(status == kOk || status == kErr || status == kMismatch || status == kNoLabelling) << status;
            if (!in_place) {
                EXPECT_EQ(buf, before);
            }
        }
    }
}

}  // namespace
