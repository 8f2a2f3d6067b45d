/*
 * Mesh warp driver (see mesh_warp.h).
 *
 * One driver run per plane: the plane and mesh checks, the KRAM work area
 * (a block handed in, or one page requested here), then the tile rows of
 * the output handed out two at a time to one worker per 128-byte vector
 * unit. For every group of up to 2 x 8 tiles a worker finds the source box
 * the group's mesh points reach, copies it into its own KRAM slice and runs
 * the tile kernel there. A last, partial tile row is rendered into a
 * scratch plane and its rows copied out.
 *
 * Result 4 (vector unit refused) always comes with a complete frame: rows
 * that no worker could take are rendered by the calling thread, and a
 * refused copy of the partial row is done with a plain copy. With no
 * vector unit at all the calling thread renders every tile through the
 * plain forms of the kernels (same bytes) and plain box copies.
 */
#include "mesh_warp.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "GenThread.h"
#include "corvanta_log.h"
#include "kelm.h"
#include "mesh_warp_test.h"
#include "vek.h"
#include "warp_tile_kernels.h"
#include "ypx.h"
#include "ypx_rectangle_copy.h"

namespace {

constexpr int kGatherBufferBytes = 1024;   /* per worker, at the start of the block */
constexpr unsigned int kThreadStackBytes = 32768;
constexpr int kKramAttempts = 5;
constexpr int kTilePixels = 16;
constexpr int kGridPixelPitch = 16;

/* ---- worker count -------------------------------------------------------- */

/* NUM_THREADS of each plane operation: -1 until its first use reads the
 * number of 128-byte units. */
std::atomic<int> g_num_threads[2] = {{-1}, {-1}};
std::mutex g_num_threads_mutex;
std::atomic<int> g_fail_stacks{0};

int NUM_THREADS(mesh_warp_op_type_t op) {
    std::atomic<int>& slot = g_num_threads[op == MESH_WARP_OP_CHROMA ? 1 : 0];
    int n = slot.load(std::memory_order_acquire);
    if (n >= 0) return n;
    std::lock_guard<std::mutex> lk(g_num_threads_mutex);
    n = slot.load(std::memory_order_relaxed);
    if (n < 0) {
        n = static_cast<int>((kelm_ypx_get_units() >> 8) & 0xFFu);
        slot.store(n, std::memory_order_release);
    }
    return n;
}

void* alloc_stack() {
    int pending = g_fail_stacks.load(std::memory_order_relaxed);
    while (pending > 0) {
        if (g_fail_stacks.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    return std::malloc(kThreadStackBytes);
}

/* ---- KRAM and vector-unit holds ----------------------------------------- */

/* A scoped KRAM block: the caller's (borrowed), or one page requested here
 * and given back by release() or the destructor. */
class KRAMManager {
public:
    KRAMManager(uint8_t* kram_base, int kram_size) : kram_base_(nullptr), kram_size_(0), alloc_kram_(false) {
        if (kram_base != nullptr) {
            kram_base_ = kram_base;
            kram_size_ = kram_size > 0 ? static_cast<unsigned int>(kram_size) : 0u;
            return;
        }
        if (kram_size < 0) return;
        for (int attempt = 0; attempt < kKramAttempts; ++attempt) {
            unsigned int page_size = 0, page_count = 0;
            if (VEK_query_total_KRAM(&page_size, &page_count) != 0) return;
            if (page_size == 0 || static_cast<unsigned int>(kram_size) > page_size) return;
            const unsigned int want = kram_size == 0 ? page_size : static_cast<unsigned int>(kram_size);
            void* p = VEK_request_KRAM(want, 1);
            if (p != nullptr) {
                kram_base_ = p;
                kram_size_ = want;
                alloc_kram_ = true;
                return;
            }
        }
    }
    ~KRAMManager() { release(); }
    KRAMManager(const KRAMManager&) = delete;
    KRAMManager& operator=(const KRAMManager&) = delete;

    bool valid() const { return kram_base_ != nullptr; }
    uint8_t* base() const { return static_cast<uint8_t*>(kram_base_); }
    unsigned int size() const { return kram_size_; }
    void release() {
        if (alloc_kram_) {
            VEK_release_KRAM(kram_base_);
            alloc_kram_ = false;
            kram_base_ = nullptr;
            kram_size_ = 0;
        }
    }

private:
    void* kram_base_;
    unsigned int kram_size_;
    bool alloc_kram_;
};

/* A scoped hold on one vector unit in 128-byte mode, taken waiting
 * (`block`) or with a single try. */
class YPXLock {
public:
    YPXLock(bool block, int mode)
        : locked_((block ? kelm_ypx_lock(mode) : kelm_ypx_try_lock(mode)) == 0) {}
    ~YPXLock() {
        if (locked_) kelm_ypx_unlock();
    }
    YPXLock(const YPXLock&) = delete;
    YPXLock& operator=(const YPXLock&) = delete;
    bool valid() const { return locked_; }

private:
    bool locked_;
};

/* ---- row dispenser and workers ------------------------------------------ */

struct row_set_info_t {
    int row_start;
    int num_rows;
};

class MeshWarpMainSplitRowsInterface {
public:
    virtual row_set_info_t get_next_row_set(int tid, int num_rows_desired) = 0;
    virtual ~MeshWarpMainSplitRowsInterface() = default;
};

class MeshWarpMainImpInterface {
public:
    virtual int run(ArrayWrapper<unsigned char> frame_in, warpop_context wctx, uint8_t* kram_base, int kram_size,
                    int tile_row_start, int tile_row_end, int tile_col_start, int tile_col_end,
                    int grid_pixel_pitch) = 0;
    virtual ~MeshWarpMainImpInterface() = default;
};

/* A worker: its own copy of the job, its KRAM slice and its result. Made,
 * initialised and deleted on the calling thread; its run() may execute on
 * a worker thread, which only reads the frame view (the view's reference
 * count is not thread-safe and is never touched there). */
class MeshWarpMainSplitRowsImpBase {
public:
    MeshWarpMainSplitRowsImpBase()
        : rows_manager_(nullptr), initialized_(false), tid_(0), frame_in_(), wctx_(), kram_base_(nullptr),
          kram_size_(0), tile_col_start_(0), tile_col_end_(0), ret_(0), lock_blocking_(false), plain_(false) {}
    MeshWarpMainSplitRowsImpBase(const MeshWarpMainSplitRowsImpBase&) = default;
    MeshWarpMainSplitRowsImpBase& operator=(const MeshWarpMainSplitRowsImpBase&) = delete;

    virtual MeshWarpMainSplitRowsImpBase* clone() const = 0;
    virtual MeshWarpMainSplitRowsImpBase* create() const = 0;
    virtual void run() = 0;
    virtual ~MeshWarpMainSplitRowsImpBase() = default;  /* releases frame_in_ */

    void init(MeshWarpMainSplitRowsInterface* rows_manager, int tid, const ArrayWrapper<unsigned char>& frame_in,
              const warpop_context& wctx, uint8_t* kram_base, int kram_size, int tile_col_start, int tile_col_end) {
        rows_manager_ = rows_manager;
        tid_ = tid;
        frame_in_ = frame_in;
        wctx_ = wctx;
        kram_base_ = kram_base;
        kram_size_ = kram_size;
        tile_col_start_ = tile_col_start;
        tile_col_end_ = tile_col_end;
        ret_ = 0;
        initialized_ = true;
    }
    bool is_initialized() const { return initialized_; }
    int get_return_code() const { return ret_; }
    row_set_info_t get_next_row_set(int num_rows) { return rows_manager_->get_next_row_set(tid_, num_rows); }

    /* The calling thread's rendering of rows no worker could take waits
     * for a unit instead of trying once. */
    void set_lock_blocking(bool blocking) { lock_blocking_ = blocking; }

    /* Without any vector unit: no lock is tried, the box copies and tile
     * kernels run in their plain forms, and the result is at best 4. */
    void set_plain(bool plain) { plain_ = plain; }

protected:
    MeshWarpMainSplitRowsInterface* rows_manager_;
    bool initialized_;
    int tid_;
    ArrayWrapper<unsigned char> frame_in_;
    warpop_context wctx_;
    uint8_t* kram_base_;
    int kram_size_;
    int tile_col_start_;
    int tile_col_end_;
    int ret_;
    bool lock_blocking_;
    bool plain_;
};

template <mesh_warp_op_type_t op>
class MeshWarpMainImpConstantTile : public MeshWarpMainSplitRowsImpBase {
public:
    MeshWarpMainImpConstantTile() : max_tile_rows_(2), max_tile_cols_(8) {}
    MeshWarpMainImpConstantTile(const MeshWarpMainImpConstantTile&) = default;

    MeshWarpMainSplitRowsImpBase* clone() const override {
        return new (std::nothrow) MeshWarpMainImpConstantTile(*this);
    }
    MeshWarpMainSplitRowsImpBase* create() const override { return new (std::nothrow) MeshWarpMainImpConstantTile(); }
    ~MeshWarpMainImpConstantTile() override = default;

    void run() override {
        if (!initialized_) {
            CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "%s: Error: MeshWarp is not initialized\n", "run");
            ret_ = 1;
            return;
        }
        if (plain_) {
            const int result = render_rows();
            ret_ = result != 0 ? result : MESH_WARP_YPX_REFUSED;
            return;
        }
        YPXLock lock(lock_blocking_, KELM_YPX_MODE_128B);
        if (!lock.valid()) {
            ret_ = 4;
            /* The calling thread's rendering of the rows left over goes on
             * without a unit of its own only when even the waiting lock is
             * refused (its caller already holds one, or a failure was
             * injected): the frame must be complete whenever the result is
             * 4. */
            if (!lock_blocking_) return;
        }
        const int result = render_rows();
        ret_ = result != 0 ? result : (lock.valid() ? 0 : 4);
    }

private:
    /* 0, or 5 / 2 for the first group that fails its box test or does not
     * fit the slice. */
    int render_rows() {
        const bool chroma = op == MESH_WARP_OP_CHROMA;
        const ptrdiff_t frame_stride = frame_in_.stride_in_bytes();
        for (;;) {
            const row_set_info_t rows = get_next_row_set(max_tile_rows_);
            if (rows.num_rows <= 0) return 0;
            for (int col = tile_col_start_; col < tile_col_end_; col += max_tile_cols_) {
                const int cols = tile_col_end_ - col < max_tile_cols_ ? tile_col_end_ - col : max_tile_cols_;
                if (findBBoxForTileGroup_mod(wctx_, col, rows.row_start, cols, rows.num_rows) != 0)
                    return MESH_WARP_LARGE_MOTION;
                const int width = wctx_.intmed_width;
                const int box_rows = chroma ? wctx_.intmed_height / 2 : wctx_.intmed_height;
                const long long need = static_cast<long long>(width) * box_rows;
                if (need > kram_size_) return MESH_WARP_BOX_TOO_LARGE;
                /* A row pitch of 16 modulo 64 when the slice allows it. */
                long long pitch = width + ((16 - width % 64) + 64) % 64;
                if (pitch * box_rows > kram_size_) pitch = width;
                wctx_.intmed_image = kram_base_;
                wctx_.intmed_rowpitch = static_cast<unsigned int>(pitch);
                const int first_row = chroma ? wctx_.intmed_orig_y / 2 : wctx_.intmed_orig_y;
                const uint8_t* src = frame_in_.array() + first_row * frame_stride + wctx_.intmed_orig_x;
                if (plain_) {
                    for (int k = 0; k < box_rows; ++k)
                        std::memcpy(kram_base_ + k * pitch, src + k * frame_stride, static_cast<size_t>(width));
                    if (chroma)
                        processTileGroupChroma420_plain(wctx_);
                    else
                        processTileGroupLuma_plain(wctx_);
                    continue;
                }
                ypx_prefetch_box(src, (static_cast<size_t>(width) + 127) / 128 * 128, static_cast<size_t>(box_rows),
                                 static_cast<size_t>(frame_stride));
                ypx_rectangle_copy_general_V128(width, box_rows, kram_base_, static_cast<int>(pitch), src,
                                                static_cast<int>(frame_stride));
                if (chroma)
                    processTileGroupChroma420(wctx_);
                else
                    processTileGroupLuma(wctx_);
            }
        }
    }

    int max_tile_rows_;
    int max_tile_cols_;
};

/* Starts and joins the worker threads. */
class MeshWarpMainThreadLauncher {
public:
    struct thread_args_t {
        GenThread_t id;
        char name[20];
        void* stack_addr;
        MeshWarpMainSplitRowsImpBase* imp_ptr;
        bool created;
    };

    explicit MeshWarpMainThreadLauncher(int num_threads) : num_threads_(num_threads) {}

    static void run_thread(void* args) { static_cast<thread_args_t*>(args)->imp_ptr->run(); }

    /* Runs workers[0..n-1] on threads of their own. 1 when a stack cannot
     * be had (nothing runs); otherwise 0 after every thread that was
     * created has been joined, with *created the count of those. */
    int launch_and_join(MeshWarpMainSplitRowsImpBase* const* workers, int* created) {
        *created = 0;
        std::unique_ptr<thread_args_t[]> args(new (std::nothrow) thread_args_t[num_threads_]);
        if (!args) return MESH_WARP_INVALID_ARGS;
        for (int i = 0; i < num_threads_; ++i) {
            args[i].stack_addr = alloc_stack();
            if (args[i].stack_addr == nullptr) {
                for (int k = 0; k < i; ++k) std::free(args[k].stack_addr);
                return MESH_WARP_INVALID_ARGS;
            }
        }
        for (int i = 0; i < num_threads_; ++i) {
            /* Worker counts come from an 8-bit field. */
            std::snprintf(args[i].name, sizeof args[i].name, "mesh_thread: %d", static_cast<unsigned char>(i));
            args[i].imp_ptr = workers[i];
            args[i].id = 0;
            args[i].created = GenThread_create(&args[i].id, run_thread, &args[i], 1, 0, 0, args[i].stack_addr,
                                               kThreadStackBytes, args[i].name) == 0;
            if (args[i].created) ++*created;
        }
        for (int i = 0; i < num_threads_; ++i) {
            if (args[i].created) GenThread_join(args[i].id, nullptr);
            std::free(args[i].stack_addr);
        }
        return 0;
    }

private:
    int num_threads_;
};

class MeshWarpMainMTInterleaveRows : public MeshWarpMainSplitRowsInterface, public MeshWarpMainImpInterface {
public:
    MeshWarpMainMTInterleaveRows(MeshWarpMainSplitRowsImpBase* imp_base, int num_threads)
        : imp_base_(imp_base), num_threads_(num_threads), thread_launcher_(num_threads), tile_row_(0),
          tile_row_end_(0) {}
    ~MeshWarpMainMTInterleaveRows() override {}

    row_set_info_t get_next_row_set(int /*tid*/, int num_rows_desired) override {
        int start;
        if (num_threads_ != 1) {
            start = tile_row_.fetch_add(num_rows_desired, std::memory_order_relaxed);
        } else {
            start = tile_row_.load(std::memory_order_relaxed);
            tile_row_.store(start + num_rows_desired, std::memory_order_relaxed);
        }
        const int end = start + num_rows_desired < tile_row_end_ ? start + num_rows_desired : tile_row_end_;
        row_set_info_t r;
        r.row_start = start;
        r.num_rows = end - start > 0 ? end - start : 0;
        return r;
    }

    int run(ArrayWrapper<unsigned char> frame_in, warpop_context wctx, uint8_t* kram_base, int kram_size,
            int tile_row_start, int tile_row_end, int tile_col_start, int tile_col_end,
            int /*grid_pixel_pitch*/) override {
        if (tile_row_end <= tile_row_start || tile_col_end <= tile_col_start) return MESH_WARP_OK;
        if (num_threads_ < 1) return MESH_WARP_INVALID_ARGS;
        tile_row_.store(tile_row_start, std::memory_order_relaxed);
        tile_row_end_ = tile_row_end;

        std::unique_ptr<MeshWarpMainSplitRowsImpBase*[]> workers(
            new (std::nothrow) MeshWarpMainSplitRowsImpBase*[num_threads_]());
        if (!workers) return MESH_WARP_INVALID_ARGS;
        const int n = num_threads_;
        int result = MESH_WARP_OK;
        for (int i = 0; i < n && result == MESH_WARP_OK; ++i) {
            workers[i] = imp_base_->clone();
            if (workers[i] == nullptr) {
                result = MESH_WARP_INVALID_ARGS;
                break;
            }
            warpop_context c = wctx;
            c.warp_tmp = wctx.warp_tmp + static_cast<ptrdiff_t>(kGatherBufferBytes) * i;
            const long long s = kram_size;
            workers[i]->init(this, i, frame_in, c, kram_base + i * s / n, static_cast<int>(s / n), tile_col_start,
                             tile_col_end);
        }
        if (result == MESH_WARP_OK)
            result = run_workers(workers.get(), frame_in, wctx, kram_base, kram_size, tile_col_start, tile_col_end);
        for (int i = 0; i < n; ++i) delete workers[i];
        return result;
    }

private:
    int run_workers(MeshWarpMainSplitRowsImpBase* const* workers, const ArrayWrapper<unsigned char>& frame_in,
                    const warpop_context& wctx, uint8_t* kram_base, int kram_size, int tile_col_start,
                    int tile_col_end) {
        const int n = num_threads_;
        if (n == 1) {
            workers[0]->run();
        } else {
            int created = 0;
            if (thread_launcher_.launch_and_join(workers, &created) != 0) return MESH_WARP_INVALID_ARGS;
            /* No thread could be started: the calling thread takes the rows. */
            if (created == 0) workers[0]->run();
        }
        /* A worker that failed (box test, slice size) leaves its rows
         * unfinished: that result wins over a refusal, which only means
         * that others (or the calling thread, below) did the rows. */
        bool refused = false;
        for (int i = 0; i < n; ++i) {
            const int r = workers[i]->get_return_code();
            if (r == MESH_WARP_YPX_REFUSED)
                refused = true;
            else if (r != MESH_WARP_OK)
                return r;
        }
        if (tile_row_.load(std::memory_order_relaxed) < tile_row_end_) {
            /* Rows that no worker took (every worker was refused a unit):
             * the calling thread renders them in worker 0's slice. */
            MeshWarpMainSplitRowsImpBase* rescue = imp_base_->clone();
            if (rescue == nullptr) return MESH_WARP_INVALID_ARGS;
            rescue->init(this, 0, frame_in, wctx, kram_base, static_cast<int>(static_cast<long long>(kram_size) / n),
                         tile_col_start, tile_col_end);
            rescue->set_lock_blocking(true);
            rescue->run();
            const int r = rescue->get_return_code();
            delete rescue;
            if (r != MESH_WARP_OK && r != MESH_WARP_YPX_REFUSED) return r;
            refused = true;
        }
        return refused ? MESH_WARP_YPX_REFUSED : MESH_WARP_OK;
    }

    MeshWarpMainSplitRowsImpBase* imp_base_;
    int num_threads_;
    MeshWarpMainThreadLauncher thread_launcher_;
    std::atomic<int> tile_row_;
    int tile_row_end_;
};

/* ---- checks ------------------------------------------------------------ */

bool even_data_and_stride(const ArrayWrapper<unsigned char>& p, unsigned int mask) {
    return (reinterpret_cast<uintptr_t>(p.array()) & mask) == 0 &&
           (static_cast<unsigned int>(p.stride_in_bytes()) & mask) == 0;
}

/* ---- one plane ------------------------------------------------------------ */

/* The driver of one plane after the entry's checks. dst has the output's
 * rows (chroma: chroma rows) and src the source's. */
template <mesh_warp_op_type_t op>
int mesh_warp_generic(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                      const ArrayWrapper<unsigned char>& dst, uint8_t* kram_base, int kram_size) {
    const bool chroma = op == MESH_WARP_OP_CHROMA;
    KRAMManager kram(kram_base, kram_size);
    if (!kram.valid()) return MESH_WARP_NO_KRAM;
    /* No 128-byte unit at all: the calling thread renders every row in the
     * plain forms, as one worker with the whole work area. */
    const bool no_unit = NUM_THREADS(op) <= 0;
    const int nt = no_unit ? 1 : NUM_THREADS(op);
    /* The work area: nt gather buffers, then the slices. */
    if ((reinterpret_cast<uintptr_t>(kram.base()) & 127u) != 0 ||
        static_cast<long long>(kram.size()) < static_cast<long long>(kGatherBufferBytes) * nt ||
        kram.size() > static_cast<unsigned int>(INT_MAX))
        return MESH_WARP_NO_KRAM;
    uint8_t* const area = kram.base();
    const int slices = static_cast<int>(kram.size()) - kGatherBufferBytes * nt;
    uint8_t* const slice_base = area + static_cast<ptrdiff_t>(kGatherBufferBytes) * nt;

    const int out_rows = chroma ? 2 * dst.rows() : dst.rows();   /* luma rows */
    warpop_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.out_width = dst.width();
    ctx.out_height = out_rows / kTilePixels * kTilePixels;
    if (chroma) {
        ctx.output_img_C = dst.array();
        ctx.out_rowpitch_C = static_cast<unsigned int>(dst.stride_in_bytes());
    } else {
        ctx.output_img_Y = dst.array();
        ctx.out_rowpitch_Y = static_cast<unsigned int>(dst.stride_in_bytes());
    }
    ctx.grid_width = grid.width();
    ctx.grid_height = grid.height();
    ctx.grid_array = reinterpret_cast<const int32_t*>(grid.array());
    ctx.grid_rowpitch = 2 * grid.stride();
    ctx.input_width = src.width();
    ctx.input_height = chroma ? 2 * src.rows() : src.rows();
    ctx.border_widths = 0;
    ctx.warp_tmp = area;
    ctx.out_tile_row_origin = 0;
    const int tile_rows = ctx.out_height / kTilePixels;
    const int tile_cols = dst.width() / kTilePixels;

    MeshWarpMainImpConstantTile<op> prototype;
    prototype.set_plain(no_unit);
    int result = MESH_WARP_OK;
    {
        MeshWarpMainMTInterleaveRows rows(&prototype, nt);
        result = rows.run(src, ctx, slice_base, slices, 0, tile_rows, 0, tile_cols, kGridPixelPitch);
    }
    /* A refusal still leaves every row rendered; anything else stops here. */
    if (result != MESH_WARP_OK && result != MESH_WARP_YPX_REFUSED) return result;

    if (out_rows % kTilePixels != 0) {
        /* The last, partial tile row: rendered whole into a scratch plane
         * whose row 0 is that tile row, then its first rows copied out. */
        const int t = tile_rows;
        const int scratch_rows = chroma ? kTilePixels / 2 : kTilePixels;
        ArrayWrapper<unsigned char> scratch(scratch_rows, dst.width());
        if (scratch.array() == nullptr) return MESH_WARP_INVALID_ARGS;
        warpop_context last = ctx;
        if (chroma) {
            last.output_img_C = scratch.array();
            last.out_rowpitch_C = static_cast<unsigned int>(scratch.stride_in_bytes());
        } else {
            last.output_img_Y = scratch.array();
            last.out_rowpitch_Y = static_cast<unsigned int>(scratch.stride_in_bytes());
        }
        last.out_height = kTilePixels;
        last.out_tile_row_origin = t;
        int r;
        {
            MeshWarpMainMTInterleaveRows rows(&prototype, nt);
            r = rows.run(src, last, slice_base, slices, t, t + 1, 0, tile_cols, kGridPixelPitch);
        }
        if (r != MESH_WARP_OK && r != MESH_WARP_YPX_REFUSED) return r;
        if (r == MESH_WARP_YPX_REFUSED) result = r;
        /* Only the tile columns were rendered (a chroma width of 8 modulo
         * 16 leaves its last 8 bytes as they were). */
        const int copy_rows = chroma ? dst.rows() % (kTilePixels / 2) : dst.rows() % kTilePixels;
        const int copy_width = tile_cols * kTilePixels;
        uint8_t* out = dst.array() + static_cast<ptrdiff_t>(chroma ? t * kTilePixels / 2 : t * kTilePixels) *
                                         dst.stride_in_bytes();
        YPXLock lock(false, KELM_YPX_MODE_128B);
        if (lock.valid()) {
            ypx_rectangle_copy_general_V128(copy_width, copy_rows, out, dst.stride_in_bytes(), scratch.array(),
                                            scratch.stride_in_bytes());
        } else {
            /* Refused: the same bytes with a plain copy, so that the frame
             * is complete. */
            for (int k = 0; k < copy_rows; ++k)
                std::memcpy(out + static_cast<ptrdiff_t>(k) * dst.stride_in_bytes(),
                            scratch.array() + static_cast<ptrdiff_t>(k) * scratch.stride_in_bytes(),
                            static_cast<size_t>(copy_width));
            result = MESH_WARP_YPX_REFUSED;
        }
    }
    return result;
}

bool check_single_plane_conditions(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                                   const ArrayWrapper<unsigned char>& dst) {
    return mesh_warp_check_plane(src, 1u, 4, 2, 4, true) && mesh_warp_check_grid(grid, dst.width(), dst.rows()) &&
           mesh_warp_check_plane(dst, 127u, 4, 16, 4, true);
}

bool check_chroma_plane_conditions(const ArrayWrapper<unsigned char>& src, const ArrayWrapper<mesh_warp_grid_coords_t>& grid,
                                   const ArrayWrapper<unsigned char>& dst) {
    if (dst.rows() > INT_MAX / 2) return false;
    return mesh_warp_check_plane(src, 1u, 8, 2, 4, false) && src.rows() <= INT_MAX / 2 &&
           mesh_warp_check_grid(grid, dst.width(), 2 * dst.rows()) && mesh_warp_check_plane(dst, 127u, 8, 8, 4, false);
}

bool check_luma_chroma_frame_conditions(const ArrayWrapper<unsigned char>& luma, const ArrayWrapper<unsigned char>& chroma,
                                        unsigned int mask, int width_multiple) {
    if (!mesh_warp_check_plane(luma, mask, 8, width_multiple, 8, true)) return false;
    if (chroma.array() == nullptr || !even_data_and_stride(chroma, mask) || chroma.stride() < chroma.width())
        return false;
    return chroma.width() == luma.width() && static_cast<long long>(chroma.rows()) * 2 == luma.rows();
}

}  // namespace

/* ---- exported checks ------------------------------------------------------ */

bool mesh_warp_check_plane(const ArrayWrapper<unsigned char>& plane, unsigned int mask, int min_width,
                           int width_multiple, int min_height, bool even_height) {
    if (plane.array() == nullptr || plane.stride() < plane.width()) return false;
    if (!even_data_and_stride(plane, mask)) return false;
    if (plane.width() < min_width || (width_multiple > 1 && plane.width() % width_multiple != 0)) return false;
    if (plane.rows() < min_height || (even_height && plane.rows() % 2 != 0)) return false;
    return true;
}

bool mesh_warp_check_grid(const ArrayWrapper<mesh_warp_grid_coords_t>& grid, int out_width, int out_height) {
    if (out_width < 0 || out_height < 0 || out_height > INT_MAX - 15) return false;
    if (grid.array() == nullptr) return false;
    if (grid.width() != 1 + out_width / 16 || grid.height() != 1 + (out_height + 15) / 16) return false;
    if (grid.width() < 2 || grid.height() < 2) return false;
    return grid.stride() >= grid.width() && grid.stride() <= INT_MAX / 2;
}

/* ---- entries ---------------------------------------------------------------- */

int mesh_warp(ArrayWrapper<unsigned char> src, ArrayWrapper<unsigned char> src_chroma,
              ArrayWrapper<mesh_warp_grid_coords_t> grid, ArrayWrapper<unsigned char> dst,
              ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base, int kram_size) {
    if (!check_luma_chroma_frame_conditions(src, src_chroma, 1u, 2) ||
        !mesh_warp_check_grid(grid, dst.width(), dst.rows()) ||
        !check_luma_chroma_frame_conditions(dst, dst_chroma, 127u, 16))
        return MESH_WARP_INVALID_ARGS;
    const int luma = mesh_warp_generic<MESH_WARP_OP_LUMA>(src, grid, dst, kram_base, kram_size);
    /* A refusal leaves a complete luma plane: chroma is still warped, so
     * that result 4 keeps meaning a complete frame. */
    if (luma != MESH_WARP_OK && luma != MESH_WARP_YPX_REFUSED) return luma;
    const int chroma = mesh_warp_generic<MESH_WARP_OP_CHROMA>(src_chroma, grid, dst_chroma, kram_base, kram_size);
    if (chroma != MESH_WARP_OK) return chroma;
    return luma;
}

int mesh_warp_luma(ArrayWrapper<unsigned char> src, ArrayWrapper<mesh_warp_grid_coords_t> grid,
                   ArrayWrapper<unsigned char> dst, uint8_t* kram_base, int kram_size) {
    if (!check_single_plane_conditions(src, grid, dst)) return MESH_WARP_INVALID_ARGS;
    return mesh_warp_generic<MESH_WARP_OP_LUMA>(src, grid, dst, kram_base, kram_size);
}

int mesh_warp_chroma(ArrayWrapper<unsigned char> src_chroma, ArrayWrapper<mesh_warp_grid_coords_t> grid,
                     ArrayWrapper<unsigned char> dst_chroma, uint8_t* kram_base, int kram_size) {
    if (!check_chroma_plane_conditions(src_chroma, grid, dst_chroma)) return MESH_WARP_INVALID_ARGS;
    return mesh_warp_generic<MESH_WARP_OP_CHROMA>(src_chroma, grid, dst_chroma, kram_base, kram_size);
}

/* ---- test knobs --------------------------------------------------------------- */

void mesh_warp_test_reset_num_threads() {
    std::lock_guard<std::mutex> lk(g_num_threads_mutex);
    g_num_threads[0].store(-1);
    g_num_threads[1].store(-1);
    g_fail_stacks.store(0);
}

void mesh_warp_test_force_num_threads(int n) {
    if (n < 0 || n > 16) return;
    std::lock_guard<std::mutex> lk(g_num_threads_mutex);
    g_num_threads[0].store(n);
    g_num_threads[1].store(n);
}

int mesh_warp_test_num_threads() { return NUM_THREADS(MESH_WARP_OP_LUMA); }

void mesh_warp_test_fail_next_stacks(int count) { g_fail_stacks.store(count > 0 ? count : 0); }
