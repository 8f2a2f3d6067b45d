/*
 * Test knobs of the tqcf stand-in. Not part of the platform contract: only
 * tests, benchmarks and the test-support library include this.
 */
#ifndef CORVANTA_HOST_TQCF_TEST_H
#define CORVANTA_HOST_TQCF_TEST_H

#include "tqcf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the next `count` calls of nDmaApp_open / nDmaApp_decode /
 * nDmaApp_encode return TQCF_ERR_INJECTED without doing anything (the
 * engine's open state and the destination stay as they were). 0 clears a
 * pending injection. */
void tqcf_test_fail_next_open(int count);
void tqcf_test_fail_next_decode(int count);
void tqcf_test_fail_next_encode(int count);

/* Calls since the last reset, refused ones included. */
int tqcf_test_open_calls(void);
int tqcf_test_decode_calls(void);
int tqcf_test_encode_calls(void);
int tqcf_test_close_calls(void);

/* 1 while the engine is open. */
int tqcf_test_is_open(void);

/* Closes the engine and clears the counters and pending injections. */
void tqcf_test_reset(void);

/* Recomputes the checksum of the compressed frame in the first `len` bytes
 * of `frame` over the header's total length, so that a test can alter a
 * field or a tile record and reach the checks behind the checksum.
 * Returns TQCF_OK, or TQCF_ERR_ARG (frame unchanged) for a null frame or
 * when `len` is shorter than the header or than its total length. */
int tqcf_test_reseal(uint8_t* frame, size_t len);

/* Byte offsets of the header fields (see tqcf.h). */
#define TQCF_HDR_MAGIC 0
#define TQCF_HDR_VERSION 4
#define TQCF_HDR_HEADER_SIZE 6
#define TQCF_HDR_WIDTH 8
#define TQCF_HDR_HEIGHT 10
#define TQCF_HDR_STRIDE 12
#define TQCF_HDR_TILE_W 14
#define TQCF_HDR_TILE_H 16
#define TQCF_HDR_RESERVED16 18
#define TQCF_HDR_LUMA_TILES 20
#define TQCF_HDR_CHROMA_TILES 24
#define TQCF_HDR_TOTAL_LENGTH 28
#define TQCF_HDR_CHECKSUM 32
#define TQCF_HDR_RESERVED 36

#ifdef __cplusplus
}
#endif

#endif /* CORVANTA_HOST_TQCF_TEST_H */
