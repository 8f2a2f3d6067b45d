// corvanta_demo: an example caller of the `corvanta` interface.
//
// It generates a short NV12 sequence of a textured scene filmed by a
// slightly shaking camera, with a bright disc moving across it, loads the
// server library through the caller-side stub and drives the analysis
// stage over the sequence twice:
//
//   1. stabilise-only, with linear NV12 frames;
//   2. full analysis, with frames in the compressed TQCF form in and out,
//      and a persist buffer that collects the display region and the
//      motion maps; at the end the strict and the lower motion map go to
//      8-bit grey PGM images beside the run's Y4M file.
//
// Each run's returned frames go to a Y4M file (4:2:0 planar, readable by
// common video tools); each frame prints a progress line with the camera
// shake it was made with, the display region, the fallback flags and the
// mean absolute luma difference, inside the returned region, between the
// unshaken frame (the truth) and the returned frame and the input frame.
// Each run ends with its largest residual. The shake is whole pixels, so
// the truth is exact.
// After the full-analysis run the strict and the lower motion map of the
// persist buffer go to 8-bit grey PGM images beside its Y4M file.
// Then the blend road: the blobs of a generated segmentation mask (a disc
// on the moving disc's middle position) joined with the strict motion map,
// the blobs narrowed to a rectangle around it (both written as PGM), and
// the blend stage in segment-mask mode, in move and in freeze mode, over
// the stabilised frames of the full analysis; each blended sequence goes
// to a Y4M file.
//
//   corvanta_demo [--skel PATH] [--out DIR] [--frames N] [--size WxH]
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "corvanta.h"
#include "corvanta_stub.h"
#include "rpc.h"
#include "tqcf.h"

namespace {

struct Options {
    std::string skel = CORVANTA_DEMO_SKEL_PATH;
    std::string out = ".";
    int frames = 12;
    unsigned width = 640;
    unsigned height = 360;
};

void usage() {
    std::fprintf(stderr,
                 "usage: corvanta_demo [--skel PATH] [--out DIR] [--frames N] [--size WxH]\n"
                 "  --skel    the server library (default: the one built with the demo)\n"
                 "  --out     folder for the Y4M files (default: .)\n"
                 "  --frames  frames per run, the reference included, 2..200 (default 12)\n"
                 "  --size    frame size, multiples of 8, 128x96 .. 4096x2160 (default 640x360)\n");
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--skel" && has_value) {
            o->skel = argv[++i];
        } else if (a == "--out" && has_value) {
            o->out = argv[++i];
        } else if (a == "--frames" && has_value) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 2 || n > 200) return false;
            o->frames = static_cast<int>(n);
        } else if (a == "--size" && has_value) {
            unsigned w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%ux%u%c", &w, &h, &tail) != 2) return false;
            if (w < 128 || h < 96 || w > 4096 || h > 2160) return false;
            o->width = w;
            o->height = h;
        } else {
            return false;
        }
    }
    // The blend's three pyramid levels halve each side three times; this
    // holds the default size to the rule too.
    return o->width % 8 == 0 && o->height % 8 == 0;
}

// ---- the scene ------------------------------------------------------------

// The camera's shake at frame k (0 is the reference): a few whole pixels.
struct Shake {
    int dx, dy;
};

Shake shake_at(int k) {
    if (k == 0) return {0, 0};
    const double t = static_cast<double>(k);
    return {static_cast<int>(std::lround(3.0 * std::sin(1.3 * t))),
            static_cast<int>(std::lround(2.0 * std::cos(0.9 * t + 0.5)))};
}

