#include "file_routines.h"

#include <climits>
#include <cstdio>

#include "corvanta_log.h"

extern "C" int DumpBufferToFile(const uint8_t* pBuffer, uint32_t u32Size, const char* pFileName) {
    if (pBuffer == nullptr || pFileName == nullptr) return -1;
    // The result is the byte count as an int: a larger count would come
    // back looking like a failure.
    if (u32Size > static_cast<uint32_t>(INT_MAX)) return -1;
    FILE* f = std::fopen(pFileName, "wb");
    if (f == nullptr) return -1;
    const size_t written = std::fwrite(pBuffer, 1, u32Size, f);
    const bool closed = std::fclose(f) == 0;
    return written == u32Size && closed ? static_cast<int>(u32Size) : -1;
}

extern "C" int LoadBufferFromFile(uint8_t* pBuffer, uint32_t u32bufSize, uint32_t* pu32fileSize,
                                  const char* pFileName) {
    if (pBuffer == nullptr || pFileName == nullptr) return -1;
    FILE* f = std::fopen(pFileName, "rb");
    if (f == nullptr) return -1;
    // Measure the file: seek to the end, read the position, seek back. A
    // failed step (ftell gives -1 on a pipe or a device) ends the load
    // instead of taking -1 for a size.
    long end = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
    if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return -1;
    }
    const uint32_t file_size = static_cast<uint32_t>(end);
    if (pu32fileSize != nullptr) *pu32fileSize = file_size;
    const uint32_t n = (u32bufSize == 0 || file_size < u32bufSize) ? file_size : u32bufSize;
    if (n > static_cast<uint32_t>(INT_MAX)) {
        std::fclose(f);
        return -1;
    }
    const size_t got = std::fread(pBuffer, 1, n, f);
    std::fclose(f);
    return got == n ? static_cast<int>(n) : -1;
}

extern "C" int LoadROIsFromFile(uint32_t* pRoi, int max_num_roi, const char* pFileName) {
    if (pFileName == nullptr) return -1;
    if (pRoi == nullptr && max_num_roi > 0) return -1;
    FILE* f = std::fopen(pFileName, "r");
    if (f == nullptr) {
        CORVANTA_LOG(CORVANTA_LOG_HIGH, "Error: Failed to open ROI config file\n");
        return -1;
    }
    int stored = 0;
    while (!std::feof(f)) {
        int v[4] = {0, 0, 0, 0};
        const int got = std::fscanf(f, " %d %d %d %d ", &v[0], &v[1], &v[2], &v[3]);
        if (got == EOF) {
            // Nothing was read: either the end of the input, which ends
            // the loop, or a read error. A read error sets no end-of-file
            // flag, so testing for the end again would retry it forever;
            // it fails the load instead.
            if (std::ferror(f)) {
                std::fclose(f);
                return -1;
            }
            break;
        }
        if (got < 4) {
            CORVANTA_LOG(CORVANTA_LOG_HIGH, "Error: Incorrect format in ROI config file\n");
            std::fclose(f);
            return -1;
        }
        // A negative max_num_roi leaves no room at all.
        if (stored >= max_num_roi) {
            CORVANTA_LOG(CORVANTA_LOG_HIGH,
                         "Error: Not enough space allocated for the ROI buffer\n");
            std::fclose(f);
            return -1;
        }
        uint32_t* out = pRoi + static_cast<size_t>(stored) * 4;
        for (int k = 0; k < 4; ++k) out[k] = static_cast<uint32_t>(v[k]);
        ++stored;
    }
    std::fclose(f);
    return stored;
}
