// Thread start-up: a kelm thread created and joined (its body handed to a
// parked host thread) against pthread_create plus pthread_join of a new
// host thread with the same 1 MiB stack, one thread at a time and two at
// once (the two-worker kernels' pattern). The bodies are empty, so the
// figures are the cost of the start and the join alone.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "kelm.h"

namespace {

void empty_body(void*) {}

void* empty_pthread_body(void*) { return nullptr; }

kelm_thread_attr_t joinable() {
    kelm_thread_attr_t a;
    kelm_thread_attr_init(&a);
    a.detach_state = KELM_THREAD_JOINABLE;
    return a;
}

void BM_KelmCreateJoin(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const kelm_thread_attr_t attr = joinable();
    kelm_thread_t tids[2];
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            if (kelm_thread_create(&tids[i], &attr, empty_body, nullptr) != 0) state.SkipWithError("create");
        for (int i = n; i-- > 0;)
            if (kelm_thread_join(tids[i], nullptr) != 0) state.SkipWithError("join");
    }
}
BENCHMARK(BM_KelmCreateJoin)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PthreadCreateJoin(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    pthread_attr_t pa;
    pthread_attr_init(&pa);
    pthread_attr_setstacksize(&pa, size_t{1} << 20);
    pthread_t handles[2];
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            if (pthread_create(&handles[i], &pa, empty_pthread_body, nullptr) != 0)
                state.SkipWithError("pthread_create");
        for (int i = n; i-- > 0;) pthread_join(handles[i], nullptr);
    }
    pthread_attr_destroy(&pa);
}
BENCHMARK(BM_PthreadCreateJoin)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
