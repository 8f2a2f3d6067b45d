// vek: the host stand-in for the DSP's platform services.
//
// Logging goes to one sink behind a mutex: a capture list while a test
// captures, otherwise stderr when CORVANTA_LOG_STDERR is set, otherwise
// nowhere. Runtime lines are tested against the mask before anything is
// formatted. Power requests are recorded in order. KRAM is a set of pages
// taken from the heap, aligned to 4096 bytes, one block per page, freed
// when the block is released so that a use after release shows up under
// the address sanitizer.
#include "vek.h"
#include "vek_test.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- logging ---------------------------------------------------------------

constexpr unsigned int kDefaultRuntimeMask = 0x18;

std::atomic<unsigned int> g_runtime_mask{kDefaultRuntimeMask};

// Read without the lock by the runtime call's early test; changed only
// under g_log_mutex.
std::atomic<bool> g_capture_active{false};
std::atomic<bool> g_capture_ahead{false};

std::mutex g_log_mutex;
std::vector<vek_test_log_record_t>& log_records() {
    // Never destroyed, so a line logged during process exit still has a home.
    static auto* records = new std::vector<vek_test_log_record_t>();  // guarded by g_log_mutex
    return *records;
}

bool stderr_enabled() {
    static const bool enabled = std::getenv("CORVANTA_LOG_STDERR") != nullptr;
    return enabled;
}

// Bit n of the mask lets level n through; levels outside 0..31 never pass.
bool level_passes(int level, unsigned int mask) {
    if (level < 0 || level > 31) return false;
    return (mask & (1u << static_cast<unsigned int>(level))) != 0;
}

const char* kind_name(vek_test_log_kind_t kind) {
    switch (kind) {
        case VEK_TEST_LOG_V2: return "v2";
        case VEK_TEST_LOG_RUNTIME: return "rt";
        case VEK_TEST_LOG_BASIC: return "basic";
    }
    return "?";
}

void copy_text(char* dst, size_t size, const char* src) {
    if (src == nullptr) src = "";
    const size_t n = std::strlen(src);
    const size_t k = n < size - 1 ? n : size - 1;
    std::memcpy(dst, src, k);
    dst[k] = '\0';
}

// Hands one formatted line to the sink. The caller holds g_log_mutex.
void sink_locked(vek_test_log_kind_t kind, int level, bool passed_mask, const char* file,
                 int line, const char* msg) {
    if (g_capture_active.load(std::memory_order_relaxed)) {
        vek_test_log_record_t rec;
        std::memset(&rec, 0, sizeof rec);
        rec.kind = kind;
        rec.level = level;
        rec.passed_mask = passed_mask ? 1 : 0;
        copy_text(rec.file, sizeof rec.file, file);
        rec.line = line;
        copy_text(rec.msg, sizeof rec.msg, msg);
        log_records().push_back(rec);
        return;
    }
    if (!stderr_enabled()) return;
    const char* text = msg ? msg : "";
    const size_t n = std::strlen(text);
    const bool has_newline = n > 0 && text[n - 1] == '\n';
    std::fprintf(stderr, "[%s %d] %s:%d: %s%s", kind_name(kind), level, file ? file : "", line,
                 text, has_newline ? "" : "\n");
}

// Formats and sinks a v2 or runtime line. A runtime line the mask drops
// reaches here only when a capture ahead of the mask is active; that is
// tested again under the lock, since the capture may have ended meanwhile.
void emit_formatted(vek_test_log_kind_t kind, int level, bool passed_mask, const char* file,
                    int line, const char* fmt, va_list ap) {
    char small[sizeof(vek_test_log_record_t::msg)];
    std::string large;
    const char* text = small;
    small[0] = '\0';
    if (fmt != nullptr) {
        va_list copy;
        va_copy(copy, ap);
        const int n = std::vsnprintf(small, sizeof small, fmt, copy);
        va_end(copy);
        if (n < 0) {
            small[0] = '\0';
        } else if (static_cast<size_t>(n) >= sizeof small && stderr_enabled() &&
                   !g_capture_active.load(std::memory_order_relaxed)) {
            // The capture keeps at most sizeof(msg) - 1 characters; stderr
            // gets the whole line.
            large.resize(static_cast<size_t>(n) + 1);
            va_copy(copy, ap);
            std::vsnprintf(&large[0], large.size(), fmt, copy);
            va_end(copy);
            text = large.c_str();
        }
    }
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (kind == VEK_TEST_LOG_RUNTIME && !passed_mask &&
        !(g_capture_active.load(std::memory_order_relaxed) &&
          g_capture_ahead.load(std::memory_order_relaxed)))
        return;
    sink_locked(kind, level, passed_mask, file, line, text);
}