uint32_t hash2(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Scene luma at scene position (x, y): large soft shapes, a brick-like
// pattern and fine grain, so that the frame has texture at every scale.
double scene_luma(double x, double y) {
    const double waves = 30.0 * std::sin(x * 0.031) * std::cos(y * 0.027) +
                         18.0 * std::sin((x + 2.0 * y) * 0.011);
    const int bx = static_cast<int>(std::floor(x / 24.0));
    const int by = static_cast<int>(std::floor((y + (bx % 2) * 9.0) / 14.0));
    const double bricks = ((bx + by) % 3 == 0 ? 22.0 : -8.0);
    const uint32_t h = hash2(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    const double grain = static_cast<double>(h % 23u);
    return 112.0 + waves + bricks + grain;
}

uint8_t clamp_byte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// One linear NV12 frame (stride = width, chroma right after the luma).
struct Nv12 {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> bytes;  // width x height luma, then width x height / 2 UV
    uint8_t* luma() { return bytes.data(); }
    uint8_t* chroma() { return bytes.data() + static_cast<size_t>(width) * height; }
    const uint8_t* luma() const { return bytes.data(); }
    const uint8_t* chroma() const { return bytes.data() + static_cast<size_t>(width) * height; }
};

// Frame k of the sequence: the scene seen through the camera shaken by s,
// and a disc that crosses the frame from left to right in the scene's
// frame. With s = {0, 0} it is the unshaken frame k, the truth.
// The disc of frame k in the scene's frame: centre and radius.
struct Disc {
    double cx, cy, r;
};

Disc disc_at(unsigned w, unsigned h, int k, int frames) {
    return {w * 0.2 + (w * 0.6) * k / (frames > 1 ? frames - 1 : 1), h * 0.55, h / 12.0};
}

Nv12 make_frame(unsigned w, unsigned h, int k, int frames, Shake s) {
    Nv12 f;
    f.width = w;
    f.height = h;
    f.bytes.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
    const Disc d = disc_at(w, h, k, frames);
    const double r = d.r, cx = d.cx, cy = d.cy;
    auto in_disc = [&](double x, double y) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // The camera moved by (dx, dy): it sees the scene at x + dx.
            const double sx = x + s.dx, sy = y + s.dy;
            f.luma()[static_cast<size_t>(y) * w + x] =
                in_disc(sx, sy) ? 230 : clamp_byte(scene_luma(sx, sy));
        }
    for (unsigned y = 0; y < h / 2; ++y)
        for (unsigned x = 0; x < w; x += 2) {
            const double sx = x + 1.0 + s.dx, sy = 2.0 * y + 1.0 + s.dy;
            const bool disc = in_disc(sx, sy);
            const double u = disc ? 90.0 : 128.0 + 20.0 * std::sin(sx * 0.013 + sy * 0.007);
            const double v = disc ? 200.0 : 128.0 + 16.0 * std::cos(sy * 0.017 - sx * 0.004);
            f.chroma()[static_cast<size_t>(y) * w + x] = clamp_byte(u);
            f.chroma()[static_cast<size_t>(y) * w + x + 1] = clamp_byte(v);
        }
    return f;
}

// ---- Y4M ----------------------------------------------------------------------

class Y4mWriter {
public:
    Y4mWriter(const std::string& path, unsigned w, unsigned h) : path_(path), w_(w), h_(h) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ != nullptr)
            std::fprintf(file_, "YUV4MPEG2 W%u H%u F10:1 Ip A1:1 C420jpeg\n", w, h);
    }
    ~Y4mWriter() {
        if (file_ != nullptr) std::fclose(file_);
    }
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    bool ok() const { return file_ != nullptr && !failed_; }
    const std::string& path() const { return path_; }

    // NV12 in, planar Y, U, V out.
    void write(const Nv12& f) {
        if (file_ == nullptr) return;
        const size_t luma = static_cast<size_t>(w_) * h_;
        std::vector<uint8_t> u(luma / 4), v(luma / 4);
        for (unsigned y = 0; y < h_ / 2; ++y)
            for (unsigned x = 0; x < w_ / 2; ++x) {
                const uint8_t* uv = f.chroma() + static_cast<size_t>(y) * w_ + 2 * x;
                u[static_cast<size_t>(y) * (w_ / 2) + x] = uv[0];
                v[static_cast<size_t>(y) * (w_ / 2) + x] = uv[1];
            }
        failed_ |= std::fputs("FRAME\n", file_) < 0;
        failed_ |= std::fwrite(f.luma(), 1, luma, file_) != luma;
        failed_ |= std::fwrite(u.data(), 1, u.size(), file_) != u.size();
        failed_ |= std::fwrite(v.data(), 1, v.size(), file_) != v.size();
    }

