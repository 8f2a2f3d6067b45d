// The basic logging fallback, taken by every log call when the platform
// has no versioned logging call.
#include "corvanta_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" void corvanta_log_fallback(int level, const char* file, int line, const char* fmt,
                                      ...) {
    // vsnprintf cuts a longer message to 255 characters and a zero. A null
    // format or a formatting error hands over an empty text.
    char msg[256] = {};
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
        if (n < 0) msg[0] = '\0';
    }
    VEK_debug(msg, level, file, line);
}
