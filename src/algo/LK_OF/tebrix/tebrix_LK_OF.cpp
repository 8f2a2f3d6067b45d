// Pyramidal Lucas-Kanade tracking on the vision library: pyramid
// completion and the two-worker tracking run.
#include "tebrix_LK_OF.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvanta_log.h"

namespace {

// Element i of a plane taken in row-major order over its rows and columns.
template <typename T>
T* element(const ArrayWrapper<T>& plane, long long i) {
    // Going through the row pointer skips any stride padding: with 4 columns, element 6 is row 1,
    // column 2. The plane must have columns, or the division is by zero; callers stay below
    // element_count, which is 0 for such a plane.
    const int cols = plane.cols();
    return plane.array(static_cast<int>(i / cols)) + (i % cols);
}

// Multiplies in 64 bits, and a zero or negative dimension counts as empty, so two negative sizes
// cannot pass as a positive count.
template <typename T>
long long element_count(const ArrayWrapper<T>& plane) {
    if (plane.rows() <= 0 || plane.cols() <= 0) return 0;
    return static_cast<long long>(plane.rows()) * plane.cols();
}

// Whether the plane's elements lie one after another in memory.
template <typename T>
bool is_contiguous(const ArrayWrapper<T>& plane) {
    // A single row has no following row to be separated from, so its stride does not matter.
    return plane.rows() == 1 || plane.stride() == plane.cols();
}

// Levels first .. count - 1 of both pyramids exist with data and equal sizes.
bool pyramids_match(const std::vector<ArrayWrapper<unsigned char>>& a,
                    const std::vector<ArrayWrapper<unsigned char>>& b, int first, int count) {
    // An empty range is refused too. After this test count is at least 1, which makes the casts to
    // size_t below, and those in run_tebrix_LK_OF, well defined.
    if (first < 0 || first >= count) return false;
    if (a.size() < static_cast<size_t>(count) || b.size() < static_cast<size_t>(count)) return false;
    for (int i = first; i < count; ++i) {
        const ArrayWrapper<unsigned char>& la = a[static_cast<size_t>(i)];
        const ArrayWrapper<unsigned char>& lb = b[static_cast<size_t>(i)];
        if (la.array() == nullptr || lb.array() == nullptr) return false;
        if (la.rows() != lb.rows() || la.cols() != lb.cols()) return false;
    }
    return true;
}

}  // namespace

void allocate_tebrix_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int num_pyr_levels) {
    if (pyr.empty()) return;
    // Each pass either appends one level or returns, so the loop ends. A negative level count is
    // taken as 0 and adds nothing.
    while (pyr.size() < static_cast<size_t>(num_pyr_levels < 0 ? 0 : num_pyr_levels)) {
        // This reference points into the vector and is invalidated when push_back reallocates, so
        // it must be used up before the new level is appended.
        const ArrayWrapper<unsigned char>& last = pyr.back();
        PaddedArrayWrapper<unsigned char> level(last.rows() >> 1, last.cols() >> 1, 1, 1, 0, 1, true);
        if (level.array() == nullptr) {
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK pyramid level %d not allocated\n",
                            static_cast<int>(pyr.size()));
            return;
        }
        pyr.push_back(level);
    }
}

