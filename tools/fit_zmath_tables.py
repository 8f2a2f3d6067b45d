#!/usr/bin/env python3
"""Fits the coefficient tables of the vector float library (zmath) and
writes them as a C++ header.

Each table holds, for the 16 segments of the mantissa range [1, 2), the
integer coefficients of a polynomial in the 27-bit segment offset x:

    M = 1 + s / 16 + x / 2^31,   0 <= x < 2^27
    p(x) = T[k][s] + Q31(x, T[k-1][s] + Q31(x, ...)),  Q31(x, p) = (x p + 2^30) >> 31

so that p / 2^31 approximates

    invTable4YPX     degree 4   1 / M
    invsqrtTableYPX  degree 3   1 / sqrt(2 M)
    sqrtTableYPX     degree 3   sqrt(M / 2)

Segments 0, 8 and 15 of every table are fixed values kept verbatim below.
Every other segment is fitted once here: a minimax (Remez) fit of the
relative error |p / (2^31 f(M)) - 1| over the segment in extended precision
(mpmath), each coefficient then rounded to the nearest integer. The script
then evaluates every segment (fixed and fitted) with the library's integer
Horner steps on a dense grid and checks the relative error against the
bound of its table; it fails without writing anything when a bound is
missed.

The header is generated once and committed; the build does not run this
script. Usage:

    python3 tools/fit_zmath_tables.py [--output PATH]

Needs python3-mpmath. The output is deterministic.
"""

import argparse
import os
import sys

from mpmath import mp, mpf, sqrt, cos, pi, matrix, lu_solve, nint

mp.prec = 160

SEGMENTS = 16
OFFSET_BITS = 27  # x runs over [0, 2^27)
Q31_ONE = 1 << 31

# name, degree, function of M, bound on the relative error of p / 2^31
TABLES = [
    ("invTable4YPX", 4, lambda M: 1 / M, 2.1e-9, "1 / M"),
    ("invsqrtTableYPX", 3, lambda M: 1 / sqrt(2 * M), 3.0e-8, "1 / sqrt(2 M)"),
    ("sqrtTableYPX", 3, lambda M: sqrt(M / 2), 4.8e-9, "sqrt(M / 2)"),
]

# The fixed segments, rows k = 0 .. degree.
FIXED = {
    "invTable4YPX": {
        0: [2147483645, -2147480949, 2147133394, -2131482747, 1844192256],
        8: [1431655765, -954436926, 636259083, -422725162, 255278697],
        15: [1108378657, -572066348, 295252944, -152069396, 72638597],
    },
    "invsqrtTableYPX": {
        0: [1518500207, -759227719, 567615353, -426541078],
        8: [1239850255, -413279658, 206337356, -106860273],
        15: [1090922782, -281527249, 108881002, -44332927],
    },
    "sqrtTableYPX": {
        0: [1518500256, 759246836, -189546020, 87931760],
        8: [1859775395, 619924310, -103254594, 32718822],
        15: [2113662895, 545461052, -70354721, 17453790],
    },
}


def segment_function(f, s):
    """f as a function of t = x / 2^31 on segment s."""
    base = 1 + mpf(s) / SEGMENTS
    return lambda t: f(base + t)


def remez_relative(g, degree, a, b, grid=800, max_iter=40):
    """Minimax polynomial c[0] + c[1] t + ... for g on [a, b] under the
    relative error (p - g) / g. Returns the coefficients and the levelled
    error."""
    n = degree
    pts = [(a + b) / 2 - (b - a) / 2 * cos(pi * i / (n + 1)) for i in range(n + 2)]
    for _ in range(max_iter):
        A = matrix(n + 2, n + 2)
        rhs = matrix(n + 2, 1)
        for i, t in enumerate(pts):
            gt = g(t)
            for k in range(n + 1):
                A[i, k] = t ** k
            A[i, n + 1] = (-1) ** i * gt
            rhs[i] = gt
        sol = lu_solve(A, rhs)
        c = [sol[k] for k in range(n + 1)]
        level = abs(sol[n + 1])

        def err(t):
            return (sum(c[k] * t ** k for k in range(n + 1)) - g(t)) / g(t)

        ts = [a + (b - a) * i / grid for i in range(grid + 1)]
        vals = [err(t) for t in ts]
        # One extremum per run of equal sign, refined by ternary search.
        runs, cur = [], [0]
        for i in range(1, grid + 1):
            if (vals[i] > 0) == (vals[cur[-1]] > 0):
                cur.append(i)
            else:
                runs.append(cur)
                cur = [i]
        runs.append(cur)
        ext = [max(r, key=lambda i: abs(vals[i])) for r in runs]
        while len(ext) > n + 2:
            ext = ext[1:] if abs(vals[ext[0]]) < abs(vals[ext[-1]]) else ext[:-1]
        if len(ext) < n + 2:
            raise RuntimeError("Remez lost the alternation")
        new_pts = []
        for i in ext:
            if i in (0, grid):
                new_pts.append(ts[i])
                continue
            lo, hi = ts[i - 1], ts[i + 1]
            sign = 1 if vals[i] > 0 else -1
            for _ in range(70):
                m1 = lo + (hi - lo) / 3
                m2 = hi - (hi - lo) / 3
                if sign * err(m1) < sign * err(m2):
                    lo = m1
                else:
                    hi = m2
            new_pts.append((lo + hi) / 2)
        peak = max(abs(err(t)) for t in new_pts)
        pts = new_pts
        if peak <= level * (1 + mpf(10) ** -12):
            return c, level
    raise RuntimeError("Remez did not converge")


