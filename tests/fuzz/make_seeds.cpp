// Writes the fuzz targets' seeds, in the script format of fuzz_script.h,
// into <folder>/<target>/: for staging_fuzz, structured calls on linear
// and compressed frames (a compressed input holding a frame encoded by the
// engine library) and one raw call on valid records; for invoke_fuzz,
// structured sessions (analysis and blob queries, analysis and a blend) on
// linear and compressed frames, and an open and close of a handle; for
// tqcf_fuzz, compressed frames of a few sizes; for blob_query_fuzz, a
// labelling and queries on it, once with a forged set count.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_script.h"
#include "tqcf.h"

namespace {

namespace fs = std::filesystem;
using fuzz_script::FrameShape;
using fuzz_script::Writer;

void save(const fs::path& dir, const std::string& name, const Writer& w) {
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(w.bytes.data()),
            static_cast<std::streamsize>(w.bytes.size()));
}

// The compressed form of a frame of shape `s` with a ramp of luma.
std::vector<uint8_t> encoded_frame(const FrameShape& s) {
    const corvanta_dsp_frame_params_t f = fuzz_script::structured_frame(s);
    const uint32_t w = f.resolution.width, h = f.resolution.height;
    std::vector<uint8_t> plain(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / w);
    tqcf_geometry_t g;
    if (tqcf_geometry_for(w, h, &g) != TQCF_OK) return {};
    std::vector<uint8_t> out(g.compressed_size);
    const tqcf_linear_layout_t l = {w, h, w, h};
    size_t written = 0;
    if (tqcf_encode_linear_frame(plain.data(), plain.size(), &l, out.data(), out.size(),
                                 &written) != TQCF_OK)
        return {};
    out.resize(written);
    return out;
}

void staging_seeds(const fs::path& dir) {
    const FrameShape shapes[][2] = {
        {{7, 3, 0, 0, 0}, {7, 3, 0, 1, 2}},  // linear 64x32 into a padded one
        {{7, 3, 1, 0, 0}, {7, 3, 0, 0, 0}},  // compressed in, linear out
        {{3, 1, 0, 2, 1}, {3, 1, 1, 0, 0}},  // linear in, compressed out
        {{15, 7, 1, 0, 0}, {15, 7, 1, 0, 0}},
    };
    int n = 0;
    for (const auto& s : shapes) {
        Writer w;
        w.u8(1);
        fuzz_script::write_shape(w, s[0]);
        fuzz_script::write_shape(w, s[1]);
        if (s[0].code3 & 1u) {
            const std::vector<uint8_t> e = encoded_frame(s[0]);
            w.append(e.data(), e.size());
        } else {
            for (int i = 0; i < 256; ++i) w.u8(static_cast<uint8_t>(i * 37));
        }
        save(dir, "structured_" + std::to_string(n++), w);
    }
    Writer raw;
    raw.u8(0);
    const corvanta_dsp_frame_params_t f = {0, {64, 32}, 64, 32};
    fuzz_script::write_raw_frame(raw, f);
    fuzz_script::write_raw_frame(raw, f);
    raw.u32(64 * 48);
    raw.u32(64 * 48);
    raw.u32(0);
    save(dir, "raw_0", raw);
}

// Invoke scripts: one call's buffers, by size class and contents.
struct Buf {
    uint8_t cls;
    std::vector<uint8_t> bytes;  // input buffers: the contents
};

void call(Writer& w, uint8_t method, const std::vector<Buf>& in, const std::vector<uint8_t>& out) {
    w.u8(method);
    for (const Buf& b : in) {
        w.u8(b.cls);
        w.u32(static_cast<uint32_t>(b.bytes.size()));
        w.u16(static_cast<uint16_t>(b.bytes.size()));
        w.append(b.bytes.data(), b.bytes.size());
    }
    for (uint8_t cls : out) {
        w.u8(cls);
        w.u32(0);
    }
}

