/*
 * The library's logging convention.
 *
 * Every message carries a level, the source file's name and the line of
 * the call. High-level messages (handle and stage lifecycle, per-call cycle
 * counts, the file routines' errors and the few others named where they
 * are logged) go to VEK_debug_v2; all other messages, among them the
 * driver's debug-option note at high level, are runtime messages and go to
 * VEK_debug_runtime, which the platform filters by the runtime logging
 * mask. Every call first tests for VEK_debug_v2:
 * when the platform lacks it, the message is formatted into 256 bytes and
 * handed to VEK_debug, with 0x20 added to the level of runtime messages.
 * A runtime message is dropped when VEK_debug_v2 is there but
 * VEK_debug_runtime is not.
 *
 *   CORVANTA_LOG(CORVANTA_LOG_HIGH, "%s start\n", __func__);     // high-level
 *   CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "bad size %d\n", size);  // runtime
 */
#ifndef CORVANTA_UTILS_CORVANTA_LOG_H
#define CORVANTA_UTILS_CORVANTA_LOG_H

#include "vek.h"

#define CORVANTA_LOG_LOW 0     /* step messages, function entries, values */
#define CORVANTA_LOG_MEDIUM 1  /* step start and end, results */
#define CORVANTA_LOG_HIGH 2    /* lifecycle, cycle counts, option notes */
#define CORVANTA_LOG_ERROR 3

/* Added to the level of a runtime message that takes the basic fallback. */
#define CORVANTA_LOG_RUNTIME_FLAG 0x20

#ifdef __cplusplus
extern "C" {
#endif

/* Formats into 256 bytes (longer messages are cut to 255 characters) and
 * passes the text to VEK_debug with `level`, `file` and `line`. */
void corvanta_log_fallback(int level, const char* file, int line,
                           const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

/* The source file's name without its directories. */
#ifdef __FILE_NAME__
#define CORVANTA_LOG_FILE __FILE_NAME__
#else
#define CORVANTA_LOG_FILE __FILE__
#endif

#define CORVANTA_LOG(level, ...)                                              \
    do {                                                                      \
        if (VEK_debug_v2)                                                     \
            VEK_debug_v2((level), CORVANTA_LOG_FILE, __LINE__, __VA_ARGS__);  \
        else                                                                  \
            corvanta_log_fallback((level), CORVANTA_LOG_FILE, __LINE__,       \
                                  __VA_ARGS__);                               \
    } while (0)

#define CORVANTA_LOG_RT(level, ...)                                           \
    do {                                                                      \
        if (VEK_debug_v2) {                                                   \
            if (VEK_debug_runtime)                                            \
                VEK_debug_runtime((level), CORVANTA_LOG_FILE, __LINE__,       \
                                  __VA_ARGS__);                               \
        } else {                                                              \
            corvanta_log_fallback((level) + CORVANTA_LOG_RUNTIME_FLAG,        \
                                  CORVANTA_LOG_FILE, __LINE__, __VA_ARGS__);  \
        }                                                                     \
    } while (0)

#endif /* CORVANTA_UTILS_CORVANTA_LOG_H */
