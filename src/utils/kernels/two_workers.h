/*
 * The two-worker pattern of the pixel kernels, written once.
 *
 * A kernel splits its rows in two: worker 1 takes rows 0 to h1 - 1 and
 * worker 2 rows h1 to the end, h1 = rows / 2 (so one row goes to worker 2
 * alone). Each worker runs on its own 128 KiB stack, allocated here from
 * the platform heap and freed after its join, is created through GenThread
 * joinable (detach state 1) with the caller's priority (priority type 0)
 * and its name, and computes its half with the kernel's vector form.
 * Worker 2 is joined first.
 *
 * Every half is computed, whatever the platform refuses:
 * - a worker that cannot be started (its stack or its thread refused) has
 *   its half done by the calling thread while the other worker runs;
 * - a worker that is refused the vector unit ends without computing and
 *   reports it; after the joins the calling thread does that half.
 * The calling thread runs a half with the same vector form (which takes
 * the unit itself, waiting for it) and, when the unit is refused to it too,
 * with the kernel's scalar form, which gives the same bytes. A thread that
 * was never created is never joined.
 *
 * The vector form decides itself how it takes the unit: the usual kernels
 * lock around their inner loop, while the sum's inner loop locks on its
 * own, so its half must not be called under a hold (the unit would be
 * refused to a thread that already holds one).
 *
 * The motion maps run their two openings through run_two_workers as well:
 * there each record carries its own body (no row split), which takes no
 * vector unit and so never reports a refusal.
 *
 * Names are kept in full here for logs and tests; the operating system
 * keeps only the first 15 characters of a thread's name.
 */
#ifndef CORVANTA_UTILS_KERNELS_TWO_WORKERS_H
#define CORVANTA_UTILS_KERNELS_TWO_WORKERS_H

namespace corvanta_kernels {

/* The stack of each worker. */
constexpr unsigned int kWorkerStackBytes = 131072;

/* How one half of a kernel's rows is computed. */
struct HalfOps {
    /* Takes the vector unit (128-byte mode, waiting for it), computes the
     * rows of the record and gives the unit back: 0. When the unit is
     * refused it computes nothing and returns the lock's non-zero result. */
    int (*vector)(void* rec);
    /* The same bytes of the record's rows in scalar code, without the
     * unit. */
    void (*scalar)(void* rec);
};

/* One half: its worker's full name, the kernel's argument record for its
 * rows, and which rows they are (for logs and tests). */
struct WorkerHalf {
    const char* name;
    void* rec;
    int first_row;
    int rows;
};

/* Runs the two halves as described at the top of this file; returns once
 * both are computed and every worker that was started has been joined. */
void run_two_workers(const HalfOps& ops, const WorkerHalf& first, const WorkerHalf& second);

/* The split of `rows` (> 0) rows: worker 1 gets rows >> 1 of them. */
inline int first_worker_rows(int rows) { return rows >> 1; }

/* Splits `rows` rows between two workers named name1 and name2: make(first
 * row, row count) fills the record (of type Rec) of each half, which lives
 * here until both joins have returned. */
template <typename Rec, typename MakeRecord>
void run_split(const HalfOps& ops, const char* name1, const char* name2, int rows,
               MakeRecord make) {
    const int h1 = first_worker_rows(rows);
    Rec rec1 = make(0, h1);
    Rec rec2 = make(h1, rows - h1);
    run_two_workers(ops, WorkerHalf{name1, &rec1, 0, h1}, WorkerHalf{name2, &rec2, h1, rows - h1});
}

/* Adapters from a kernel's typed half functions to HalfOps. */
template <typename Rec, int (*F)(Rec*)>
int erase_vector(void* rec) {
    return F(static_cast<Rec*>(rec));
}
template <typename Rec, void (*F)(Rec*)>
void erase_scalar(void* rec) {
    F(static_cast<Rec*>(rec));
}

}  // namespace corvanta_kernels

#endif /* CORVANTA_UTILS_KERNELS_TWO_WORKERS_H */