void get_tebrix_LK_pyr(std::vector<ArrayWrapper<unsigned char>>& pyr, int last_valid_pyr_level,
                       int num_pyr_levels) {
    // Past this test and the next, num_pyr_levels is at least 2, so the casts and iterator ranges
    // below stay valid.
    if (num_pyr_levels - 1 <= last_valid_pyr_level) return;
    if (last_valid_pyr_level < 0 || static_cast<size_t>(last_valid_pyr_level) >= pyr.size() ||
        pyr[static_cast<size_t>(last_valid_pyr_level)].array() == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK pyramid has no level %d to build from\n",
                        last_valid_pyr_level);
        return;
    }
    allocate_tebrix_LK_pyr(pyr, num_pyr_levels);
    // The allocation step returns nothing; a vector that is still too short is the sign that it
    // failed.
    if (pyr.size() < static_cast<size_t>(num_pyr_levels)) return;  // refused: logged

    // Counts the base level as well: building from level 1 with 4 levels in all gives k = 3, the
    // base plus levels 2 and 3.
    const int k = num_pyr_levels - last_valid_pyr_level;
    std::vector<tbxPyramidLevel_v2> levels(static_cast<size_t>(k));
    // The descriptors outlive this temporary vector, and the library writes through them. Both
    // need a copied wrapper to refer to the same pixels that pyr holds.
    prepare_tebrix_pyr(std::vector<ArrayWrapper<unsigned char>>(
                           pyr.begin() + last_valid_pyr_level, pyr.begin() + num_pyr_levels),
                       levels.data());
    // Entry 0 describes the base image and is also the first entry of the level list passed to the
    // same call.
    const tbxPyramidLevel_v2& base = levels[0];
    const tbxStatus rc = tbxPyramidCreateu8_v3(base.ptr, base.width, base.height, base.stride,
                                               static_cast<uint32_t>(k), TEBRIX_PYRAMID_SCALE_HALF,
                                               levels.data());
    if (rc != TEBRIX_SUCCESS)
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK pyramid not built: %d\n", static_cast<int>(rc));
}

// Writes without a bound of its own, so the array must have room for pyr.size() entries. Negative
// dimensions become 0 because a plain cast to unsigned would turn -1 into 4294967295.
void prepare_tebrix_pyr(const std::vector<ArrayWrapper<unsigned char>>& pyr,
                        tbxPyramidLevel_v2* tebrix_pyr) {
    if (tebrix_pyr == nullptr) return;
    for (size_t i = 0; i < pyr.size(); ++i) {
        const ArrayWrapper<unsigned char>& level = pyr[i];
        tebrix_pyr[i].ptr = level.array();
        tebrix_pyr[i].width = level.cols() > 0 ? static_cast<uint32_t>(level.cols()) : 0;
        tebrix_pyr[i].height = level.rows() > 0 ? static_cast<uint32_t>(level.rows()) : 0;
        tebrix_pyr[i].stride = level.stride() > 0 ? static_cast<uint32_t>(level.stride()) : 0;
    }
}

