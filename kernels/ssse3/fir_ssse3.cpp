// FIR kernels of paths 2 and 3: the direct form over the four shifted tap rows (32 taps or
// more) or the broadcast taps, the overlap-safe block move of the delay line, and the
// complex product of the FFT convolution. The direct forms are shared/fir_direct.h.
#include "ssse3/ssse3_kernels.h"

#include "shared/fir_direct.h"

#include <tmmintrin.h>

#include <cstring>

namespace kern {
namespace {

using namespace firdirect;

// ---- block move -----------------------------------------------------------------------------
template <size_t Bytes> inline void MovePiece(const unsigned char* s, unsigned char* d)
{
    unsigned char t[Bytes];
    std::memcpy(t, s, Bytes);
    std::memcpy(d, t, Bytes);
}

// 32 bytes as four 8-byte moves, first to last or last to first.
inline void Move32Up(const unsigned char* s, unsigned char* d)
{
    for (int q = 0; q < 4; ++q)
        MovePiece<8>(s + 8 * q, d + 8 * q);
}
inline void Move32Down(const unsigned char* s, unsigned char* d)
{
    for (int q = 3; q >= 0; --q)
        MovePiece<8>(s + 8 * q, d + 8 * q);
}

// Pieces of 32, 16, 8, 4, 2 and 1 bytes by the bits of the count (below 64), largest first.
inline void PiecesUp(const unsigned char*& s, unsigned char*& d, size_t bytes)
{
    if (bytes & 32) {
        Move32Up(s, d);
        s += 32, d += 32;
    }
    if (bytes & 16) {
        MovePiece<16>(s, d);
        s += 16, d += 16;
    }
    if (bytes & 8) {
        MovePiece<8>(s, d);
        s += 8, d += 8;
    }
    if (bytes & 4) {
        MovePiece<4>(s, d);
        s += 4, d += 4;
    }
    if (bytes & 2) {
        MovePiece<2>(s, d);
        s += 2, d += 2;
    }
    if (bytes & 1)
        MovePiece<1>(s, d);
}

// The mirror image: below the ends se and de, smallest piece first.
inline void PiecesDown(const unsigned char*& se, unsigned char*& de, size_t bytes)
{
    if (bytes & 1) {
        se -= 1, de -= 1;
        MovePiece<1>(se, de);
    }
    if (bytes & 2) {
        se -= 2, de -= 2;
        MovePiece<2>(se, de);
    }
    if (bytes & 4) {
        se -= 4, de -= 4;
        MovePiece<4>(se, de);
    }
    if (bytes & 8) {
        se -= 8, de -= 8;
        MovePiece<8>(se, de);
    }
    if (bytes & 16) {
        se -= 16, de -= 16;
        MovePiece<16>(se, de);
    }
    if (bytes & 32) {
        se -= 32, de -= 32;
        Move32Down(se, de);
    }
}

// 16 source bytes: aligned (mode 0), as four 4-byte loads (mode 1) or two 8-byte loads.
template <int Mode> inline __m128i Load16(const unsigned char* s)
{
    if constexpr (Mode == 0) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    } else if constexpr (Mode == 1) {
        int32_t w[4];
        std::memcpy(w, s, 16);
        const __m128i lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w[0]), _mm_cvtsi32_si128(w[1]));
        const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w[2]), _mm_cvtsi32_si128(w[3]));
        return _mm_unpacklo_epi64(lo, hi);
    } else {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
    }
}

// 32-byte blocks to the aligned destination, first to last; returns the bytes left.
template <int Mode> size_t BlocksUp(const unsigned char*& s, unsigned char*& d, size_t bytes)
{
    for (; bytes >= 32; bytes -= 32, s += 32, d += 32) {
        const __m128i v0 = Load16<Mode>(s), v1 = Load16<Mode>(s + 16);
        _mm_store_si128(reinterpret_cast<__m128i*>(d), v0);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), v1);
    }
    return bytes;
}

template <int Mode> size_t BlocksDown(const unsigned char*& se, unsigned char*& de, size_t bytes)
{
    for (; bytes >= 32; bytes -= 32) {
        se -= 32, de -= 32;
        const __m128i v1 = Load16<Mode>(se + 16), v0 = Load16<Mode>(se);
        _mm_store_si128(reinterpret_cast<__m128i*>(de + 16), v1);
        _mm_store_si128(reinterpret_cast<__m128i*>(de), v0);
    }
    return bytes;
}

inline int SourceMode(const unsigned char* s)
{
    const uintptr_t low = reinterpret_cast<uintptr_t>(s) & 15;
    return low == 0 ? 0 : (low == 4 || low == 12) ? 1 : 2;
}

