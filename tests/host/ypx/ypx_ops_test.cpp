// Table-driven test of the vector operations against scalar references.
//
// Every case runs one operation on the edge values of its lane types
// (every combination of them across its operands, spread over the lanes
// of as many calls as needed) and then on random vectors whose lanes mix
// random bits with edge values, and compares each result lane with a
// scalar reference written from the operation's stated meaning: exact
// arithmetic in wide integers, then the clamp, rounding or wrap the name
// promises. Float lanes compare bit for bit (any NaN equals any NaN).
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ypx.h"

namespace {

// ---- lane views of vectors, pairs and scalars ------------------------------

// Lane type of a vector, a pair of vectors (lo then hi) or a scalar result.
template <typename V, typename = void>
struct LaneOf {
    using type = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<V&>()[0])>>;
};
// Picked when V has a member `lo`, which is how a pair of vectors is recognised. The lane type
// comes from that half by recursion, so a pair and its single vector share one lane type. The
// primary template is then never instantiated for V, so a pair needs no subscript operator.
template <typename V>
struct LaneOf<V, std::void_t<decltype(std::declval<V&>().lo)>> {
    using type = typename LaneOf<decltype(V::lo)>::type;
};
// Scalars have no operator[], so the primary template cannot serve them. With this form a
// reduction that returns a plain number is handled as a result of exactly one lane.
template <typename V>
struct LaneOf<V, std::enable_if_t<std::is_arithmetic_v<V>>> {
    using type = V;
};
template <typename V>
using lane_t = typename LaneOf<V>::type;

// Counts from the full object size, so a pair yields the lanes of both halves: two 128-byte
// vectors of 16-bit lanes give 256 / 2 = 128. A type with padding would be counted wrongly, so
// pairs must hold just their two vectors.
template <typename V>
constexpr size_t kLanes = sizeof(V) / sizeof(lane_t<V>);

// The lanes of a value of type V in memory order (a pair: lo's lanes, then
// hi's).
template <typename V>
using Lanes = std::array<lane_t<V>, kLanes<V>>;

template <typename V>
Lanes<V> to_lanes(const V& v) {
    // The memcpy below is sized by V, so this equality is what keeps it from running past the
    // array.
    static_assert(sizeof(V) == sizeof(Lanes<V>), "layout");
    Lanes<V> l;
    std::memcpy(l.data(), &v, sizeof(V));
    return l;
}

// ---- edge values and random lanes --------------------------------------------

template <typename T>
std::vector<T> edges();

// The edge lists set the cost of the exhaustive phase: a two-operand byte operation has 12 * 12 =
// 144 combinations, which fill two calls of 128 lanes, while a three-operand one has 1728 and
// needs 14 calls. Adding a value multiplies the work accordingly.
template <>
std::vector<uint8_t> edges() { return {0, 1, 2, 63, 64, 126, 127, 128, 129, 191, 254, 255}; }
template <>
std::vector<int8_t> edges() { return {-128, -127, -64, -2, -1, 0, 1, 2, 63, 126, 127}; }
template <>
std::vector<uint16_t> edges() {
    return {0, 1, 2, 127, 128, 255, 256, 0x3FFF, 0x4000, 32767, 32768, 32769, 65534, 65535};
}
template <>
std::vector<int16_t> edges() {
    return {-32768, -32767, -16384, -256, -255, -129, -128, -2, -1, 0,
            1,      2,      127,    128,  255,  256,  16383, 16384, 32766, 32767};
}
template <>
std::vector<uint32_t> edges() {
    return {0, 1, 2, 255, 65535, 65536, 0x3FFFFFFF, 0x40000000, 0x7FFFFFFF, 0x80000000,
            0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
}
template <>
std::vector<int32_t> edges() {
    return {INT32_MIN, INT32_MIN + 1, -65536, -32769, -32768, -2, -1, 0, 1, 2, 32767, 32768,
            65535, INT32_MAX - 1, INT32_MAX};
}
template <>
std::vector<float> edges() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values where float conversion tends to go wrong. 0.49999997f is the float just below 0.5, so
    // "add 0.5 and floor" would give 1 instead of 0. 8388607.5f is the largest float with a
    // fraction of one half. 2147483520.0f and -2147483904.0f are the neighbours of the int32
    // limits: the first still fits, the second does not. 1e-45f is a denormal, which flushing to
    // zero would lose.
    return {0.0f,          -0.0f,         0.5f,           -0.5f,          1.0f,
            -1.0f,         1.5f,          -1.5f,          2.5f,           -2.5f,
            0.49999997f,   8388607.5f,    8388608.0f,     -8388609.0f,    16777217.0f,
            2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 3e9f,
            -3e9f,         FLT_MAX,       -FLT_MAX,       FLT_MIN,        1e-45f,
            inf,           -inf,          nan,            -nan};
}

// Needed even where no operand has 64-bit lanes: with_kind instantiates its callable for each lane
// kind, so edge_count and random_lane require this specialization to exist.
template <>
std::vector<int64_t> edges() { return {INT64_MIN, -1, 0, 1, INT64_MAX}; }

// A random lane: random bits, an edge value, or (floats) a multiple of 1/4
// of moderate size, so halves and ties are common.
template <typename T>
T random_lane(std::mt19937& rng) {
    // Built once per lane type and reused, since this function runs for each lane of each random
    // vector.
    static const std::vector<T> e = edges<T>();
    const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
    // One lane in four is an edge value, so edge values also meet random neighbours and random
    // partners in other operands.
    if (kind == 0) return e[std::uniform_int_distribution<size_t>(0, e.size() - 1)(rng)];
    if constexpr (std::is_floating_point_v<T>) {
        // Values lie between -2^24 and 2^24. Fully random bit patterns would seldom land on
        // something like 2.5, which is where rounding rules differ.
        if (kind == 1)
            return static_cast<float>(std::uniform_int_distribution<int>(-(1 << 26), 1 << 26)(rng)) / 4;
        // The other half of the float lanes takes raw bits, so NaNs, infinities and denormals can
        // occur as well. Copying the bits avoids a numeric conversion.
        const uint32_t bits = static_cast<uint32_t>(rng());
        T f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    } else {
        using U = std::make_unsigned_t<T>;
        // The unsigned step reduces the 32 random bits modulo the lane width before they are
        // reinterpreted as T, so negative lanes are as likely as the others.
        return static_cast<T>(static_cast<U>(rng()));
    }
}

