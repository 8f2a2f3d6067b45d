// OpenCV peers of the benchmarks. The host vision layer turns OpenCV's own
// threads off for the whole process at its first call (cv::setNumThreads(0)),
// which would silently make every later OpenCV peer single-threaded: each
// peer sets its thread count with this right before it runs, and the count
// shows as the counter "cv_threads".
#ifndef CORVANTA_BENCH_OPENCV_PEER_H
#define CORVANTA_BENCH_OPENCV_PEER_H

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

namespace corvanta_bench {

inline void set_opencv_peer_threads(benchmark::State& state, int threads) {
    cv::setNumThreads(threads);
    state.counters["cv_threads"] = threads;
}

}  // namespace corvanta_bench

#endif  // CORVANTA_BENCH_OPENCV_PEER_H
