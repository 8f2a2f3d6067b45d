// Debug frame-dump hooks: they write nothing; only the counter advances.
#include "frame_dump.h"

#include <climits>

int DUMP_FRAME_INDEX = 0;

// The wrapper is taken by value, so a call still constructs and destroys its parameter although
// the body is empty.
void DUMP_FRAME(ArrayWrapper<unsigned char>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<short>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<unsigned short>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<int>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<unsigned int>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<float>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<_Point2D<float>>, const char*, const char*) {}
void DUMP_FRAME(ArrayWrapper<_Point3D<float>>, const char*, const char*) {}

void DUMP_FRAME_INT16B(ArrayWrapper<short>, const char*, const char*) {}
void DUMP_FRAME_UINT32B(ArrayWrapper<unsigned int>, const char*, const char*) {}

// The test comes before the increment: INT_MAX - 1 steps to INT_MAX, and later calls change
// nothing. Testing afterwards would be too late, since the signed overflow would already have
// happened.
void DUMP_FRAME_INCREMENT_FRAME_COUNT() {
    // Saturates instead of overflowing a signed int.
    if (DUMP_FRAME_INDEX < INT_MAX) ++DUMP_FRAME_INDEX;
}
