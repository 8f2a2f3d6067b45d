/* placeholder: filled in by the vector operations work */
#ifndef CORVANTA_HOST_YPX_OPS_H
#define CORVANTA_HOST_YPX_OPS_H
#include "ypx_types.h"
#endif