// A primary message of `n` bytes with words set at offsets.
std::vector<uint8_t> message(size_t n, std::initializer_list<std::pair<size_t, uint32_t>> words) {
    std::vector<uint8_t> m(n, 0);
    for (const auto& [off, v] : words)
        for (int i = 0; i < 4; ++i) m[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return m;
}

void invoke_seeds(const fs::path& dir) {
    using namespace fuzz_script;
    const std::vector<uint8_t> plain = {16, 80, 160, 235, 128, 96};
    const std::vector<uint8_t> mask = {0, 0, 255, 255, 0, 255, 0, 0};
    const std::vector<uint8_t> roi = message(16, {{0, 0}, {4, 0}, {8, 64}, {12, 32}});
    std::vector<uint8_t> pattern;
    auto analysis = [&](Writer& w) {
        // open (full analysis, constant seed), two frames, close
        call(w, 6, {{kRaw, message(92, {{44, 1}, {64, 1}})}, {kFrameBytes, pattern},
                    {kScratchBytes, {}}, {kPersistBytes, {}}},
             {kScratchBytes, kPersistBytes, kFrameBytes});
        for (int k = 0; k < 2; ++k)
            call(w, 7, {{kRaw, message(28, {})}, {kFrameBytes, pattern}, {kScratchBytes, {}},
                        {kPersistBytes, {}}},
                 {kRaw, kScratchBytes, kPersistBytes, kFrameBytes});
        call(w, 8, {}, {kRaw});
    };
    for (uint8_t code3 = 0; code3 < 2; ++code3) {
        const FrameShape shape = {7, 3, code3, 0, 0};  // 64x32
        pattern = code3 != 0 ? encoded_frame(shape) : plain;  // a compressed frame in full
        Writer blobs;  // analysis, both blob queries
        blobs.u8(1);
        write_shape(blobs, shape);
        blobs.u8(5);  // six calls
        analysis(blobs);
        call(blobs, 9, {{kRaw, message(56, {})}, {kMaskBytes, mask}, {kPersistBytes, {}}},
             {kPersistBytes, kMaskBytes});
        call(blobs, 10, {{kRaw, message(60, {})}, {kMaskBytes, mask}, {kOneRect, roi},
                         {kPersistBytes, {}}},
             {kPersistBytes, kMaskBytes});
        save(dir, "blobs_" + std::to_string(code3), blobs);

        Writer blend;  // analysis, a continuous-mask blend
        blend.u8(1);
        write_shape(blend, shape);
        blend.u8(7);  // eight calls
        analysis(blend);
        call(blend, 11, {{kRaw, message(124, {{44, 0}, {48, 1}, {80, 8}, {84, 8}, {88, 48}, {92, 16}})},
                         {kFrameBytes, pattern}, {kOneRect, roi}, {kMaskBytes, {}},
                         {kScratchBytes, {}}, {kPersistBytes, {}}},
             {kScratchBytes, kPersistBytes, kFrameBytes});
        call(blend, 12, {{kRaw, message(48, {})}, {kFrameBytes, pattern}, {kMaskBytes, mask},
                         {kScratchBytes, {}}, {kPersistBytes, {}}},
             {kRaw, kScratchBytes, kPersistBytes, kFrameBytes});
        call(blend, 14, {}, {kRaw});
        call(blend, 13, {}, {kRaw});
        save(dir, "blend_" + std::to_string(code3), blend);
    }
    Writer open_close;  // open a handle, close it, then a raw scalars word
    open_close.u8(0);
    write_shape(open_close, {0, 0, 0, 0, 0});
    open_close.u8(2);
    call(open_close, 0, {{kRaw, message(4, {{0, 6}})}, {kRaw, {'f', 'i', 'l', 'e', '/', 0}}}, {});
    open_close.u8(1);
    open_close.u8(0);  // the handle of the open above
    open_close.u8(0x80 | 14);
    open_close.u32(0x0e000100u);  // method 14, one output buffer
    open_close.u8(kRaw);
    open_close.u32(16);
    save(dir, "open_close", open_close);
}

// Compressed frames of a few sizes, as the engine library encodes them.
void tqcf_seeds(const fs::path& dir) {
    const FrameShape shapes[] = {{0, 0, 1, 0, 0}, {7, 3, 1, 0, 0}, {31, 15, 1, 0, 0}, {4, 9, 1, 0, 0}};
    int n = 0;
    for (const FrameShape& s : shapes) {
        Writer w;
        const std::vector<uint8_t> e = encoded_frame(s);
        w.append(e.data(), e.size());
        save(dir, "frame_" + std::to_string(n++), w);
    }
}

// Blob-query scripts: a square labelled, no edits or a forged set count,
// then queries on the frame's own parameters with one rectangle.
void blob_seeds(const fs::path& dir) {
    for (int forged = 0; forged < 2; ++forged) {
        Writer w;
        w.u8(3);  // 32 x 32
        w.u8(3);
        const std::vector<uint8_t> mask = {0, 0, 255, 255, 255, 0, 0, 255, 0};
        w.u16(static_cast<uint16_t>(mask.size()));
        w.append(mask.data(), mask.size());
        w.u8(static_cast<uint8_t>(forged));
        if (forged) {
            w.u8(2);  // the union-find header's set count
            w.u32(0);
            w.u32(0x7fffffffu);
        }
        for (int round = 0; round < 2; ++round) {
            w.u8(0);
            w.u16(static_cast<uint16_t>(mask.size()));
            w.append(mask.data(), mask.size());
            w.u8(1);
            w.u32(0);
            w.u32(0);
            w.u32(16);
            w.u32(16);
        }
        save(dir, "blobs_" + std::to_string(forged), w);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const fs::path root(argv[1]);
    staging_seeds(root / "staging_fuzz");
    invoke_seeds(root / "invoke_fuzz");
    tqcf_seeds(root / "tqcf_fuzz");
    blob_seeds(root / "blob_query_fuzz");
    return 0;
}
