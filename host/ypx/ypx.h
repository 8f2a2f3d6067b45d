/*
 * ypx: the host stand-in for the DSP's 128-byte vector unit. Include this
 * header; it gathers the types and every group of operations.
 */
#ifndef CORVANTA_HOST_YPX_H
#define CORVANTA_HOST_YPX_H

#include "ypx_types.h"
#include "ypx_mem.h"
#include "ypx_ops.h"

#endif /* CORVANTA_HOST_YPX_H */
