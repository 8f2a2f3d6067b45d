// The context line of every benchmark program (see bench_context.h).
#include "bench_context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "kelm.h"

namespace corvanta_bench {

namespace {

// Null entries are skipped, so a caller can pass nullptr for an absent extension: {"AVX2",
// nullptr, "SSE2"} gives "AVX2 SSE2". When nothing is left the result is "none", never an empty
// string.
std::string joined(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) {
        if (n == nullptr) continue;
        if (!s.empty()) s += ' ';
        s += n;
    }
    return s.empty() ? "none" : s;
}

std::string compiled_extensions() {
    // Each conditional entry ends in a comma, so the closing nullptr keeps the list valid
    // whichever macros are defined, even with none of them.
    return joined({
#ifdef __AVX512F__
        "AVX-512F",
#endif
#ifdef __AVX512BW__
        "AVX-512BW",
#endif
#ifdef __AVX512VL__
        "AVX-512VL",
#endif
#ifdef __AVX512DQ__
        "AVX-512DQ",
#endif
#ifdef __AVX512VBMI__
        "AVX-512VBMI",
#endif
#ifdef __AVX512VNNI__
        "AVX-512VNNI",
#endif
#ifdef __AVX2__
        "AVX2",
#endif
#ifdef __FMA__
        "FMA",
#endif
#ifdef __SSE4_2__
        "SSE4.2",
#endif
#ifdef __SSE4_1__
        "SSE4.1",
#endif
#ifdef __SSSE3__
        "SSSE3",
#endif
#ifdef __SSE2__
        "SSE2",
#endif
        nullptr});
}

// __builtin_cpu_supports takes only a literal, hence one line per extension.
#define CORVANTA_CPU_HAS(feature, name) (__builtin_cpu_supports(feature) ? name : nullptr)

std::string cpu_extensions() {
    // This runs during static initialisation, where the CPU data may not be filled in yet, so the
    // init call has to precede the queries.
    __builtin_cpu_init();
    return joined({CORVANTA_CPU_HAS("avx512f", "AVX-512F"), CORVANTA_CPU_HAS("avx512bw", "AVX-512BW"),
                   CORVANTA_CPU_HAS("avx512vl", "AVX-512VL"), CORVANTA_CPU_HAS("avx512dq", "AVX-512DQ"),
                   CORVANTA_CPU_HAS("avx512vbmi", "AVX-512VBMI"),
                   CORVANTA_CPU_HAS("avx512vnni", "AVX-512VNNI"), CORVANTA_CPU_HAS("avx2", "AVX2"),
                   CORVANTA_CPU_HAS("fma", "FMA"), CORVANTA_CPU_HAS("sse4.2", "SSE4.2"),
                   CORVANTA_CPU_HAS("sse4.1", "SSE4.1"), CORVANTA_CPU_HAS("ssse3", "SSSE3"),
                   CORVANTA_CPU_HAS("sse2", "SSE2")});
}

#undef CORVANTA_CPU_HAS

std::string units() {
    // The count is taken from bits 8 to 15 of the returned word: 0x0400 would give 4.
    const unsigned n = (kelm_ypx_get_units() >> 8) & 0xFFu;
    const char* env = std::getenv("CORVANTA_YPX_UNITS");
    return std::to_string(n) + (env != nullptr ? std::string(" (CORVANTA_YPX_UNITS=") + env + ")"
                                               : std::string(" (CORVANTA_YPX_UNITS unset)"));
}

std::string build() {
    std::string s = CORVANTA_BENCH_BUILD_TYPE;
    if (s.empty()) s = "no build type";
    s += std::string(", flags \"") + CORVANTA_BENCH_BUILD_FLAGS + "\"";
#ifndef __OPTIMIZE__
    s += ", NOT OPTIMISED (built without -O): the figures say nothing of the library's speed";
#endif
    return s;
}

// The constant exists for the side effect of its initialiser, which runs before main, so the
// entries are registered before the report is written.
const bool g_added = [] {
    benchmark::AddCustomContext("vector_compiled", compiled_extensions() + " (path " +
                                                       compiled_vector_path() + ")");
    benchmark::AddCustomContext("vector_cpu", cpu_extensions());
    benchmark::AddCustomContext("ypx_units", units());
    benchmark::AddCustomContext("build", build());
    return true;
}();

}  // namespace

// Tested widest first, because a build for a wider extension also defines the macros of the
// narrower ones. AVX-512F without AVX-512BW therefore reports AVX2 here.
std::string compiled_vector_path() {
#if defined(__AVX512BW__)
    return "AVX-512BW";
#elif defined(__AVX2__)
    return "AVX2";
#elif defined(__SSE2__)
    return "SSE2";
#else
    return "portable lane loops";
#endif
}

}  // namespace corvanta_bench