__attribute__((format(printf, 4, 5)))
void vek_debug_v2_impl(int level, const char* file, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_formatted(VEK_TEST_LOG_V2, level, true, file, line, fmt, ap);
    va_end(ap);
}

__attribute__((format(printf, 4, 5)))
void vek_debug_runtime_impl(int level, const char* file, int line, const char* fmt, ...) {
    // Filter before formatting: a dropped line costs one test and formats
    // none of its arguments.
    const bool passes = level_passes(level, g_runtime_mask.load(std::memory_order_relaxed));
    if (!passes && !(g_capture_active.load(std::memory_order_acquire) &&
                     g_capture_ahead.load(std::memory_order_acquire)))
        return;
    va_list ap;
    va_start(ap, fmt);
    emit_formatted(VEK_TEST_LOG_RUNTIME, level, passes, file, line, fmt, ap);
    va_end(ap);
}

// ---- power -----------------------------------------------------------------

constexpr int kPowerRefused = -1;

std::mutex g_power_mutex;
int g_power_refuse_countdown = 0;  // guarded by g_power_mutex
std::vector<VEK_power_request_t>& power_records() {
    static auto* records = new std::vector<VEK_power_request_t>();  // guarded by g_power_mutex
    return *records;
}

// ---- KRAM ------------------------------------------------------------------

constexpr unsigned int kDefaultKramPageSize = 256u * 1024u;
constexpr unsigned int kDefaultKramPageCount = 1;
constexpr size_t kKramAlign = 4096;
constexpr unsigned char kKramFill = 0xA5;  // fresh blocks hold no zeros

std::mutex g_kram_mutex;
unsigned int g_kram_page_size = kDefaultKramPageSize;    // guarded by g_kram_mutex
unsigned int g_kram_page_count = kDefaultKramPageCount;  // guarded by g_kram_mutex
int g_kram_fail_next = 0;                                // guarded by g_kram_mutex
int g_kram_requests = 0;                                 // guarded by g_kram_mutex
std::vector<void*>& kram_blocks() {
    static auto* blocks = new std::vector<void*>();  // handed-out bases, guarded by g_kram_mutex
    return *blocks;
}

}  // namespace

extern "C" {

// ---- logging ---------------------------------------------------------------

VEK_debug_fn VEK_debug_v2 = &vek_debug_v2_impl;
VEK_debug_fn VEK_debug_runtime = &vek_debug_runtime_impl;

void VEK_debug(const char* msg, int level, const char* file, int line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    sink_locked(VEK_TEST_LOG_BASIC, level, true, file, line, msg);
}

int VEK_setZELKRuntimeLoggingParams(unsigned int mask, const char** files, unsigned int count) {
    (void)files;
    (void)count;
    g_runtime_mask.store(mask, std::memory_order_relaxed);
    return 0;
}

unsigned int VEK_getZELKRuntimeLoggingMask(void) {
    return g_runtime_mask.load(std::memory_order_relaxed);
}

void vek_test_log_capture_begin(int ahead_of_mask) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_capture_ahead.store(ahead_of_mask != 0, std::memory_order_release);
    g_capture_active.store(true, std::memory_order_release);
}

void vek_test_log_capture_end(void) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_capture_active.store(false, std::memory_order_release);
    g_capture_ahead.store(false, std::memory_order_release);
}

