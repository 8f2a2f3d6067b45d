// Synthetic scenes for registration tests: continuous textures that can be
// sampled at any position, and frames of them seen through a known
// homography (a shaken camera).
//
//   corvanta_test::Scene scene = corvanta_test::Scene::smooth(7);  // value noise
//   corvanta_test::Scene nat = corvanta_test::Scene::natural(7);   // 1/f spectrum
//   const corvanta_test::Homography shake = corvanta_test::Homography::rotation(2.0, 320, 240);
//   scene.render_luma(data, stride, rows, cols, shake);
//
// A frame rendered through H shows at pixel (x, y) the scene's point
// H(x, y): H maps the frame's (current) pixel positions to scene
// (reference) positions, so the unshaken frame is the one rendered with the
// identity, and the registration that maps the reference to the current
// frame is H's inverse. Chroma samples sit at the centres of their 2 x 2
// luma blocks.
#ifndef CORVANTA_TESTS_SUPPORT_TEXTURE_FRAMES_H
#define CORVANTA_TESTS_SUPPORT_TEXTURE_FRAMES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvanta_test {

// A 3 x 3 projective transform in double precision, row-major.
struct Homography {
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    static Homography translation(double dx, double dy) {
        Homography t;
        t.h[2] = dx;
        t.h[5] = dy;
        return t;
    }
    // A rotation by `degrees` about (cx, cy).
    static Homography rotation(double degrees, double cx, double cy) {
        const double a = degrees * 3.14159265358979323846 / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        Homography t;
        t.h[0] = c;
        t.h[1] = -s;
        t.h[2] = cx - c * cx + s * cy;
        t.h[3] = s;
        t.h[4] = c;
        t.h[5] = cy - s * cx - c * cy;
        return t;
    }
    // a after b: (a * b)(p) = a(b(p)), normalised so that h8 is 1.
    static Homography compose(const Homography& a, const Homography& b) {
        Homography r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double v = 0.0;
                for (int k = 0; k < 3; ++k) v += a.h[3 * i + k] * b.h[3 * k + j];
                r.h[3 * i + j] = v;
            }
        const double d = r.h[8];
        for (double& v : r.h) v /= d;
        return r;
    }
    // A mild keystone about (cx, cy): w = 1 + gx (x - cx) + gy (y - cy)
    // (gx, gy of about 1e-5 per pixel), then a shift by (dx, dy).
    static Homography perspective(double gx, double gy, double cx, double cy, double dx, double dy) {
        Homography p;
        p.h[6] = gx;
        p.h[7] = gy;
        return compose(translation(cx + dx, cy + dy), compose(p, translation(-cx, -cy)));
    }

    void apply(double x, double y, double* ox, double* oy) const {
        const double w = h[6] * x + h[7] * y + h[8];
        *ox = (h[0] * x + h[1] * y + h[2]) / w;
        *oy = (h[3] * x + h[4] * y + h[5]) / w;
    }

    Homography inverse() const {
        const double* m = h;
        Homography r;
        r.h[0] = m[4] * m[8] - m[5] * m[7];
        r.h[1] = m[2] * m[7] - m[1] * m[8];
        r.h[2] = m[1] * m[5] - m[2] * m[4];
        r.h[3] = m[5] * m[6] - m[3] * m[8];
        r.h[4] = m[0] * m[8] - m[2] * m[6];
        r.h[5] = m[2] * m[3] - m[0] * m[5];
        r.h[6] = m[3] * m[7] - m[4] * m[6];
        r.h[7] = m[1] * m[6] - m[0] * m[7];
        r.h[8] = m[0] * m[4] - m[1] * m[3];
        const double d = r.h[8];
        for (double& v : r.h) v /= d;
        return r;
    }
};

// A continuous grey-level scene: a sum of value-noise octaves (random
// levels on a square lattice, blended with smoothstep weights).
class Scene {
public:
    struct Octave {
        double spacing;    // lattice pitch in pixels (the finest detail)
        double amplitude;  // grey levels from the lattice's mean to its extremes
    };