private:
    std::string path_;
    unsigned w_, h_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// ---- one run of the analysis stage -------------------------------------------------

corvanta_dsp_frame_params_t frame_params(unsigned format, unsigned w, unsigned h) {
    corvanta_dsp_frame_params_t p;
    p.format = format;
    p.resolution.width = w;
    p.resolution.height = h;
    // Linear frames are packed; a TQCF frame's stride and scanlines are
    // not read.
    p.stride = format == CORVANTA_DSP_NV12_TQCF ? 0 : w;
    p.num_scanlines = format == CORVANTA_DSP_NV12_TQCF ? 0 : h;
    return p;
}

// The caller's buffer of one frame in the run's format.
struct FrameBuffer {
    bool compressed = false;
    unsigned width = 0, height = 0;
    std::vector<uint8_t> bytes;

    FrameBuffer(bool tqcf, unsigned w, unsigned h) : compressed(tqcf), width(w), height(h) {
        size_t size = static_cast<size_t>(w) * h * 3 / 2;
        if (tqcf) {
            tqcf_geometry_t g;
            size = tqcf_geometry_for(w, h, &g) == TQCF_OK ? g.compressed_size : 0;
        }
        bytes.assign(size, 0);
    }
    corvanta_dsp_framebuffer_t framebuffer() {
        return {bytes.data(), static_cast<int>(bytes.size())};
    }
    tqcf_linear_layout_t layout() const { return {width, height, width, height}; }

    bool store(const Nv12& f) {
        if (!compressed) {
            bytes = f.bytes;
            return true;
        }
        const tqcf_linear_layout_t l = layout();
        size_t written = 0;
        return tqcf_encode_linear_frame(f.bytes.data(), f.bytes.size(), &l, bytes.data(),
                                        bytes.size(), &written) == TQCF_OK;
    }
    bool load(Nv12* f) const {
        f->width = width;
        f->height = height;
        if (!compressed) {
            f->bytes = bytes;
            return true;
        }
        f->bytes.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
        const tqcf_linear_layout_t l = layout();
        return tqcf_decode_to_linear(bytes.data(), bytes.size(), f->bytes.data(), f->bytes.size(),
                                     &l) == TQCF_OK;
    }
};

std::string region_text(const corvanta_dsp_rect_t& r) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "x=%u y=%u w=%u h=%u", r.x, r.y, r.width, r.height);
    return buf;
}

std::string flags_text(const corvanta_dsp_fallback_t& f) {
    char buf[160];
    std::snprintf(buf, sizeof(buf),
                  "error=%d large_motion=%d poor_stab=%d exposure=%d poor_features=%d "
                  "no_vectors=%d region_exceeded=%d",
                  f.error, f.large_motion, f.poor_stabilization, f.large_exposure_change,
                  f.poor_features, f.no_motion_vectors, f.initial_display_region_exceeded);
    return buf;
}

bool check(int result, const char* what) {
    if (result == CORVANTA_DSP_OK) return true;
    std::fprintf(stderr, "corvanta_demo: %s failed: %d (0x%x)\n", what, result,
                 static_cast<unsigned>(result));
    return false;
}

// The four little-endian words of a persist header field.
uint32_t persist_word(const std::vector<uint8_t>& p, size_t off) {
    return static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
           static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}

// Mean absolute luma difference of two frames inside r.
double luma_error(const Nv12& a, const Nv12& b, const corvanta_dsp_rect_t& r) {
    double sum = 0.0;
    for (unsigned y = r.y; y < r.y + r.height && y < a.height; ++y)
        for (unsigned x = r.x; x < r.x + r.width && x < a.width; ++x) {
            const size_t i = static_cast<size_t>(y) * a.width + x;
            sum += std::abs(static_cast<int>(a.luma()[i]) - static_cast<int>(b.luma()[i]));
        }
    const double n = static_cast<double>(r.width) * r.height;
    return n > 0.0 ? sum / n : 0.0;
}

