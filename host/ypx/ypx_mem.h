/* placeholder: filled in by the vector memory work */
#ifndef CORVANTA_HOST_YPX_MEM_H
#define CORVANTA_HOST_YPX_MEM_H
#include "ypx_types.h"
#endif
