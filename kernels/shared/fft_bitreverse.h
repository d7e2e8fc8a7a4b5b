// Bit reversal of interleaved complex points (by the plain table, by copy, and by the swap
// list of a tile) and the tile copies of the recursive FFT, run unchanged by every path
// that has them (see shared/windows.h for the rules of kernels/shared/). Points move as
// 8-byte units: their bytes arrive unchanged.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FFT_BITREVERSE_H
#define HARMOLITH_KERNELS_SHARED_FFT_BITREVERSE_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

inline int FftRev2(int x) { return ((x & 1) << 1) | ((x >> 1) & 1); }

inline void FftBitReverseInPlace(float* data, int64_t points, const int32_t* bitrev)
{
    uint64_t* d = reinterpret_cast<uint64_t*>(data);
    if (points == 8) {
        uint64_t t = d[1];
        d[1] = d[4];
        d[4] = t;
        t = d[3];
        d[3] = d[6];
        d[6] = t;
        return;
    }
    // Elements are moved as 8-byte units: the bytes arrive unchanged.
    const int64_t q = points / 4;
    uint64_t a[16], b[16];
    for (int64_t j = points / 16 - 1; j >= 0; --j) {
        const int64_t partner = bitrev[j] / 8;
        if (partner < j)
            continue;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                std::memcpy(&a[4 * r + c], &d[r * q + 4 * j + c], 8);
        if (partner == j) {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    std::memcpy(&d[FftRev2(c) * q + 4 * j + FftRev2(r)], &a[4 * r + c], 8);
            continue;
        }
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                std::memcpy(&b[4 * r + c], &d[r * q + 4 * partner + c], 8);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                std::memcpy(&d[FftRev2(c) * q + 4 * partner + FftRev2(r)], &a[4 * r + c], 8);
                std::memcpy(&d[FftRev2(c) * q + 4 * j + FftRev2(r)], &b[4 * r + c], 8);
            }
    }
}

inline void FftBitReverseCopy(const float* src, float* dst, int64_t points, const int32_t* bitrev)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    unsigned char* d = reinterpret_cast<unsigned char*>(dst);
    if (points == 8) {
        static const int kFrom[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int i = 0; i < 8; ++i)
            std::memcpy(d + 8 * i, s + 8 * kFrom[i], 8);
        return;
    }
    const int64_t q = points / 4;
    for (int64_t j = 0; j < points / 16; ++j) {
        const int64_t partner = bitrev[j] / 8;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                std::memcpy(d + 8 * (FftRev2(c) * q + 4 * partner + FftRev2(r)), s + 8 * (r * q + 4 * j + c), 8);
    }
}

inline void FftBitReverseSwapList(float* data, int64_t count, const int32_t* list)
{
    if (count < 4)
        return;
    uint64_t* d = reinterpret_cast<uint64_t*>(data);
    const int64_t h = count / 2;
    int64_t i = 0;
    for (; list[i] != 0; i += 2) {
        const int64_t a = list[i] / 2, b = list[i + 1] / 2;
        const uint64_t oa0 = d[a], oa1 = d[a + 1], oah0 = d[h + a], oah1 = d[h + a + 1];
        const uint64_t ob0 = d[b], ob1 = d[b + 1], obh0 = d[h + b], obh1 = d[h + b + 1];
        d[a] = ob0;
        d[a + 1] = obh0;
        d[h + a] = ob1;
        d[h + a + 1] = obh1;
        d[b] = oa0;
        d[b + 1] = oah0;
        d[h + b] = oa1;
        d[h + b + 1] = oah1;
    }
    // The closing 0 designates element 0; the entries after it up to the next 0 designate
    // the other elements whose middle bits read the same both ways.
    do {
        const int64_t a = list[i] / 2;
        const uint64_t t = d[a + 1];
        d[a + 1] = d[h + a];
        d[h + a] = t;
        ++i;
    } while (list[i] != 0);
}

// Copies rows x cols points of a matrix (row stride in points) into a contiguous buffer,
// unchanged.
inline void FftTileGather(const float* matrix, float* buf, int64_t stride, int64_t rows, int64_t cols)
{
    for (int64_t i = 0; i < rows; ++i)
        std::memcpy(buf + 2 * i * cols, matrix + 2 * i * stride, 8 * static_cast<size_t>(cols));
}

inline void FftTileScatter(float* matrix, const float* buf, int64_t stride, int64_t rows, int64_t cols, bool interleave)
{
    for (int64_t i = 0; i < rows; ++i) {
        float* d = matrix + 2 * i * stride;
        const float* s = buf + 2 * i * cols;
        if (!interleave) {
            std::memcpy(d, s, 8 * static_cast<size_t>(cols));
        } else {
            for (int64_t q = 0; q < cols / 4; ++q) {
                const __m128 re = _mm_loadu_ps(s + 8 * q), im = _mm_loadu_ps(s + 8 * q + 4);
                _mm_storeu_ps(d + 8 * q, _mm_unpacklo_ps(re, im));
                _mm_storeu_ps(d + 8 * q + 4, _mm_unpackhi_ps(re, im));
            }
        }
    }
}

} // namespace shared
} // namespace
} // namespace kern

#endif
