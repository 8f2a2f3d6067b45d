// Writes the fuzz targets' seeds, in the script format of fuzz_script.h,
// into <folder>/<target>/: for staging_fuzz, structured calls on linear
// and compressed frames (a compressed input holding a frame encoded by the
// engine library) and one raw call on valid records.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const fs::path root(argv[1]);
    staging_seeds(root / "staging_fuzz");
    return 0;
}
