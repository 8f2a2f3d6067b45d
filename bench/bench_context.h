// What every benchmark program adds to the context line of its report, so
// that a figure always names the path it measured:
//   vector_compiled   the host vector extensions the program was compiled
//                     for (the widest is the form the ypx operations use)
//   vector_cpu        the ones this CPU has
//   ypx_units         the vector units in force and CORVANTA_YPX_UNITS
//   build             the build type and its optimisation flags; a program
//                     built without optimisation says so
// bench_context.cpp is compiled into every benchmark program (see
// corvanta_add_bench) and adds them before main.
//
// The OpenCV peers: the host vision layer turns OpenCV's own threads off for
// the whole process at its first call, so each OpenCV peer sets its thread
// count right before it runs (set_opencv_peer_threads in opencv_peer.h).
#ifndef CORVANTA_BENCH_BENCH_CONTEXT_H
#define CORVANTA_BENCH_BENCH_CONTEXT_H

#include <string>

namespace corvanta_bench {

// The widest vector extension compiled in: "AVX-512BW", "AVX2" or "SSE2".
std::string compiled_vector_path();

}  // namespace corvanta_bench

#endif  // CORVANTA_BENCH_BENCH_CONTEXT_H