template <typename T>
bool same_lane(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        // NaN payload and sign are deliberately not compared. What remains goes through memcmp
        // rather than ==, because == would accept +0.0 where -0.0 is expected.
        if (std::isnan(a) && std::isnan(b)) return true;
        return std::memcmp(&a, &b, sizeof a) == 0;
    } else {
        return a == b;
    }
}

template <typename T>
std::string show(T v) {
    std::ostringstream s;
    if constexpr (std::is_floating_point_v<T>) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Nine significant digits are enough to tell any two floats apart; the bit pattern printed
        // next to them separates NaNs too.
        s.precision(9);
        s << v << " (0x" << std::hex << bits << ")";
    } else {
        // The unary plus promotes 8-bit lanes to int. Without it the stream would print them as
        // characters.
        s << +v;
    }
    return s.str();
}

// ---- lane kinds: the checker works on bytes, typed only through these -------

enum class Kind { u8, i8, u16, i16, u32, i32, f32, i64 };

// Maps a C++ lane type to its run-time tag, the inverse of with_kind. Both lists and the enum must
// be extended together when a lane type is added; here an unlisted type stops at the
// static_assert.
template <typename T>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<T, uint8_t>) return Kind::u8;
    else if constexpr (std::is_same_v<T, int8_t>) return Kind::i8;
    else if constexpr (std::is_same_v<T, uint16_t>) return Kind::u16;
    else if constexpr (std::is_same_v<T, int16_t>) return Kind::i16;
    else if constexpr (std::is_same_v<T, uint32_t>) return Kind::u32;
    else if constexpr (std::is_same_v<T, int32_t>) return Kind::i32;
    else if constexpr (std::is_same_v<T, float>) return Kind::f32;
    else {
        static_assert(std::is_same_v<T, int64_t>, "lane type");
        return Kind::i64;
    }
}

// Calls f with a value of the lane type of kind k (only the type matters).
template <typename F>
auto with_kind(Kind k, F f) {
    // Turns a run-time kind back into a compile-time type: f receives a zero value and reads its
    // type with decltype. The return type is deduced from all these returns, so f must return the
    // same type for each kind.
    switch (k) {
        case Kind::u8: return f(uint8_t{});
        case Kind::i8: return f(int8_t{});
        case Kind::u16: return f(uint16_t{});
        case Kind::i16: return f(int16_t{});
        case Kind::u32: return f(uint32_t{});
        case Kind::i32: return f(int32_t{});
        case Kind::f32: return f(float{});
        // Leaves the switch for the final return, so the function ends in a return on each path,
        // which a switch with eight returning cases would not show to the compiler.
        case Kind::i64: break;
    }
    return f(int64_t{});
}

size_t kind_bytes(Kind k) {
    return with_kind(k, [](auto t) { return sizeof t; });
}

// One operand or result: its lane kind and its size in bytes.
struct Operand {
    Kind kind;
    // Size of the whole operand, not of one lane. A pair counts both vectors and a scalar just
    // itself, so lanes() gives 1 for a 32-bit sum.
    size_t bytes;
    size_t lanes() const { return bytes / kind_bytes(kind); }
};

using Bytes = std::vector<uint8_t>;

template <typename T>
T lane_at(const Bytes& b, size_t i) {
    // The index counts lanes of T, not bytes, and is not checked, so callers keep it below the
    // operand's lane count. Copying avoids alignment and aliasing trouble with the byte buffer.
    T v;
    std::memcpy(&v, b.data() + i * sizeof(T), sizeof v);
    return v;
}
template <typename T>
void set_lane(Bytes& b, size_t i, T v) {
    std::memcpy(b.data() + i * sizeof(T), &v, sizeof v);
}

// Size of the list that set_edge_lane indexes. run_op_test takes its digits modulo this count,
// which keeps `which` in range there.
size_t edge_count(Kind k) {
    return with_kind(k, [](auto t) { return edges<decltype(t)>().size(); });
}
// `which` is an index into the edge list of the operand's own lane type and must be below
// edge_count(o.kind).
void set_edge_lane(const Operand& o, Bytes& b, size_t lane, size_t which) {
    with_kind(o.kind, [&](auto t) {
        using T = decltype(t);
        set_lane<T>(b, lane, edges<T>()[which]);
        return 0;
    });
}
// Overwrites all lanes of the operand, so a buffer can be reused from call to call without stale
// values. The draws come from the shared generator, so the order of calls determines the data.
void fill_random(const Operand& o, Bytes& b, std::mt19937& rng) {
    with_kind(o.kind, [&](auto t) {
        using T = decltype(t);
        for (size_t i = 0; i < o.lanes(); ++i) set_lane<T>(b, i, random_lane<T>(rng));
        return 0;
    });
}
bool same_lane_at(const Operand& o, const Bytes& x, const Bytes& y, size_t i) {
    return with_kind(o.kind, [&](auto t) {
        using T = decltype(t);
        return same_lane(lane_at<T>(x, i), lane_at<T>(y, i));
    });
}
std::string show_lane_at(const Operand& o, const Bytes& b, size_t i) {
    // Operands may have fewer lanes than the result. In a narrowing from 16 to 8 bits, result lane
    // 100 has no counterpart in inputs of 64 lanes, so a dash is printed instead of reading past
    // the buffer.
    if (i >= o.lanes()) return "-";
    return with_kind(o.kind, [&](auto t) { return show(lane_at<decltype(t)>(b, i)); });
}

// ---- the checker ----------------------------------------------------------------