def fit_segment(f, degree, s):
    g = segment_function(f, s)
    # The segment's offsets are 0 .. 2^27 - 1; fit over the closed range.
    b = mpf((1 << OFFSET_BITS) - 1) / Q31_ONE
    c, level = remez_relative(g, degree, mpf(0), b)
    coeffs = [int(nint(ck * Q31_ONE)) for ck in c]
    for v in coeffs:
        if not -(1 << 31) <= v < (1 << 31):
            raise RuntimeError("coefficient out of int32 range")
    return coeffs, level


# ---- the library's integer evaluation --------------------------------------

def q31(p, q):
    r = (p * q + (1 << 30)) >> 31
    return min(r, (1 << 31) - 1)


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


def horner(coeffs, x):
    p = coeffs[-1]
    for ck in reversed(coeffs[:-1]):
        p = wrap32(ck + q31(x, p))
    return p


def max_relative_error(name, f, coeffs, s, samples=16384):
    """Largest relative error of the integer evaluation on a grid of the
    segment (its last offset included). The last segment of the square
    root reaches 2^31 at its top, where the library replaces the wrapped
    value by 2^30 with the exponent raised; that value is taken as such."""
    top = (1 << OFFSET_BITS) - 1
    worst = mpf(0)
    for i in range(samples + 1):
        x = top * i // samples
        p = horner(coeffs, x)
        if p < 0 and name == "sqrtTableYPX":
            p = 1 << 31  # 2^30 with the exponent raised: the same value
        M = 1 + mpf(s) / SEGMENTS + mpf(x) / Q31_ONE
        rel = abs(mpf(p) / (f(M) * Q31_ONE) - 1)
        worst = max(worst, rel)
    return worst


def build_tables():
    tables = {}
    report = []
    for name, degree, f, bound, _ in TABLES:
        rows = [[0] * SEGMENTS for _ in range(degree + 1)]
        for s in range(SEGMENTS):
            if s in FIXED[name]:
                coeffs = FIXED[name][s]
                how = "fixed"
            else:
                coeffs, level = fit_segment(f, degree, s)
                how = "fitted (minimax %.3e)" % float(level)
            worst = max_relative_error(name, f, coeffs, s)
            report.append((name, s, how, float(worst), bound))
            if worst >= bound:
                raise RuntimeError("%s segment %d: relative error %.4g exceeds %.4g"
                                   % (name, s, float(worst), bound))
            for k in range(degree + 1):
                rows[k][s] = coeffs[k]
            print("%-16s segment %2d  %-26s max rel. error %.4e (bound %.1e)"
                  % (name, s, how, float(worst), bound), file=sys.stderr)
        tables[name] = rows
    return tables


def render(tables):
    out = []
    out.append("// Generated by tools/fit_zmath_tables.py; do not edit. Regenerate with")
    out.append("//     python3 tools/fit_zmath_tables.py")
    out.append("// and commit the result (the build does not run the script).")
    out.append("//")
    out.append("// Coefficient tables of the vector float library's reciprocal,")
    out.append("// reciprocal square root and square root. Entry [k][s] is the")
    out.append("// coefficient of x^k on mantissa segment s, M = 1 + s / 16 + x / 2^31,")
    out.append("// x the 27-bit offset into the segment; the polynomial is evaluated by")
    out.append("// Horner's rule with Q31 products from the highest coefficient.")
    out.append("// Segments 0, 8 and 15 are fixed values; the others are per-segment")
    out.append("// minimax fits of the relative error, rounded to integers.")
    out.append("#ifndef CORVANTA_ZMATH_TABLES_H")
    out.append("#define CORVANTA_ZMATH_TABLES_H")
    out.append("")
    out.append("#include <cstdint>")
    out.append("")
    for name, degree, _, bound, what in TABLES:
        out.append("// p / 2^31 approximates %s within a relative error of %.1e."
                   % (what, bound))
        out.append("alignas(128) inline constexpr int32_t %s[%d][16] = {" % (name, degree + 1))
        for k, row in enumerate(tables[name]):
            out.append("    // x^%d" % k)
            out.append("    {")
            for i in range(0, SEGMENTS, 4):
                out.append("        " + " ".join("%d," % v for v in row[i:i + 4]))
            out.append("    },")
        out.append("};")
        out.append("")
    out.append("#endif  // CORVANTA_ZMATH_TABLES_H")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "src", "algo", "zmath", "inc", "zmath_tables.h")
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--output", default=os.path.normpath(default), help="header to write")
    args = ap.parse_args()
    text = render(build_tables())
    with open(args.output, "w") as fh:
        fh.write(text)
    print("wrote %s" % args.output, file=sys.stderr)


if __name__ == "__main__":
    main()