// Checks the arguments, describes both pyramids, makes the point planes contiguous, clears the
// statuses and hands one job to multithread_LK_OF; compact outputs are copied back last. It
// returns nothing, so callers learn of a failed run from the statuses.
void run_tebrix_LK_OF(std::vector<ArrayWrapper<unsigned char>>& src_pyr,
                      std::vector<ArrayWrapper<unsigned char>>& dst_pyr, int num_pyr_levels,
                      int lk_start_pyr_index, ArrayWrapper<_Point2D<float>> src_pts, int window_size,
                      int num_of_iterations, ArrayWrapper<_Point2D<float>> dst_pts,
                      ArrayWrapper<int> status) {
    const long long n = element_count(src_pts);
    // With no points a null status plane is acceptable, because nothing will be written to it.
    const bool status_fits = element_count(status) >= n && (n == 0 || status.array() != nullptr);
    // Clears element by element, so a plane with a stride wider than its columns keeps its padding
    // untouched. It writes nothing when the plane cannot hold n statuses, which lets every error
    // path call it.
    const auto clear_status = [&]() {
        if (!status_fits) return;
        for (long long i = 0; i < n; ++i) *element(status, i) = 0;
    };

    // The caller's levels, start level and planes are checked before any
    // of them is used: a run that does not fit tracks nothing.
    if (!pyramids_match(src_pyr, dst_pyr, lk_start_pyr_index, num_pyr_levels)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK pyramids do not hold levels %d to %d\n",
                        lk_start_pyr_index, num_pyr_levels - 1);
        clear_status();
        return;
    }
    // Dimensions and pointers are tested separately, since a plane can report a size and still
    // have no data.
    if (!status_fits || element_count(dst_pts) < n ||
        (n > 0 && (src_pts.array() == nullptr || dst_pts.array() == nullptr))) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK output planes too small for %lld points\n", n);
        clear_status();
        return;
    }

    std::vector<tbxPyramidLevel_v2> src_levels(static_cast<size_t>(num_pyr_levels));
    std::vector<tbxPyramidLevel_v2> dst_levels(static_cast<size_t>(num_pyr_levels));
    prepare_tebrix_pyr(std::vector<ArrayWrapper<unsigned char>>(src_pyr.begin(),
                                                                src_pyr.begin() + num_pyr_levels),
                       src_levels.data());
    prepare_tebrix_pyr(std::vector<ArrayWrapper<unsigned char>>(dst_pyr.begin(),
                                                                dst_pyr.begin() + num_pyr_levels),
                       dst_levels.data());

    // Contiguous point storage for the tracker: in place when the planes
    // already are, else compact planes (inputs copied in, outputs copied
    // back afterwards).
    ArrayWrapper<_Point2D<float>> src_c = src_pts;
    ArrayWrapper<_Point2D<float>> dst_c = dst_pts;
    ArrayWrapper<int> status_c = status;
    bool copy_back_pts = false;
    bool copy_back_status = false;
    // The tracker gets bare pointers with no stride for the points, so row padding would be read
    // as coordinates.
    if (!is_contiguous(src_pts)) src_c = src_pts.clone_bytes(src_pts.cols(), true, true);
    if (!is_contiguous(dst_pts)) {
        dst_c = ArrayWrapper<_Point2D<float>>(dst_pts.rows(), dst_pts.cols(), dst_pts.cols());
        copy_back_pts = true;
    }
    if (!is_contiguous(status)) {
        status_c = ArrayWrapper<int>(status.rows(), status.cols(), status.cols());
        copy_back_status = true;
    }
    const int count = static_cast<int>(n);
    // A refused compact plane shows up here as a null array. The caller's own status plane is
    // cleared, not status_c, which may be the plane that is missing.
    if (n > 0 && (src_c.array() == nullptr || dst_c.array() == nullptr ||
                  status_c.array() == nullptr)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK point planes not allocated\n");
        clear_status();
        return;
    }
    // Every point reads as lost until its half has been tracked.
    if (n > 0) std::memset(status_c.array(), 0, static_cast<size_t>(n) * sizeof(int));

    const ArrayWrapper<unsigned char>& src_start = src_pyr[static_cast<size_t>(lk_start_pyr_index)];
    LK_worker_info_type job;
    // The image pointers and both descriptor lists must start at the same level, since points are
    // given in pixels of that level. With start level 1 of 4, the lists begin at entry 1 and
    // num_pyr_levels becomes 3.
    job.src = src_start.array();
    job.dst = dst_pyr[static_cast<size_t>(lk_start_pyr_index)].array();
    job.width = static_cast<uint32_t>(src_start.cols());
    job.height = static_cast<uint32_t>(src_start.rows());
    job.stride = static_cast<uint32_t>(src_start.stride());
    job.src_pyr = src_levels.data() + lk_start_pyr_index;
    job.dst_pyr = dst_levels.data() + lk_start_pyr_index;
    // The tracker takes x, y pairs of floats, so this cast needs _Point2D<float> to be exactly two
    // adjacent floats.
    job.featureXY = reinterpret_cast<const float*>(src_c.array());
    // No initial estimate is used, so the tracker never reads this; the
    // input points keep the pointer valid for the split into halves.
    job.featureXY_estimate = job.featureXY;
    job.featureXY_out = reinterpret_cast<float*>(dst_c.array());
    job.featureXY_status = reinterpret_cast<int32_t*>(status_c.array());
    job.num_features = count;
    job.window_width = window_size;
    job.window_height = window_size;
    job.num_pyr_levels = num_pyr_levels - lk_start_pyr_index;
    job.term_criteria = static_cast<uint8_t>(TEBRIX_TERM_CRITERIA_BOTH);
    job.num_of_iterations = num_of_iterations;
    job.max_epsilon = kLKMaxEpsilon;
    job.use_initial_estimate = 0;
    // Blocks until both workers have ended. The job, the descriptors and the compact planes are
    // locals that the workers use through pointers, so returning earlier would leave those
    // dangling.
    multithread_LK_OF(&job);

    if (copy_back_pts) dst_c.copy_bytes_to(dst_pts, true, true);
    if (copy_back_status) status_c.copy_bytes_to(status, true, true);
}