// One case of the table: the operation and its reference, both on the bytes
// of the operands (the typed adapters are made by make_op_test below).
struct OpTest {
    std::string name;
    // Operand descriptions in argument order. The buffers handed to vec and ref must follow the
    // same order and have these sizes.
    std::vector<Operand> in;
    Operand out;
    // Storing the operation behind a function on bytes lets operations of different signatures
    // share one checker, so check_call and run_op_test are not templates.
    std::function<void(const std::vector<Bytes>&, Bytes&)> vec;
    std::function<void(const std::vector<Bytes>&, Bytes&)> ref;
};

// Compares one call; reports at most `budget` mismatching lanes, with the
// same-index lanes of the inputs.
void check_call(const OpTest& s, const std::vector<Bytes>& in, const char* what, int& budget) {
    // Both buffers have the size of the result and start at zero. The reference and the operation
    // each get the same unmodified inputs, so a difference can come only from how they compute.
    Bytes want(s.out.bytes, 0), got(s.out.bytes, 0);
    s.ref(in, want);
    s.vec(in, got);
    // The budget belongs to the caller and carries over between calls. Once it is used up the
    // comparison stops, so an operation that is wrong everywhere does not flood the log.
    for (size_t i = 0; i < s.out.lanes() && budget > 0; ++i) {
        if (same_lane_at(s.out, got, want, i)) continue;
        --budget;
        std::ostringstream m;
        m << s.name << " (" << what << "): lane " << i << " got " << show_lane_at(s.out, got, i)
          << ", want " << show_lane_at(s.out, want, i) << "; input lanes " << i << ":";
        // These are the input lanes with the same index as the result lane. For operations that
        // move lanes, such as packing, they are not necessarily the lanes the result was built
        // from.
        for (size_t k = 0; k < in.size(); ++k) m << " " << show_lane_at(s.in[k], in[k], i);
        ADD_FAILURE() << m.str();
    }
}

// Every combination of the operands' edge values (lane i of call j carries
// combination j * lanes + i, in mixed radix over the edge lists; the other
// lanes are random), then random vectors.
void run_op_test(const OpTest& s, std::mt19937& rng) {
    // The smallest lane count among the operands, so that lane i exists in each of them when a
    // combination is placed there. At least one operand is required, since in[0] is read
    // unconditionally.
    size_t lanes = s.in[0].lanes(), combos = 1;
    // Product of the edge list sizes. Two int16 operands have 20 values each, so 400 combinations
    // spread over 64 lanes take 7 calls, the last of which carries 16.
    for (const Operand& o : s.in) {
        lanes = std::min(lanes, o.lanes());
        combos *= edge_count(o.kind);
    }
    std::vector<Bytes> in(s.in.size());
    for (size_t k = 0; k < in.size(); ++k) in[k].resize(s.in[k].bytes);
    // Shared by the edge phase and the random phase: after four reported lanes both loops end.
    int budget = 4;
    for (size_t base = 0; base < combos && budget > 0; base += lanes) {
        // Must come before the edge values are written, as it overwrites whole operands. It leaves
        // random data in lanes that receive no combination: the tail of the last call, and the
        // extra lanes of operands longer than the shortest.
        for (size_t k = 0; k < in.size(); ++k) fill_random(s.in[k], in[k], rng);
        for (size_t i = 0; i < lanes && base + i < combos; ++i) {
            // The combination number is split into one digit per operand, the first operand
            // varying fastest. For two uint8 operands, combination 45 gives 45 % 12 = 9, value
            // 191, for the first, and 45 / 12 = 3, value 63, for the second.
            size_t c = base + i;
            for (size_t k = 0; k < in.size(); ++k) {
                const size_t n = edge_count(s.in[k].kind);
                set_edge_lane(s.in[k], in[k], i, c % n);
                c /= n;
            }
        }
        check_call(s, in, "edge values", budget);
    }
    // Covers what the edge phase cannot: lanes that all differ at once, and operations whose
    // result lane depends on several lanes of the same operand.
    for (int round = 0; round < 300 && budget > 0; ++round) {
        for (size_t k = 0; k < in.size(); ++k) fill_random(s.in[k], in[k], rng);
        check_call(s, in, "random", budget);
    }
}

template <typename V>
Operand operand_of() {
    // Both fields derive from V, so the sizes used to allocate the buffers match those that
    // value_of and lanes_of copy out.
    return Operand{kind_of<lane_t<V>>(), sizeof(V)};
}

template <typename V>
V value_of(const Bytes& b) {
    // The buffer must hold at least sizeof(V) bytes; run_op_test sizes it from operand_of<V>.
    V v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}
template <typename V>
Lanes<V> lanes_of(const Bytes& b) {
    Lanes<V> l;
    std::memcpy(l.data(), b.data(), sizeof l);
    return l;
}

// A op_test for op (A... -> R) with ref (fills Lanes<R> from the Lanes<A>...).
template <typename R, typename... A, typename Op, typename Ref, size_t... I>
OpTest make_op_test_impl(std::string name, Op op, Ref ref, std::index_sequence<I...>) {
    // Expanding A in order makes in[k] describe the k-th argument. The two functions start empty
    // and are filled in below.
    OpTest s{std::move(name), {operand_of<A>()...}, operand_of<R>(), {}, {}};
    // The operation is captured by value, because the OpTest outlives this call and is copied into
    // the table.
    s.vec = [op](const std::vector<Bytes>& in, Bytes& out) {
        const R r = op(value_of<A>(in[I])...);
        std::memcpy(out.data(), &r, sizeof r);
    };
    s.ref = [ref](const std::vector<Bytes>& in, Bytes& out) {
        // The array is zeroed first, so a lane that the reference leaves unset is expected to be
        // 0, not an arbitrary value.
        Lanes<R> l{};
        ref(l, lanes_of<A>(in[I])...);
        std::memcpy(out.data(), l.data(), sizeof l);
    };
    return s;
}
template <typename R, typename... A, typename Op, typename Ref>
OpTest make_op_test(std::string name, Op op, Ref ref) {
    // R and A... cannot be deduced from a generic lambda and must be given explicitly, either
    // through Sig or directly as in YPX_SHIFT_CASE. The index sequence has one entry per operand.
    return make_op_test_impl<R, A...>(std::move(name), op, ref, std::index_sequence_for<A...>{});
}