void MoveUp(const unsigned char* s, unsigned char* d, size_t bytes)
{
    if (bytes < 64) {
        PiecesUp(s, d, bytes);
        return;
    }
    if (Aligned16(s) && Aligned16(d)) {
        for (; bytes >= 64; bytes -= 64, s += 64, d += 64)
            for (int q = 0; q < 4; ++q)
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * q),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16 * q)));
        PiecesUp(s, d, bytes);
        return;
    }
    // Destination to a 16-byte boundary by its low address bits.
    for (size_t piece = 1; piece <= 8; piece *= 2) {
        if ((reinterpret_cast<uintptr_t>(d) & piece) == 0)
            continue;
        switch (piece) {
        case 1: MovePiece<1>(s, d); break;
        case 2: MovePiece<2>(s, d); break;
        case 4: MovePiece<4>(s, d); break;
        default: MovePiece<8>(s, d); break;
        }
        s += piece, d += piece, bytes -= piece;
    }
    switch (SourceMode(s)) {
    case 0: bytes = BlocksUp<0>(s, d, bytes); break;
    case 1: bytes = BlocksUp<1>(s, d, bytes); break;
    default: bytes = BlocksUp<2>(s, d, bytes); break;
    }
    PiecesUp(s, d, bytes);
}

void MoveDown(const unsigned char* s, unsigned char* d, size_t bytes)
{
    const unsigned char* se = s + bytes;
    unsigned char* de = d + bytes;
    if (bytes < 64) {
        PiecesDown(se, de, bytes);
        return;
    }
    if (Aligned16(s) && Aligned16(d)) {
        PiecesDown(se, de, bytes & 63);
        for (bytes &= ~size_t{63}; bytes >= 64; bytes -= 64) {
            se -= 64, de -= 64;
            for (int q = 3; q >= 0; --q)
                _mm_store_si128(reinterpret_cast<__m128i*>(de + 16 * q),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(se + 16 * q)));
        }
        return;
    }
    // End of the destination down to a 16-byte boundary by its low address bits.
    for (size_t piece = 1; piece <= 8; piece *= 2) {
        if ((reinterpret_cast<uintptr_t>(de) & piece) == 0)
            continue;
        se -= piece, de -= piece, bytes -= piece;
        switch (piece) {
        case 1: MovePiece<1>(se, de); break;
        case 2: MovePiece<2>(se, de); break;
        case 4: MovePiece<4>(se, de); break;
        default: MovePiece<8>(se, de); break;
        }
    }
    switch (SourceMode(se)) {
    case 0: bytes = BlocksDown<0>(se, de, bytes); break;
    case 1: bytes = BlocksDown<1>(se, de, bytes); break;
    default: bytes = BlocksDown<2>(se, de, bytes); break;
    }
    PiecesDown(se, de, bytes);
}

// (s.re d.re - s.im d.im, s.im d.re + s.re d.im): s times d's real part duplicated, s with
// its parts swapped times d's imaginary part duplicated, one subtract-add; the same bits as
// the scalar form.
inline __m128 ComplexProduct(__m128 sv, __m128 dv)
{
    const __m128 p1 = _mm_mul_ps(sv, _mm_moveldup_ps(dv));
    const __m128 p2 = _mm_mul_ps(_mm_shuffle_ps(sv, sv, _MM_SHUFFLE(2, 3, 0, 1)), _mm_movehdup_ps(dv));
    return _mm_addsub_ps(p1, p2);
}

template <bool AlignedSource, bool AlignedData> int64_t MultiplyBlocks(const float* s, float* d, int64_t count)
{
    int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        for (int h = 0; h < 2; ++h) {
            const float* sp = s + 2 * k + 4 * h;
            float* dp = d + 2 * k + 4 * h;
            const __m128 sv = AlignedSource ? _mm_load_ps(sp) : _mm_loadu_ps(sp);
            const __m128 dv = AlignedData ? _mm_load_ps(dp) : _mm_loadu_ps(dp);
            if constexpr (AlignedData)
                _mm_store_ps(dp, ComplexProduct(sv, dv));
            else
                _mm_storeu_ps(dp, ComplexProduct(sv, dv));
        }
    }
    return k;
}

} // namespace

void FirDirectSsse3(const float* taps, const float* x, float* y, int32_t n, int32_t a, int32_t form) noexcept
{
    if (form == 1)
        DirectRows<false>(taps, x, y, n, a);
    else
        DirectBroadcast(taps, x, y, n, a);
}

void BlockMoveSsse3(const void* src, void* dst, size_t bytes) noexcept
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (s == d)
        return;
    if (s > d)
        MoveUp(s, d, bytes);
    else
        MoveDown(s, d, bytes);
}

void ComplexMultiplyBlockSsse3(const float* s, float* d, int64_t count) noexcept
{
    int64_t k;
    if (!Aligned16(d))
        k = MultiplyBlocks<false, false>(s, d, count);
    else if (Aligned16(s))
        k = MultiplyBlocks<true, true>(s, d, count);
    else
        k = MultiplyBlocks<false, true>(s, d, count);
    for (; k < count; ++k) {
        const float sr = s[2 * k], si = s[2 * k + 1], dr = d[2 * k], di = d[2 * k + 1];
        d[2 * k] = sr * dr - si * di;
        d[2 * k + 1] = si * dr + sr * di;
    }
}

} // namespace kern