int vek_test_log_count(void) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return static_cast<int>(log_records().size());
}

int vek_test_log_get(int i, vek_test_log_record_t* out) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    const auto& records = log_records();
    if (out == nullptr || i < 0 || static_cast<size_t>(i) >= records.size()) return -1;
    *out = records[static_cast<size_t>(i)];
    return 0;
}

void vek_test_log_clear(void) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    log_records().clear();
}

void vek_test_log_restore(void) {
    VEK_debug_v2 = &vek_debug_v2_impl;
    VEK_debug_runtime = &vek_debug_runtime_impl;
    g_runtime_mask.store(kDefaultRuntimeMask, std::memory_order_relaxed);
}

// ---- power -----------------------------------------------------------------

int VEK_power_set(void* context, const VEK_power_request_t* request) {
    (void)context;  // every context is the process's one client here
    std::lock_guard<std::mutex> lock(g_power_mutex);
    // Every call, a null one too, counts towards the refusal knob.
    bool refuse = false;
    if (g_power_refuse_countdown > 0 && --g_power_refuse_countdown == 0) refuse = true;
    if (request == nullptr) return kPowerRefused;
    power_records().push_back(*request);
    return refuse ? kPowerRefused : 0;
}

void vek_test_power_refuse_nth(int n) {
    std::lock_guard<std::mutex> lock(g_power_mutex);
    g_power_refuse_countdown = n > 0 ? n : 0;
}

int vek_test_power_count(void) {
    std::lock_guard<std::mutex> lock(g_power_mutex);
    return static_cast<int>(power_records().size());
}

int vek_test_power_get(int i, VEK_power_request_t* out) {
    std::lock_guard<std::mutex> lock(g_power_mutex);
    const auto& records = power_records();
    if (out == nullptr || i < 0 || static_cast<size_t>(i) >= records.size()) return -1;
    *out = records[static_cast<size_t>(i)];
    return 0;
}

void vek_test_power_reset(void) {
    std::lock_guard<std::mutex> lock(g_power_mutex);
    power_records().clear();
    g_power_refuse_countdown = 0;
}

// ---- KRAM ------------------------------------------------------------------

int VEK_query_total_KRAM(unsigned int* size, unsigned int* page_count) {
    if (size == nullptr || page_count == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    *size = g_kram_page_size;
    *page_count = g_kram_page_count;
    return 0;
}

void* VEK_request_KRAM(unsigned int size, unsigned int page_count) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    ++g_kram_requests;
    if (g_kram_fail_next > 0) {
        --g_kram_fail_next;
        return nullptr;
    }
    if (page_count != 1 || size == 0 || size > g_kram_page_size) return nullptr;
    auto& blocks = kram_blocks();
    if (blocks.size() >= g_kram_page_count) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t bytes =
        (static_cast<size_t>(g_kram_page_size) + kKramAlign - 1) / kKramAlign * kKramAlign;
    void* base = std::aligned_alloc(kKramAlign, bytes);
    if (base == nullptr) return nullptr;
    std::memset(base, kKramFill, bytes);
    blocks.push_back(base);
    return base;
}

int VEK_release_KRAM(void* base) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    auto& blocks = kram_blocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] == base && base != nullptr) {
            std::free(base);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
            return 0;
        }
    }
    return -1;
}

void vek_test_kram_configure(unsigned int page_size, unsigned int page_count) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    g_kram_page_size = page_size;
    g_kram_page_count = page_count;
}

void vek_test_kram_fail_next(int count) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    g_kram_fail_next = count > 0 ? count : 0;
}

int vek_test_kram_in_use(void) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    return static_cast<int>(kram_blocks().size());
}

int vek_test_kram_requests(void) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    return g_kram_requests;
}

void vek_test_kram_reset(void) {
    std::lock_guard<std::mutex> lock(g_kram_mutex);
    g_kram_page_size = kDefaultKramPageSize;
    g_kram_page_count = kDefaultKramPageCount;
    g_kram_fail_next = 0;
    g_kram_requests = 0;
}

}  // extern "C"