// Writes the strict and the lower motion map that a full analysis left in
// the persist buffer as 8-bit grey PGM images, <out>/<name>_max_sad.pgm and
// <out>/<name>_max_sad_lower.pgm, and prints how many pixels each holds.
// Each map is H rows of P bytes (the width rounded up to 128), W used.
bool write_motion_maps(const std::vector<uint8_t>& persist, const std::string& out, const char* name) {
    if (persist.size() < 128) return false;
    const uint32_t w = persist_word(persist, 12), h = persist_word(persist, 16);
    const uint64_t row = (static_cast<uint64_t>(w) + 127) / 128 * 128;
    const struct {
        const char* suffix;
        size_t size_word, offset_word;
    } maps[2] = {{"max_sad", 60, 64}, {"max_sad_lower", 68, 72}};
    for (const auto& m : maps) {
        const uint64_t size = persist_word(persist, m.size_word), off = persist_word(persist, m.offset_word);
        if (size != row * h || off + size > persist.size()) {
            std::fprintf(stderr, "corvanta_demo: the persist buffer holds no %ux%u %s map\n", w, h, m.suffix);
            return false;
        }
        const std::string path = out + "/" + name + "_" + m.suffix + ".pgm";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        bool ok = f != nullptr && std::fprintf(f, "P5\n%u %u\n255\n", w, h) > 0;
        size_t set = 0;
        for (uint32_t y = 0; ok && y < h; ++y) {
            const uint8_t* line = persist.data() + off + y * row;
            for (uint32_t x = 0; x < w; ++x) set += line[x] != 0;
            ok = std::fwrite(line, 1, w, f) == w;
        }
        if (f != nullptr) ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::fprintf(stderr, "corvanta_demo: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("%s motion map %s: %zu pixels set, written to %s\n", name, m.suffix, set, path.c_str());
    }
    return true;
}

// One run of the analysis stage. When given, *persist_out receives the
// persist buffer after the close and *returned_out the returned frames
// after the reference (a frame that took the fallback exit: its input).
bool run(uint64_t h, const Options& o, const std::vector<Nv12>& sequence,
         const std::vector<Nv12>& truth, int mode, bool tqcf, const char* name,
         std::vector<uint8_t>* persist_out = nullptr, std::vector<Nv12>* returned_out = nullptr) {
    const unsigned format = tqcf ? CORVANTA_DSP_NV12_TQCF : CORVANTA_DSP_NV12_LINEAR;
    corvanta_dsp_analysis_open_params_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.frame_params_in = frame_params(format, o.width, o.height);
    rec.frame_params_out = frame_params(format, o.width, o.height);
    rec.analysis_mode = mode;
    // A 16-pixel margin inside the frame: the shake stays within it, so the
    // display region need not shrink below the caller's initial region.
    rec.initial_display_region = {16, 16, o.width - 32, o.height - 32};
    rec.debug_options1 = 0x1;  // constant RANSAC seed: repeatable runs

    unsigned int scratch_size = 0, persist_size = 0;
    if (!check(corvanta_dsp_GetRequiredAnalysisScratchSize(h, &rec, &scratch_size),
               "scratch-size query") ||
        !check(corvanta_dsp_GetRequiredPersistSizeFromAnalysis(h, &rec, &persist_size),
               "persist-size query"))
        return false;
    std::vector<uint8_t> scratch(scratch_size), persist(persist_size);
    unsigned char* scratch_p = scratch.empty() ? nullptr : scratch.data();
    unsigned char* persist_p = persist.empty() ? nullptr : persist.data();
    const int scratch_len = static_cast<int>(scratch.size());
    const int persist_len = static_cast<int>(persist.size());

    const std::string path = o.out + "/" + name + ".y4m";
    Y4mWriter y4m(path, o.width, o.height);
    if (!y4m.ok()) {
        std::fprintf(stderr, "corvanta_demo: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("== %s: %s, %s frames, %ux%u, scratch %u bytes, persist %u bytes\n", name,
                mode == CORVANTA_ALGO_FULL_ANALYSIS ? "full analysis" : "stabilise only",
                tqcf ? "TQCF" : "linear NV12", o.width, o.height, scratch_size, persist_size);

    FrameBuffer in(tqcf, o.width, o.height), out(tqcf, o.width, o.height);
    Nv12 returned;
    double largest = 0.0;  // the run's largest residual of a returned frame
    const int n = static_cast<int>(sequence.size());
    for (int k = 0; k < n; ++k) {
        if (!in.store(sequence[k])) {
            std::fprintf(stderr, "corvanta_demo: cannot encode frame %d\n", k + 1);
            return false;
        }
        corvanta_dsp_framebuffer_t fi = in.framebuffer(), fo = out.framebuffer();
        const Shake s = shake_at(k);
        if (k == 0) {
            if (!check(corvanta_dsp_AnalysisOpen(h, &fi, &rec, scratch_p, scratch_len, persist_p,
                                                 persist_len, &fo),
                       "AnalysisOpen"))
                return false;
            corvanta_dsp_display_region_info_t r;
            if (!check(corvanta_dsp_GetDisplayRegion(h, &r), "GetDisplayRegion")) return false;
            std::printf("%s frame %2d/%d  shake (%+d,%+d)  region %s  (reference)\n", name, k + 1,
                        n, s.dx, s.dy, region_text(r.display_region).c_str());
        } else {
            corvanta_dsp_analysis_process_params_t p = {0};
            corvanta_dsp_analysis_process_info_t info;
            if (!check(corvanta_dsp_AnalysisProcess(h, &fi, &p, scratch_p, scratch_len, persist_p,
                                                    persist_len, &info, &fo),
                       "AnalysisProcess"))
                return false;
            if (!out.load(&returned)) {
                std::fprintf(stderr, "corvanta_demo: returned frame %d does not decode\n", k + 1);
                return false;
            }
            const corvanta_dsp_rect_t& r = info.active_display_region;
            const double input_error = luma_error(sequence[k], truth[k], r);
            char returned_error[32];
            if (info.fallback.error != 0) {
                // The fallback exit writes no frame.
                std::snprintf(returned_error, sizeof(returned_error), "not stabilised");
            } else {
                const double e = luma_error(returned, truth[k], r);
                largest = e > largest ? e : largest;
                std::snprintf(returned_error, sizeof(returned_error), "%.2f", e);
            }
            std::printf("%s frame %2d/%d  shake (%+d,%+d)  region %s  %s  luma error: returned %s, "
                        "input %.2f\n",
                        name, k + 1, n, s.dx, s.dy, region_text(r).c_str(),
                        flags_text(info.fallback).c_str(), returned_error, input_error);
            y4m.write(returned);
            if (returned_out != nullptr)
                returned_out->push_back(info.fallback.error != 0 ? sequence[k] : returned);
            continue;
        }
        if (!out.load(&returned)) {
            std::fprintf(stderr, "corvanta_demo: returned frame %d does not decode\n", k + 1);
            return false;
        }
        y4m.write(returned);
    }
    std::printf("%s: largest residual %.2f (mean absolute luma difference to the unshaken frame)\n",
                name, largest);

    corvanta_dsp_analysis_close_info_t closed;
    if (!check(corvanta_dsp_AnalysisClose(h, &closed), "AnalysisClose")) return false;
    std::printf("%s closed: final region %s\n", name,
                region_text(closed.final_display_region).c_str());
    if (!persist.empty()) {
        // The header's layout words lead to the strict motion map.
        const uint32_t map_size = persist_word(persist, 60), map_off = persist_word(persist, 64);
        size_t moving = 0;
        if (static_cast<uint64_t>(map_off) + map_size <= persist.size())
            for (uint32_t i = 0; i < map_size; ++i) moving += persist[map_off + i] != 0;
        std::printf("%s persist: analysis mark %s, RANSAC seed %u, %zu moving pixels in the "
                    "strict motion map\n",
                    name, persist_word(persist, 48) == 103 ? "set" : "unset",
                    persist_word(persist, 4), moving);
        if (!write_motion_maps(persist, o.out, name)) return false;
        if (persist_out != nullptr) *persist_out = persist;
    }
    if (!y4m.ok()) {
        std::fprintf(stderr, "corvanta_demo: writing %s failed\n", path.c_str());
        return false;
    }
    std::printf("%s: %d frames written to %s\n", name, n, y4m.path().c_str());
    return true;
}

// ---- the blend road --------------------------------------------------------------

// An 8-bit mask of the frame size, packed (stride = width).
struct Mask {
    corvanta_dsp_frame_params_t params;
    std::vector<uint8_t> bytes;
    Mask(unsigned w, unsigned h) : params(frame_params(CORVANTA_DSP_NV12_LINEAR, w, h)),
                                   bytes(static_cast<size_t>(w) * h, 0) {}
    corvanta_dsp_framebuffer_t framebuffer() { return {bytes.data(), static_cast<int>(bytes.size())}; }
    size_t set() const {
        size_t n = 0;
        for (uint8_t b : bytes) n += b != 0;
        return n;
    }
};

bool write_pgm(const std::string& path, const Mask& m) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr &&
              std::fprintf(f, "P5\n%u %u\n255\n", m.params.resolution.width,
                           m.params.resolution.height) > 0 &&
              std::fwrite(m.bytes.data(), 1, m.bytes.size(), f) == m.bytes.size();
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "corvanta_demo: cannot write %s\n", path.c_str());
    return ok;
}

