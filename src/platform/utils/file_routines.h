// Debug file routines: dump a buffer to a file, load a file into a
// buffer, and load region-of-interest rectangles from a text file. No
// stage calls them; the library exports them for tools and tests.
#ifndef CORVANTA_PLATFORM_UTILS_FILE_ROUTINES_H
#define CORVANTA_PLATFORM_UTILS_FILE_ROUTINES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes `u32Size` bytes of `pBuffer` to `pFileName` (created or emptied).
// Returns u32Size, or -1 when an argument is null, u32Size does not fit
// the int result, the file cannot be opened or not every byte was written.
int DumpBufferToFile(const uint8_t* pBuffer, uint32_t u32Size, const char* pFileName);

// Reads `pFileName` into `pBuffer`: the whole file when `u32bufSize` is 0
// (the caller vouches that the buffer holds it), otherwise at most
// `u32bufSize` bytes. The file's size is stored through `pu32fileSize`
// when that is not null. Returns the number of bytes read, or -1 when
// `pBuffer` or `pFileName` is null, the file cannot be opened, its size
// cannot be measured or does not fit 32 bits, the count does not fit the
// int result, or fewer bytes than asked for were read.
int LoadBufferFromFile(uint8_t* pBuffer, uint32_t u32bufSize, uint32_t* pu32fileSize,
                       const char* pFileName);

// Reads groups of four whitespace-separated decimal integers from
// `pFileName` into `pRoi`, four words per group, at most `max_num_roi`
// groups (the caller vouches that pRoi holds 4 x max_num_roi words).
// Returns the number of groups stored, or -1 on a null file name, a null
// `pRoi` with room for groups, a file that cannot be opened, an
// incomplete group, more groups than room, or a read error.
int LoadROIsFromFile(uint32_t* pRoi, int max_num_roi, const char* pFileName);

#ifdef __cplusplus
}
#endif

#endif  // CORVANTA_PLATFORM_UTILS_FILE_ROUTINES_H
