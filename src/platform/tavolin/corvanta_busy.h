/*
 * The busy flag of the stage control.
 *
 * `lock_flag` is one process-wide 32-bit word, 0 when free and 1 while a
 * stage call or a blob query runs. Every analysis and blend stage call and
 * both blob queries take it first thing, with one compare-and-set from 0
 * to 1; a call that finds it taken returns
 * CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING at once and touches
 * nothing else: it is neither queued nor kept waiting, and the flag stays
 * with its holder. The holder gives it back (a store of 0) on every return.
 * The size queries and the framework's open and close never take it.
 *
 * Everything process-wide that the stage calls use (the configuration, the
 * parameter object, the driver's state, the DMA engine, the stage's
 * persist buffer) is used only while the flag is held.
 *
 *   int corvanta_top_Something(...) {
 *       corvanta_busy_guard busy;
 *       if (!busy.taken()) return CORVANTA_DSP_ERR_ATTEMPTED_EXTERNAL_MULTITHREADING;
 *       ...                        // every return releases the flag
 *   }
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_BUSY_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_BUSY_H

#include <atomic>
#include <cstdint>

/* 0 free, 1 taken; 0 at load. */
extern std::atomic<uint32_t> lock_flag;

/* One attempt to take the flag: true when it was free and is now the
 * caller's. */
bool corvanta_busy_try_take();

/* Gives the flag back. Only for a caller that took it. */
void corvanta_busy_release();

/* Takes the flag when it is made (one attempt) and gives it back when it
 * goes, only when it was the one that took it. */
class corvanta_busy_guard {
public:
    corvanta_busy_guard() : taken_(corvanta_busy_try_take()) {}
    ~corvanta_busy_guard() {
        if (taken_) corvanta_busy_release();
    }
    corvanta_busy_guard(const corvanta_busy_guard&) = delete;
    corvanta_busy_guard& operator=(const corvanta_busy_guard&) = delete;

    bool taken() const { return taken_; }

private:
    bool taken_;
};

#endif /* CORVANTA_PLATFORM_TAVOLIN_CORVANTA_BUSY_H */