// The result and operand types of an operation, from the type of a pointer
// to it (only named in decltype, so the operation itself is always called
// inline).
template <typename F>
struct Sig;
// Matches a plain function pointer type and takes it apart. This is where YPX_CASE learns the lane
// types, so the table does not have to spell them out.
template <typename R, typename... A>
struct Sig<R (*)(A...)> {
    template <typename Op, typename Ref>
    static OpTest op_test(std::string name, Op op, Ref ref) {
        return make_op_test<R, A...>(std::move(name), op, ref);
    }
};

// A lane-by-lane reference from a scalar function of the lanes.
template <typename F>
auto lanewise(F f) {
    // The loop runs over the result lanes, so each input must have at least that many. The value
    // of f is converted to the result's lane type on assignment, hence references that could leave
    // its range must clamp or wrap first.
    return [f](auto& out, const auto&... in) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = f(in[i]...);
    };
}

struct Case {
    std::string name;
    // Owns copies of its OpTests, so a Case can be copied by gtest and run long after the table
    // was built. One Case may run several OpTests, as the shifts do for their counts.
    std::function<void(std::mt19937&)> run;
};

// gtest prints a case by its operation's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A case for `fn` with reference `ref` (given Lanes<R>& out, then the
// input lanes).
#define YPX_CASE(fn, ref)                                                                    \
    [&] {                                                                                    \
        const OpTest op_test = Sig<decltype(&fn)>::op_test(#fn, [](auto... v) { return fn(v...); }, ref); \
        return Case{#fn, [op_test](std::mt19937& rng) { run_op_test(op_test, rng); }};                \
    }()

// A case for a shift-like `fn(vector, count)`, checked for every count in
// [0, max_n] with a reference ref(n) -> lane function.
#define YPX_SHIFT_CASE(fn, V, max_n, ref)                                                     \
    [&] {                                                                                     \
        std::vector<OpTest> op_tests;                                                              \
        for (unsigned n = 0; n <= (max_n); ++n)                                               \
            op_tests.push_back(make_op_test<V, V>(std::string(#fn) + " n=" + std::to_string(n),     \
                                            [n](V a) { return fn(a, n); }, lanewise(ref(n)))); \
        return Case{#fn, [op_tests](std::mt19937& rng) {                                         \
                        for (const OpTest& s : op_tests) run_op_test(s, rng);                         \
                    }};                                                                       \
    }()

// ---- scalar helpers of the references ------------------------------------------

template <typename T>
T clamp_to(int64_t v) {
    // The limits are widened to 64 bits so the comparison is exact for signed and unsigned T
    // alike: for uint8_t, 300 becomes 255 and -5 becomes 0.
    const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
}

// Wraps v modulo 2^bits of T.
template <typename T>
T wrap(int64_t v) {
    using U = std::make_unsigned_t<T>;
    // Conversion to unsigned is defined as reduction modulo a power of two, also for negative v.
    // For int8_t, 127 + 1 = 128 becomes -128; for uint8_t, 0 - 1 becomes 255.
    return static_cast<T>(static_cast<U>(static_cast<uint64_t>(v)));
}

// floor(a / 2^n) for 0 <= n < 62, by division (no shifts of negatives).
int64_t floor_div_pow2(int64_t a, unsigned n) {
    const int64_t d = int64_t{1} << n;
    // Division truncates toward zero, which is one too high for negative inexact quotients. For a
    // = -5, n = 1: q = -2 with remainder -1, so the correction yields -3. An exact quotient such
    // as -4 / 2 stays as it is.
    int64_t q = a / d;
    if (a % d != 0 && a < 0) --q;
    return q;
}

// ---- the table -----------------------------------------------------------------------

std::vector<Case> all_cases() {
    using i64 = int64_t;
    std::vector<Case> c;

    // Wrapping add and subtract.
    c.push_back(YPX_CASE(ypx_add_vu8, lanewise([](uint8_t a, uint8_t b) { return wrap<uint8_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_vu8, lanewise([](uint8_t a, uint8_t b) { return wrap<uint8_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_vi8, lanewise([](int8_t a, int8_t b) { return wrap<int8_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_vi8, lanewise([](int8_t a, int8_t b) { return wrap<int8_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_vu16, lanewise([](uint16_t a, uint16_t b) { return wrap<uint16_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_vu16, lanewise([](uint16_t a, uint16_t b) { return wrap<uint16_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_vi16, lanewise([](int16_t a, int16_t b) { return wrap<int16_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_vi16, lanewise([](int16_t a, int16_t b) { return wrap<int16_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_vu32, lanewise([](uint32_t a, uint32_t b) { return wrap<uint32_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_vu32, lanewise([](uint32_t a, uint32_t b) { return wrap<uint32_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_vi32, lanewise([](int32_t a, int32_t b) { return wrap<int32_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_vi32, lanewise([](int32_t a, int32_t b) { return wrap<int32_t>(i64{a} - b); })));

    // Saturating add and subtract.
    c.push_back(YPX_CASE(ypx_add_sat_vu8, lanewise([](uint8_t a, uint8_t b) { return clamp_to<uint8_t>(i64{a} + b); })));
    // The difference is formed in a signed 64-bit integer, so 1 - 2 is really -1 and clamps to 0.
    // In unsigned arithmetic it would wrap to a large value and clamp to the top instead.
    c.push_back(YPX_CASE(ypx_sub_sat_vu8, lanewise([](uint8_t a, uint8_t b) { return clamp_to<uint8_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_sat_vu16, lanewise([](uint16_t a, uint16_t b) { return clamp_to<uint16_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_sat_vu16, lanewise([](uint16_t a, uint16_t b) { return clamp_to<uint16_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_sat_vi16, lanewise([](int16_t a, int16_t b) { return clamp_to<int16_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_sat_vi16, lanewise([](int16_t a, int16_t b) { return clamp_to<int16_t>(i64{a} - b); })));
    c.push_back(YPX_CASE(ypx_add_sat_vi32, lanewise([](int32_t a, int32_t b) { return clamp_to<int32_t>(i64{a} + b); })));
    c.push_back(YPX_CASE(ypx_sub_sat_vi32, lanewise([](int32_t a, int32_t b) { return clamp_to<int32_t>(i64{a} - b); })));

    // Minimum and maximum.
    auto mn = [](auto a, auto b) { return a < b ? a : b; };
    // When neither operand is greater the second is returned. That is invisible for integers but
    // observable for floats, so rewriting the comparison the other way round would change what the
    // float cases expect.
    auto mx = [](auto a, auto b) { return a > b ? a : b; };
    c.push_back(YPX_CASE(ypx_min_vu8, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vu8, lanewise(mx)));
    c.push_back(YPX_CASE(ypx_min_vi8, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vi8, lanewise(mx)));
    c.push_back(YPX_CASE(ypx_min_vu16, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vu16, lanewise(mx)));
    c.push_back(YPX_CASE(ypx_min_vi16, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vi16, lanewise(mx)));
    c.push_back(YPX_CASE(ypx_min_vu32, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vu32, lanewise(mx)));
    c.push_back(YPX_CASE(ypx_min_vi32, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vi32, lanewise(mx)));
    // NaN in either lane gives b; so does min(+0, -0) and max(-0, +0).
    c.push_back(YPX_CASE(ypx_min_vf32, lanewise(mn)));
    c.push_back(YPX_CASE(ypx_max_vf32, lanewise(mx)));

    // Absolute difference and average.
    c.push_back(YPX_CASE(ypx_absdiff_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::abs(int{a} - int{b})); })));
    c.push_back(YPX_CASE(ypx_absdiff_vu16, lanewise([](uint16_t a, uint16_t b) { return static_cast<uint16_t>(std::abs(int{a} - int{b})); })));
    // The result is unsigned although the operands are signed: 32767 and -32768 differ by 65535,
    // which does not fit in int16_t.
    c.push_back(YPX_CASE(ypx_absdiff_vi16, lanewise([](int16_t a, int16_t b) { return static_cast<uint16_t>(std::abs(int{a} - int{b})); })));
    c.push_back(YPX_CASE(ypx_avg_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(floor_div_pow2(i64{a} + b + 1, 1)); })));
    c.push_back(YPX_CASE(ypx_avg_trunc_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(floor_div_pow2(i64{a} + b, 1)); })));
    c.push_back(YPX_CASE(ypx_avg_vu16, lanewise([](uint16_t a, uint16_t b) { return static_cast<uint16_t>(floor_div_pow2(i64{a} + b + 1, 1)); })));
    c.push_back(YPX_CASE(ypx_avg_trunc_vu16, lanewise([](uint16_t a, uint16_t b) { return static_cast<uint16_t>(floor_div_pow2(i64{a} + b, 1)); })));
    // Halves go up for negative sums as well: -1 and -2 give floor((-3 + 1) / 2) = -1, while the
    // truncating form below gives floor(-3 / 2) = -2. It rounds down, not toward zero.
    c.push_back(YPX_CASE(ypx_avg_vi16, lanewise([](int16_t a, int16_t b) { return static_cast<int16_t>(floor_div_pow2(i64{a} + b + 1, 1)); })));
    c.push_back(YPX_CASE(ypx_avg_trunc_vi16, lanewise([](int16_t a, int16_t b) { return static_cast<int16_t>(floor_div_pow2(i64{a} + b, 1)); })));

    // Logic, on one byte and one word type (the same code serves all).
    c.push_back(YPX_CASE(ypx_and_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a & b); })));
    c.push_back(YPX_CASE(ypx_or_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); })));
    c.push_back(YPX_CASE(ypx_xor_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a ^ b); })));
    c.push_back(YPX_CASE(ypx_not_vu8, lanewise([](uint8_t a) { return static_cast<uint8_t>(~a); })));
    // The first operand is the inverted one: a = 0xF0 and b = 0xFF give 0x0F. Swapped arguments
    // would give 0.
    c.push_back(YPX_CASE(ypx_andnot_vu8, lanewise([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(~a & b); })));
    c.push_back(YPX_CASE(ypx_andnot_vi32, lanewise([](int32_t a, int32_t b) { return ~a & b; })));

    // Comparisons: 0 / all-ones masks in the unsigned type of the lane width.
#define YPX_CMP_CASES(t, M)                                                                     \
    c.push_back(YPX_CASE(ypx_cmpeq_##t, lanewise([](auto a, auto b) { return a == b ? M(~M{0}) : M{0}; }))); \
    c.push_back(YPX_CASE(ypx_cmpgt_##t, lanewise([](auto a, auto b) { return a > b ? M(~M{0}) : M{0}; })));  \
    c.push_back(YPX_CASE(ypx_cmplt_##t, lanewise([](auto a, auto b) { return a < b ? M(~M{0}) : M{0}; })));
    // The lambdas take the operands' own types, so signedness decides the order: 0x80 is above
    // 0x7F for vu8 and below it for vi8. In the float line a NaN makes all three comparisons yield
    // 0, and +0 equals -0.
    YPX_CMP_CASES(vu8, uint8_t)
    YPX_CMP_CASES(vi8, uint8_t)
    YPX_CMP_CASES(vu16, uint16_t)
    YPX_CMP_CASES(vi16, uint16_t)
    YPX_CMP_CASES(vu32, uint32_t)
    YPX_CMP_CASES(vi32, uint32_t)
    YPX_CMP_CASES(vf32, uint32_t)
#undef YPX_CMP_CASES

    // Select, bit by bit.
    c.push_back(YPX_CASE(ypx_select_vu8, lanewise([](uint8_t m, uint8_t a, uint8_t b) { return static_cast<uint8_t>((m & a) | (~m & b)); })));
    // The mask lanes are arbitrary bits, not just 0 or all ones, so a select that tests whole
    // lanes would fail. With m = 0x00FF, a = 0x1234 and b = 0x5678 the result is 0x5634.
    c.push_back(YPX_CASE(ypx_select_vi16, lanewise([](uint16_t m, int16_t a, int16_t b) {
                             return static_cast<int16_t>((m & static_cast<uint16_t>(a)) | (~m & static_cast<uint16_t>(b)));
                         })));
    // The blend works on bit patterns, since a partial mask may mix the bits of two floats into a
    // third, unrelated one. The copies keep the bits unchanged where a numeric conversion would
    // not.
    c.push_back(YPX_CASE(ypx_select_vf32, lanewise([](uint32_t m, float a, float b) {
                             uint32_t ua, ub;
                             std::memcpy(&ua, &a, 4);
                             std::memcpy(&ub, &b, 4);
                             const uint32_t r = (m & ua) | (~m & ub);
                             float f;
                             std::memcpy(&f, &r, 4);
                             return f;
                         })));

    // Shifts, every count up to past the lane width.
    auto shl = [](unsigned n) {
        return [n](auto a) {
            using T = decltype(a);
            using U = std::make_unsigned_t<T>;
            // A count of the lane width or more is expected to give 0. Below that, the lane is
            // shifted as an unsigned 64-bit value, so no sign bit is shifted, and then cut to the
            // lane width: 0x4001 << 1 is 0x8002, which reads as -32766 in int16_t.
            return n >= 8 * sizeof(T) ? T{0} : static_cast<T>(static_cast<U>(static_cast<uint64_t>(static_cast<U>(a)) << n));
        };
    };
    // One reference serves logical and arithmetic shifts, because widening to 64 bits preserves
    // the lane's value. Unsigned lanes reach 0 for large counts, while negative lanes settle at
    // -1: -3 shifted by 18 gives -1.
    auto shr = [](unsigned n) { return [n](auto a) { return static_cast<decltype(a)>(floor_div_pow2(a, n)); }; };
    // The sum is formed in 64 bits, so the rounding term cannot overflow the lane: 65535 with n =
    // 16 gives (65535 + 32768) / 65536, floored to 1. Ties go up, also for negatives: -3 with n =
    // 1 gives -1. A zero count is separate because 2^(n-1) would need a shift by a huge count.
    auto rnd = [](unsigned n) {
        return [n](auto a) {
            // floor((a + 2^(n-1)) / 2^n), exactly; n = 0 leaves a.
            return n == 0 ? a : static_cast<decltype(a)>(floor_div_pow2(i64{a} + (i64{1} << (n - 1)), n));
        };
    };
    // The limits 18 and 34 lie two past the lane widths of 16 and 32, so the behaviour at the
    // width and beyond it is pinned down as well.
    c.push_back(YPX_SHIFT_CASE(ypx_shl_vu16, ypx_vu16, 18, shl));
    c.push_back(YPX_SHIFT_CASE(ypx_shl_vi16, ypx_vi16, 18, shl));
    c.push_back(YPX_SHIFT_CASE(ypx_shl_vu32, ypx_vu32, 34, shl));
    c.push_back(YPX_SHIFT_CASE(ypx_shl_vi32, ypx_vi32, 34, shl));
    c.push_back(YPX_SHIFT_CASE(ypx_shr_vu16, ypx_vu16, 18, shr));
    c.push_back(YPX_SHIFT_CASE(ypx_shr_vu32, ypx_vu32, 34, shr));
    c.push_back(YPX_SHIFT_CASE(ypx_sar_vi16, ypx_vi16, 18, shr));
    c.push_back(YPX_SHIFT_CASE(ypx_sar_vi32, ypx_vi32, 34, shr));
    c.push_back(YPX_SHIFT_CASE(ypx_shr_round_vu16, ypx_vu16, 18, rnd));
    c.push_back(YPX_SHIFT_CASE(ypx_shr_round_vi16, ypx_vi16, 18, rnd));
    c.push_back(YPX_SHIFT_CASE(ypx_shr_round_vu32, ypx_vu32, 34, rnd));
    c.push_back(YPX_SHIFT_CASE(ypx_shr_round_vi32, ypx_vi32, 34, rnd));

    // Widening: lane i of the pair (lo then hi) is lane i of the source.
    auto same_index = [](auto& out, const auto& in) {
        // Assignment does the extension: signed lanes keep their sign, unsigned ones get zeros on
        // top. As a pair's lanes are numbered through lo and then hi, an operation that widens
        // even and odd lanes into the two halves would fail here.
        for (size_t i = 0; i < out.size(); ++i) out[i] = in[i];
    };
    c.push_back(YPX_CASE(ypx_widen_vu8, same_index));
    c.push_back(YPX_CASE(ypx_widen_vu8_vi16, same_index));
    c.push_back(YPX_CASE(ypx_widen_vi8, same_index));
    c.push_back(YPX_CASE(ypx_widen_vu16, same_index));
    c.push_back(YPX_CASE(ypx_widen_vi16, same_index));
    // The result has half as many lanes as the source; result lane 3 comes from source lane 6
    // here, and from lane 7 in the odd form.
    auto even = [](auto& out, const auto& in) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = in[2 * i];
    };
    auto odd = [](auto& out, const auto& in) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = in[2 * i + 1];
    };
    c.push_back(YPX_CASE(ypx_widen_even_vu8, even));
    c.push_back(YPX_CASE(ypx_widen_odd_vu8, odd));
    c.push_back(YPX_CASE(ypx_widen_even_vi8, even));
    c.push_back(YPX_CASE(ypx_widen_odd_vi8, odd));
    c.push_back(YPX_CASE(ypx_widen_even_vu16, even));
    c.push_back(YPX_CASE(ypx_widen_odd_vu16, odd));
    c.push_back(YPX_CASE(ypx_widen_even_vi16, even));
    c.push_back(YPX_CASE(ypx_widen_odd_vi16, odd));
    c.push_back(YPX_CASE(ypx_sum4_vu8, [](auto& out, const auto& in) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint32_t{in[4 * i]} + in[4 * i + 1] + in[4 * i + 2] + in[4 * i + 3];
    }));

    // Packing: the even (odd) lanes of a, then those of b.
    auto pack = [](size_t phase) {
        // The phase, 0 or 1, selects which lane of each adjacent pair survives. With 128 result
        // lanes h is 64, so out[70] takes b[12 + phase].
        return [phase](auto& out, const auto& a, const auto& b) {
            const size_t h = out.size() / 2;
            for (size_t i = 0; i < h; ++i) {
                out[i] = a[2 * i + phase];
                out[h + i] = b[2 * i + phase];
            }
        };
    };
    c.push_back(YPX_CASE(ypx_pack_even_vu8, pack(0)));
    c.push_back(YPX_CASE(ypx_pack_odd_vu8, pack(1)));
    c.push_back(YPX_CASE(ypx_pack_even_vu16, pack(0)));
    c.push_back(YPX_CASE(ypx_pack_odd_vu16, pack(1)));

    // Deinterleave lo:hi into (even positions, odd positions); interleave
    // a, b into a0 b0 a1 b1 ...
    auto deinterleave = [](auto& out, const auto& lo, const auto& hi) {
        const size_t n = lo.size();
        // Reads the two inputs as one sequence of 2n lanes. For n = 128, out[64] is at(128), the
        // first lane of hi, and out[192] is at(129), its second.
        auto at = [&](size_t k) { return k < n ? lo[k] : hi[k - n]; };
        for (size_t i = 0; i < n; ++i) {
            out[i] = at(2 * i);
            out[n + i] = at(2 * i + 1);
        }
    };
    // Undoes deinterleave: lane i of each input lands at 2i and 2i + 1, so the first half of the
    // result is built from the low halves of both inputs.
    auto interleave = [](auto& out, const auto& a, const auto& b) {
        for (size_t i = 0; i < a.size(); ++i) {
            out[2 * i] = a[i];
            out[2 * i + 1] = b[i];
        }
    };
    c.push_back(YPX_CASE(ypx_deinterleave_vu8, deinterleave));
    c.push_back(YPX_CASE(ypx_deinterleave_vu16, deinterleave));
    c.push_back(YPX_CASE(ypx_interleave_vu8, interleave));
    c.push_back(YPX_CASE(ypx_interleave_vu16, interleave));

    // Saturating narrowing: lanes of lo, then of hi, clamped.
    auto narrow = [](auto& out, const auto& lo, const auto& hi) {
        using T = typename std::remove_reference_t<decltype(out)>::value_type;
        const size_t n = lo.size();
        for (size_t i = 0; i < n; ++i) {
            // The lane is clamped from its original value, so the signedness of the source
            // matters: an int16 lane of -7 becomes 0 in uint8, while the same bits as uint16,
            // 65529, become 255.
            out[i] = clamp_to<T>(lo[i]);
            out[n + i] = clamp_to<T>(hi[i]);
        }
    };
    c.push_back(YPX_CASE(ypx_narrow_sat_vi16_vu8, narrow));
    c.push_back(YPX_CASE(ypx_narrow_sat_vi32_vi16, narrow));
    c.push_back(YPX_CASE(ypx_narrow_sat_vu16_vu8, narrow));

    // Multiplies.
    c.push_back(YPX_CASE(ypx_mul_vu16, lanewise([](uint16_t a, uint16_t b) { return wrap<uint16_t>(i64{a} * b); })));
    c.push_back(YPX_CASE(ypx_mul_vi16, lanewise([](int16_t a, int16_t b) { return wrap<int16_t>(i64{a} * b); })));
    // Multiplied in unsigned 64 bits, because the largest product, (2^32 - 1)^2, exceeds the int64
    // range that the other multiplies use.
    c.push_back(YPX_CASE(ypx_mul_vu32, lanewise([](uint32_t a, uint32_t b) { return static_cast<uint32_t>(uint64_t{a} * b); })));
    c.push_back(YPX_CASE(ypx_mul_vi32, lanewise([](int32_t a, int32_t b) { return wrap<int32_t>(i64{a} * b); })));
    // The high half of a negative product rounds down: -1 * 1 gives floor(-1 / 65536) = -1, not 0.
    c.push_back(YPX_CASE(ypx_mulhi_vi16, lanewise([](int16_t a, int16_t b) { return static_cast<int16_t>(floor_div_pow2(i64{a} * b, 16)); })));
    // Without the cast both operands would be promoted to int, and 65535 * 65535 would overflow
    // it.
    c.push_back(YPX_CASE(ypx_mulhi_vu16, lanewise([](uint16_t a, uint16_t b) { return static_cast<uint16_t>((uint32_t{a} * b) >> 16); })));
    auto wide_product = [](auto& out, const auto& a, const auto& b) {
        using T = typename std::remove_reference_t<decltype(out)>::value_type;
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(i64{a[i]} * b[i]);
    };
    c.push_back(YPX_CASE(ypx_mul_wide_vi16, wide_product));
    c.push_back(YPX_CASE(ypx_mul_wide_vu16, wide_product));
    // Adding 0x4000 is half of the divisor 2^15, so this rounds to nearest. The clamp matters for
    // one input pair: -32768 * -32768 gives 32768, which saturates to 32767.
    c.push_back(YPX_CASE(ypx_mulhrs_vi16, lanewise([](int16_t a, int16_t b) {
                             return clamp_to<int16_t>(floor_div_pow2(i64{a} * b + 0x4000, 15));
                         })));
    c.push_back(YPX_CASE(ypx_mac_vi16, lanewise([](int16_t acc, int16_t a, int16_t b) { return wrap<int16_t>(acc + i64{a} * b); })));
    c.push_back(YPX_CASE(ypx_mac_vu16, lanewise([](uint16_t acc, uint16_t a, uint16_t b) { return wrap<uint16_t>(acc + i64{a} * b); })));
    // The 64-bit sum stays exact before it wraps: even INT32_MIN squared is 2^62, which leaves
    // room for the accumulator.
    c.push_back(YPX_CASE(ypx_mac_vi32, lanewise([](int32_t acc, int32_t a, int32_t b) { return wrap<int32_t>(acc + i64{a} * b); })));
    c.push_back(YPX_CASE(ypx_mac_wide_vi16, lanewise([](int32_t acc, int16_t a, int16_t b) { return wrap<int32_t>(acc + i64{a} * b); })));
    // Each result lane adds the products of two neighbouring lanes. If all four are -32768 the sum
    // is 2^31, one past INT32_MAX, and wraps to INT32_MIN; a saturating version would differ
    // there.
    c.push_back(YPX_CASE(ypx_dot2_vi16, [](auto& out, const auto& a, const auto& b) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = wrap<int32_t>(i64{a[2 * i]} * b[2 * i] + i64{a[2 * i + 1]} * b[2 * i + 1]);
    }));

    // Sums of all lanes.
    auto sum = [](auto& out, const auto& in) {
        using T = typename std::remove_reference_t<decltype(out)>::value_type;
        i64 s = 0;
        for (auto x : in) s += x;
        // The total is accumulated in 64 bits and reduced just once, here. For an unsigned result
        // this equals adding modulo 2^32 at each step. The result is a scalar, so lane 0 is the
        // whole of it.
        out[0] = std::is_unsigned_v<T> ? static_cast<T>(static_cast<uint64_t>(s)) : static_cast<T>(s);
    };
    c.push_back(YPX_CASE(ypx_reduce_add_vu8, sum));
    c.push_back(YPX_CASE(ypx_reduce_add_vu16, sum));
    c.push_back(YPX_CASE(ypx_reduce_add_vu32, sum));  // modulo 2^32
    c.push_back(YPX_CASE(ypx_reduce_add_vi32, sum));  // exact

    // Float lanes.
    c.push_back(YPX_CASE(ypx_add_vf32, lanewise([](float a, float b) { return a + b; })));
    // The expected value comes from the host's float arithmetic in its current rounding mode, and
    // the edge values include infinities, a denormal and FLT_MAX. inf - inf is NaN, which matches
    // a NaN with different bits.
    c.push_back(YPX_CASE(ypx_sub_vf32, lanewise([](float a, float b) { return a - b; })));
    c.push_back(YPX_CASE(ypx_mul_vf32, lanewise([](float a, float b) { return a * b; })));
    // Large integers are not all representable: in the default rounding mode INT32_MAX becomes
    // 2147483648.0f.
    c.push_back(YPX_CASE(ypx_cvt_vi32_vf32, lanewise([](int32_t a) { return static_cast<float>(a); })));
    // The range tests come before the cast, since converting an out-of-range float or a NaN to int
    // is undefined. Rounding cannot push a value past the limits afterwards: the largest float
    // below 2^31 is 2147483520, which has no fraction. Exactly -2^31 passes the tests and converts
    // normally.
    auto to_int = [](float (*rounding)(float)) {
        return [rounding](float x) -> int32_t {
            if (std::isnan(x)) return 0;
            if (x >= 2147483648.0f) return INT32_MAX;
            if (x < -2147483648.0f) return INT32_MIN;
            return static_cast<int32_t>(rounding(x));
        };
    };
    // nearbyint follows the current rounding mode, by default ties to even: 0.5 gives 0, 1.5 gives
    // 2 and 2.5 gives 2. Adding one half and truncating would differ.
    c.push_back(YPX_CASE(ypx_cvt_round_vf32_vi32, lanewise(to_int([](float x) { return std::nearbyint(x); }))));
    c.push_back(YPX_CASE(ypx_cvt_trunc_vf32_vi32, lanewise(to_int([](float x) { return std::trunc(x); }))));

    // Splats of the edge values.
    c.push_back(Case{"ypx_splat", [](std::mt19937&) {
                         // Splats are checked by hand because a scalar argument offers one lane
                         // per call, which suits the lane-filling checker poorly. A failed ASSERT
                         // leaves just this lambda, so the remaining edge values are still tried.
                         auto check = [](auto splat, auto x) {
                             const auto l = to_lanes(splat(x));
                             for (auto v : l) ASSERT_TRUE(same_lane(v, x)) << show(x);
                             // -0.0 keeps its sign.
                             ASSERT_EQ(std::signbit(static_cast<double>(l[0])), std::signbit(static_cast<double>(x)));
                         };
                         for (auto x : edges<int8_t>()) check([](int8_t v) { return ypx_splat_vi8(v); }, x);
                         for (auto x : edges<uint16_t>()) check([](uint16_t v) { return ypx_splat_vu16(v); }, x);
                         for (auto x : edges<int16_t>()) check([](int16_t v) { return ypx_splat_vi16(v); }, x);
                         for (auto x : edges<uint32_t>()) check([](uint32_t v) { return ypx_splat_vu32(v); }, x);
                         for (auto x : edges<int32_t>()) check([](int32_t v) { return ypx_splat_vi32(v); }, x);
                         for (auto x : edges<float>()) check([](float v) { return ypx_splat_vf32(v); }, x);
                     }});
    return c;
}

class YpxOps : public ::testing::TestWithParam<Case> {};

TEST_P(YpxOps, MatchesScalarReference) {
    // Seeded afresh for each case, so its random vectors do not depend on which other cases run or
    // in what order, and a failure can be repeated by running that case alone.
    std::mt19937 rng(0x59505821u);
    GetParam().run(rng);
}

// The operation's name becomes part of the test name, so it must be unique in the table and
// limited to letters, digits and underscores. Listing the same function twice would clash;
// variants such as shift counts belong inside one Case.
INSTANTIATE_TEST_SUITE_P(Table, YpxOps, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