// The halves write to disjoint ranges of the output and status arrays, so the workers need no
// lock. The caller must have cleared the statuses beforehand, because a half that never starts is
// not touched here.
void multithread_LK_OF(LK_worker_info_type* LK_info) {
    if (LK_info == nullptr) return;
    const int n = LK_info->num_features > 0 ? LK_info->num_features : 0;
    // The first half takes the odd point: 7 points split into 4 and 3, and 1 into 1 and 0. An
    // empty half still gets its thread.
    const int h = (n + 1) / 2;

    // Working on copies leaves the caller's job unchanged.
    LK_worker_info_type jobs[2] = {*LK_info, *LK_info};
    jobs[0].num_features = h;
    jobs[1].num_features = n - h;
    // Points take two floats each and statuses one integer: with h = 4 the second half starts 8
    // floats and 4 statuses further on.
    if (h > 0) {
        jobs[1].featureXY += 2 * h;
        jobs[1].featureXY_estimate += 2 * h;
        jobs[1].featureXY_out += 2 * h;
        jobs[1].featureXY_status += h;
    }

    LK_thread_info_type threads[2];
    // Records which threads exist, since only those may be joined.
    bool started[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        LK_thread_info_type& t = threads[i];
        std::memset(&t, 0, sizeof(t));
        t.worker_info = &jobs[i];
        t.stack_addr = std::malloc(kLKThreadStackSize);
        if (t.stack_addr == nullptr) {
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to allocate stack for LK\n");
        } else {
            std::snprintf(t.name, sizeof(t.name), "LK_thread%d", i);
            // The thread receives pointers to t and, through it, to jobs[i]. Both arrays live in
            // this function's frame and stay valid because it joins before returning. One failed
            // launch does not stop the other half.
            if (GenThread_create(&t.id, LK_OF_worker_thread, &t, 1, 0, 0, t.stack_addr,
                                 kLKThreadStackSize, t.name) != 0) {
                CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to launch LK threads\n");
            } else {
                started[i] = true;
            }
        }
        // The half's statuses were cleared before the split: its points
        // read as lost.
        if (!started[i] && jobs[i].num_features > 0)
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK half %d not tracked, %d points dropped\n", i,
                            static_cast<int>(jobs[i].num_features));
    }
    // The join must come before the free, as the worker runs on that block. The free also covers a
    // block whose thread did not launch, and does nothing for a null pointer.
    for (int i = 0; i < 2; ++i) {
        if (started[i]) GenThread_join(threads[i].id, nullptr);
        std::free(threads[i].stack_addr);
    }
}

// Adapts the untyped thread argument to LK_OF_worker; the argument must be an LK_thread_info_type
// that outlives the thread.
void LK_OF_worker_thread(void* argv) {
    LK_thread_info_type* info = static_cast<LK_thread_info_type*>(argv);
    if (info == nullptr) return;
    LK_OF_worker(info->worker_info);
}

// Runs on a worker thread and writes its results straight into the shared arrays through the job's
// pointers. An error code goes to the log and is not passed back to multithread_LK_OF.
void LK_OF_worker(LK_worker_info_type* w) {
    if (w == nullptr) return;
    const tbxStatus rc = tbxTrackLKOpticalFlowu8_v3(
        w->src, w->dst, w->width, w->height, w->stride, w->src_pyr, w->dst_pyr, w->featureXY,
        w->featureXY_estimate, w->featureXY_out, w->featureXY_status, w->num_features,
        w->window_width, w->window_height, w->num_pyr_levels, w->term_criteria,
        w->num_of_iterations, w->max_epsilon, w->use_initial_estimate);
    if (rc != TEBRIX_SUCCESS)
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "LK tracking of %d points failed: %d\n",
                        static_cast<int>(w->num_features), static_cast<int>(rc));
}