// The blob query with a generated segmentation mask, the selection with a
// rectangle around it, and the blend stage in move and in freeze mode over
// the stabilised frames of the full analysis.
bool blend_road(uint64_t h, const Options& o, const std::vector<Nv12>& sequence,
                std::vector<uint8_t>& persist, const std::vector<Nv12>& stabilised) {
    const unsigned w = o.width, ht = o.height;
    unsigned char* p = persist.data();
    const int plen = static_cast<int>(persist.size());

    // The caller's segmentation mask: a disc of half the moving disc's
    // radius on its middle position.
    const Disc d = disc_at(w, ht, o.frames / 2, o.frames);
    Mask seg(w, ht), blobs(w, ht), selected(w, ht);
    for (unsigned y = 0; y < ht; ++y)
        for (unsigned x = 0; x < w; ++x)
            if ((x - d.cx) * (x - d.cx) + (y - d.cy) * (y - d.cy) <= d.r * d.r / 4.0)
                seg.bytes[static_cast<size_t>(y) * w + x] = 255;
    corvanta_dsp_framebuffer_t sb = seg.framebuffer(), bb = blobs.framebuffer();
    if (!check(corvanta_dsp_GetSegBlobs(h, &sb, &seg.params, &blobs.params, p, plen, &bb),
               "GetSegBlobs"))
        return false;
    std::printf("blobs: segmentation mask of %zu pixels, %zu pixels in the blobs it touches\n",
                seg.set(), blobs.set());

    // The rectangle: twice the disc's diameter around its middle position.
    const double side = 4.0 * d.r;
    const double x0 = d.cx - side / 2 > 0 ? d.cx - side / 2 : 0.0;
    const double y0 = d.cy - side / 2 > 0 ? d.cy - side / 2 : 0.0;
    const corvanta_dsp_rect_t roi = {static_cast<unsigned>(x0), static_cast<unsigned>(y0),
                                     static_cast<unsigned>(side), static_cast<unsigned>(side)};
    corvanta_dsp_framebuffer_t sel = selected.framebuffer();
    if (!check(corvanta_dsp_GetSelectedSegBlobs(h, &bb, &blobs.params, &selected.params, &roi, 1,
                                                p, plen, &sel),
               "GetSelectedSegBlobs"))
        return false;
    std::printf("selection: rectangle %s, %zu pixels selected\n", region_text(roi).c_str(),
                selected.set());
    if (!write_pgm(o.out + "/blobs.pgm", blobs) || !write_pgm(o.out + "/selected_blobs.pgm", selected))
        return false;

    const struct {
        int mode;
        const char* name;
    } runs[2] = {{CORVANTA_ALGO_MOVE, "blend_move"}, {CORVANTA_ALGO_FREEZE, "blend_freeze"}};
    for (const auto& run : runs) {
        corvanta_dsp_blend_open_params_t rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.frame_params_in = frame_params(CORVANTA_DSP_NV12_LINEAR, w, ht);
        rec.frame_params_out = frame_params(CORVANTA_DSP_NV12_LINEAR, w, ht);
        rec.blend_mode = run.mode;
        rec.mask_mode = CORVANTA_ALGO_SEGMENT_MASK;
        corvanta_dsp_rect_t box = roi;
        rec.roi_boxes = &box;
        rec.roi_boxesLen = 1;
        rec.seg_mask = selected.bytes.data();
        rec.seg_maskLen = static_cast<int>(selected.bytes.size());
        rec.seg_mask_params = selected.params;
        rec.debug_options1 = 0x1;

        const std::string path = o.out + "/" + run.name + ".y4m";
        Y4mWriter y4m(path, w, ht);
        if (!y4m.ok()) {
            std::fprintf(stderr, "corvanta_demo: cannot write %s\n", path.c_str());
            return false;
        }
        FrameBuffer in(false, w, ht), out(false, w, ht);
        Nv12 blended;
        in.store(sequence[0]);
        corvanta_dsp_framebuffer_t fi = in.framebuffer(), fo = out.framebuffer();
        if (!check(corvanta_dsp_BlendOpen(h, &fi, &rec, nullptr, 0, p, plen, &fo), "BlendOpen"))
            return false;
        out.load(&blended);
        y4m.write(blended);
        for (const Nv12& f : stabilised) {
            in.store(f);
            corvanta_dsp_blend_process_params_t pp;
            std::memset(&pp, 0, sizeof(pp));
            corvanta_dsp_blend_process_info_t info;
            if (!check(corvanta_dsp_BlendProcess(h, &fi, &pp, nullptr, 0, p, plen, &info, &fo),
                       "BlendProcess"))
                return false;
            out.load(&blended);
            y4m.write(blended);
        }
        corvanta_dsp_blend_close_info_t closed;
        if (!check(corvanta_dsp_BlendClose(h, &closed), "BlendClose")) return false;
        if (!y4m.ok()) {
            std::fprintf(stderr, "corvanta_demo: writing %s failed\n", path.c_str());
            return false;
        }
        std::printf("%s: %s mode, %zu frames blended with the reference, written to %s\n",
                    run.name, run.mode == CORVANTA_ALGO_MOVE ? "move" : "freeze",
                    stabilised.size() + 1, path.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    if (mkdir(o.out.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "corvanta_demo: cannot create %s: %s\n", o.out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (corvanta_stub_load(o.skel.c_str()) != 0) {
        std::fprintf(stderr, "corvanta_demo: cannot load %s: %s\n", o.skel.c_str(),
                     rpc_last_error());
        return 1;
    }
    uint64_t h = 0;
    bool ok = check(corvanta_open("file:///libcorvanta_skel.so", &h),
                    "open");
    if (ok) {
        std::vector<Nv12> sequence, truth;
        for (int k = 0; k < o.frames; ++k) {
            sequence.push_back(make_frame(o.width, o.height, k, o.frames, shake_at(k)));
            truth.push_back(make_frame(o.width, o.height, k, o.frames, Shake{0, 0}));
        }
        std::printf("corvanta demo: %d frames of %ux%u, a textured scene with camera shake of a "
                    "few pixels and a moving disc\n",
                    o.frames, o.width, o.height);
        std::vector<uint8_t> persist;
        std::vector<Nv12> stabilised;
        ok = run(h, o, sequence, truth, CORVANTA_ALGO_STABILIZE_ONLY, false, "stabilize_only") &&
             run(h, o, sequence, truth, CORVANTA_ALGO_FULL_ANALYSIS, true, "full_analysis",
                 &persist, &stabilised) &&
             blend_road(h, o, sequence, persist, stabilised);
        if (!ok) {
            // A run that stopped half-way leaves its stage open.
            corvanta_dsp_analysis_close_info_t closed;
            corvanta_dsp_AnalysisClose(h, &closed);
            corvanta_dsp_blend_close_info_t blend_closed;
            corvanta_dsp_BlendClose(h, &blend_closed);
        }
        corvanta_close(h);
    }
    corvanta_stub_unload();
    return ok ? 0 : 1;
}