    // One octave of pitch 8: the smooth texture of the registration tests,
    // levels 30 to 225.
    static Scene smooth(uint32_t seed) { return Scene(seed, {{8.0, 97.5}}, 127.5); }

    // Octaves of pitch 256 down to 4 with amplitudes proportional to the
    // pitch: an amplitude spectrum falling as 1/f, as in photographs of
    // natural scenes, with the contrast of one (RMS about 23 % of the mean
    // level of 128, hardly ever clipped).
    static Scene natural(uint32_t seed) {
        std::vector<Octave> o;
        for (double s = 256.0; s >= 4.0; s /= 2.0) o.push_back({s, 60.0 * s / 256.0});
        return Scene(seed, o, 128.0);
    }

    // The scene's grey level at a continuous position.
    double at(double x, double y) const {
        double v = mean_;
        for (size_t i = 0; i < octaves_.size(); ++i)
            v += octaves_[i].amplitude * noise(x / octaves_[i].spacing, y / octaves_[i].spacing,
                                               seed_ + 977u * static_cast<uint32_t>(i));
        return v;
    }

    static uint8_t to_byte(double v) {
        if (!(v > 0.0)) return 0;
        if (v >= 255.0) return 255;
        return static_cast<uint8_t>(std::lround(v));
    }

    // rows x cols luma through H (see the top of the file).
    void render_luma(uint8_t* data, ptrdiff_t stride, int rows, int cols, const Homography& H) const {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                double sx, sy;
                H.apply(x, y, &sx, &sy);
                data[y * stride + x] = to_byte(at(sx, sy));
            }
    }

    // rows x cols interleaved chroma (cols bytes: U, V alternating, one
    // pair per 2 x 2 luma block) through H, from two further scenes.
    void render_chroma(uint8_t* data, ptrdiff_t stride, int rows, int cols, const Homography& H) const {
        const Scene u(seed_ + 101u, {{16.0, 40.0}}, 128.0);
        const Scene v(seed_ + 202u, {{16.0, 40.0}}, 128.0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x + 1 < cols; x += 2) {
                double sx, sy;
                H.apply(x + 0.5, 2.0 * y + 0.5, &sx, &sy);
                data[y * stride + x] = to_byte(u.at(sx, sy));
                data[y * stride + x + 1] = to_byte(v.at(sx, sy));
            }
    }

private:
    Scene(uint32_t seed, std::vector<Octave> octaves, double mean)
        : seed_(seed), octaves_(std::move(octaves)), mean_(mean) {}

    // Lattice levels in [-1, 1].
    static double lattice(long long ix, long long iy, uint32_t seed) {
        uint32_t h = static_cast<uint32_t>(ix * 73856093LL) ^ static_cast<uint32_t>(iy * 19349663LL) ^
                     (seed * 83492791u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return static_cast<double>(h % 2001u) / 1000.0 - 1.0;
    }

    static double noise(double gx, double gy, uint32_t seed) {
        gx += 4096.0;  // the lattice's origin well away from the frames
        gy += 4096.0;
        const double fx = std::floor(gx), fy = std::floor(gy);
        const long long ix = static_cast<long long>(fx), iy = static_cast<long long>(fy);
        const double tx = gx - fx, ty = gy - fy;
        const double wx = tx * tx * (3.0 - 2.0 * tx), wy = ty * ty * (3.0 - 2.0 * ty);
        const double top = lattice(ix, iy, seed) * (1.0 - wx) + lattice(ix + 1, iy, seed) * wx;
        const double bottom = lattice(ix, iy + 1, seed) * (1.0 - wx) + lattice(ix + 1, iy + 1, seed) * wx;
        return top * (1.0 - wy) + bottom * wy;
    }

    uint32_t seed_;
    std::vector<Octave> octaves_;
    double mean_;
};

}  // namespace corvanta_test

#endif  // CORVANTA_TESTS_SUPPORT_TEXTURE_FRAMES_H
