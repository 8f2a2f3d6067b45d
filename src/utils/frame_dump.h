/*
 * Debug frame-dump hooks.
 *
 * The stages call DUMP_FRAME at points of interest with a process name and
 * a file extension; the hooks write nothing and leave the plane alone.
 * Only the frame counter moves: the driver calls
 * DUMP_FRAME_INCREMENT_FRAME_COUNT once per completed frame. The counter
 * is changed without a lock, by the one thread inside a stage call.
 */
#ifndef CORVANTA_UTILS_FRAME_DUMP_H
#define CORVANTA_UTILS_FRAME_DUMP_H

#include "array_wrapper.h"
#include "points.h"

/* Frames completed since load; starts at 0 and only grows. */
extern int DUMP_FRAME_INDEX;

void DUMP_FRAME(ArrayWrapper<unsigned char> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<short> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<unsigned short> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<int> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<unsigned int> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<float> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<_Point2D<float>> frame, const char* process_name, const char* ext);
void DUMP_FRAME(ArrayWrapper<_Point3D<float>> frame, const char* process_name, const char* ext);

void DUMP_FRAME_INT16B(ArrayWrapper<short> frame, const char* process_name, const char* ext);
void DUMP_FRAME_UINT32B(ArrayWrapper<unsigned int> frame, const char* process_name, const char* ext);

/* Adds 1 to DUMP_FRAME_INDEX (it stays at INT_MAX once there). */
void DUMP_FRAME_INCREMENT_FRAME_COUNT();

#endif /* CORVANTA_UTILS_FRAME_DUMP_H */
