// FIR kernels of paths 2 and 3: the direct form over the four shifted tap rows (32 taps or
// more) or the broadcast taps, the overlap-safe block move of the delay line, and the
// complex product of the FFT convolution.
#include "ssse3/ssse3_kernels.h"

#include <tmmintrin.h>

#include <cstring>

namespace kern {
namespace {

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Row 0 times X, in increasing position.
inline float DotRow(const float* r, const float* x, int32_t a)
{
    float acc = 0.0f;
    for (int32_t j = 0; j < a; ++j)
        acc = acc + r[j] * x[j];
    return acc;
}

constexpr int32_t kChunkPositions = 68; // 17 vectors of row positions per pass

// Form 1: four outputs per group from each aligned input vector and the four rows (row q
// holds r[j] at position q + j); the groups end 4 to 7 outputs before the end, so every
// read stays inside X[0 .. n+a-2].
void DirectRows(const float* rows, const float* x, float* y, int32_t n, int32_t a)
{
    const int32_t rowLength = (a + 6) & ~3;
    int32_t i = 0;
    while (i < n && (!Aligned16(x + i) || n - i < 8)) {
        y[i] = DotRow(rows, x + i, a);
        ++i;
    }
    if (i == n)
        return;
    const int32_t grouped = n - i - ((n - i) % 4 + 4);
    for (int32_t g = 0; g < grouped; g += 4) {
        const float* xg = x + i + g;
        float* yg = y + i + g;
        for (int32_t p0 = 0; p0 < rowLength; p0 += kChunkPositions) {
            const int32_t p1 = p0 + kChunkPositions < rowLength ? p0 + kChunkPositions : rowLength;
            __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
            __m128 acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
            for (int32_t p = p0; p < p1; p += 4) {
                const __m128 v = _mm_load_ps(xg + p);
                acc0 = _mm_add_ps(acc0, _mm_mul_ps(v, _mm_load_ps(rows + p)));
                acc1 = _mm_add_ps(acc1, _mm_mul_ps(v, _mm_load_ps(rows + rowLength + p)));
                acc2 = _mm_add_ps(acc2, _mm_mul_ps(v, _mm_load_ps(rows + 2 * rowLength + p)));
                acc3 = _mm_add_ps(acc3, _mm_mul_ps(v, _mm_load_ps(rows + 3 * rowLength + p)));
            }
            const __m128 sums = _mm_hadd_ps(_mm_hadd_ps(acc0, acc1), _mm_hadd_ps(acc2, acc3));
            _mm_storeu_ps(yg, p0 == 0 ? sums : _mm_add_ps(_mm_loadu_ps(yg), sums));
        }
    }
    for (int32_t k = i + grouped; k < n; ++k)
        y[k] = DotRow(rows, x + k, a);
}

// The input vector X[b + s] .. X[b + s + 3] from the aligned vectors at b and b + 4.
template <int S> inline __m128 Join(__m128 lo, __m128 hi)
{
    if constexpr (S == 0)
        return lo;
    else
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(hi), _mm_castps_si128(lo), 4 * S));
}

template <int S> inline __m128 InputAt(__m128 v0, __m128 v1, __m128 v2)
{
    if constexpr (S < 4)
        return Join<S>(v0, v1);
    else
        return Join<S - 4>(v1, v2);
}

// One block of four outputs of a pass over Count taps: the input vectors at p .. p+Count-1
// (p sits O floats past an aligned address) from two or three aligned loads.
template <int O, int Count> inline __m128 BlockAligned(const float* p, const __m128* h)
{
    const float* b = p - O;
    const __m128 v0 = _mm_load_ps(b), v1 = _mm_load_ps(b + 4);
    __m128 v2 = v1;
    if constexpr (O + Count >= 6)
        v2 = _mm_load_ps(b + 8);
    __m128 sum = _mm_mul_ps(InputAt<O>(v0, v1, v2), h[0]);
    if constexpr (Count > 1)
        sum = _mm_add_ps(sum, _mm_mul_ps(InputAt<O + 1>(v0, v1, v2), h[1]));
    if constexpr (Count > 2)
        sum = _mm_add_ps(sum, _mm_mul_ps(InputAt<O + 2>(v0, v1, v2), h[2]));
    if constexpr (Count > 3)
        sum = _mm_add_ps(sum, _mm_mul_ps(InputAt<O + 3>(v0, v1, v2), h[3]));
    return sum;
}

template <int Count> inline __m128 BlockUnaligned(const float* p, const __m128* h)
{
    __m128 sum = _mm_mul_ps(_mm_loadu_ps(p), h[0]);
    for (int t = 1; t < Count; ++t)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(p + t), h[t]));
    return sum;
}

// One pass of form 0 over the taps h[a-1-m0] .. h[a-m0-Count] (input positions m0 ..
// m0+Count-1) for the m outputs at the 16-byte aligned ys: the first pass stores, the others
// add. xs[-before .. m+a-2] is readable; an aligned load that
// would reach outside takes the unaligned form instead.
template <int O, int Count>
void BroadcastPass(const float* four, int32_t a, const float* xs, int64_t before, float* ys, int32_t m, int32_t m0,
                   bool first)
{
    __m128 h[4];
    float hs[4];
    for (int t = 0; t < Count; ++t) {
        h[t] = _mm_load_ps(four + 4 * static_cast<int64_t>(a - 1 - m0 - t));
        hs[t] = four[4 * static_cast<int64_t>(a - 1 - m0 - t)];
    }
    auto block = [&](int32_t k) {
        const float* p = xs + k + m0;
        __m128 s;
        if constexpr (O >= 0) {
            constexpr int reach = O + Count >= 6 ? 11 : 7; // floats read past the aligned start
            const int64_t start = int64_t{k} + m0 - O, last = int64_t{m} + a - 2;
            if (start >= -before && start + reach <= last)
                s = BlockAligned<O, Count>(p, h);
            else
                s = BlockUnaligned<Count>(p, h);
        } else {
            (void)before;
            s = BlockUnaligned<Count>(p, h);
        }
        _mm_store_ps(ys + k, first ? s : _mm_add_ps(_mm_load_ps(ys + k), s));
    };
    int32_t k = 0;
    for (; k + 16 <= m; k += 16) {
        block(k);
        block(k + 4);
        block(k + 8);
        block(k + 12);
    }
    for (; k + 8 <= m; k += 8) {
        block(k);
        block(k + 4);
    }
    for (; k + 4 <= m; k += 4)
        block(k);
    for (; k < m; ++k) {
        float s = xs[k + m0] * hs[0];
        for (int t = 1; t < Count; ++t)
            s = s + xs[k + m0 + t] * hs[t];
        ys[k] = first ? s : ys[k] + s;
    }
}

template <int O>
void BroadcastPasses(const float* four, int32_t a, const float* xs, int64_t before, float* ys, int32_t m)
{
    switch (a < 4 ? a : 4) {
    case 1: BroadcastPass<O, 1>(four, a, xs, before, ys, m, 0, true); return;
    case 2: BroadcastPass<O, 2>(four, a, xs, before, ys, m, 0, true); return;
    case 3: BroadcastPass<O, 3>(four, a, xs, before, ys, m, 0, true); return;
    default: break;
    }
    BroadcastPass<O, 4>(four, a, xs, before, ys, m, 0, true);
    int32_t m0 = 4;
    for (; m0 + 4 <= a; m0 += 4)
        BroadcastPass<O, 4>(four, a, xs, before, ys, m, m0, false);
    switch (a - m0) {
    case 1: BroadcastPass<O, 1>(four, a, xs, before, ys, m, m0, false); break;
    case 2: BroadcastPass<O, 2>(four, a, xs, before, ys, m, m0, false); break;
    case 3: BroadcastPass<O, 3>(four, a, xs, before, ys, m, m0, false); break;
    default: break;
    }
}

// Form 0, pass by pass over the broadcast taps (tap h[j] at 4j .. 4j+3): each pass adds the
// products of up to four taps to the whole block, with the outputs aligned and the shifted
// input vectors formed by byte-align from aligned loads.
void DirectBroadcast(const float* four, const float* x, float* y, int32_t n, int32_t a)
{
    int32_t i = 0;
    for (; i < n && !Aligned16(y + i); ++i) {
        float acc = 0.0f;
        for (int32_t k = 0; k < a; ++k)
            acc = acc + four[4 * static_cast<int64_t>(a - 1 - k)] * x[i + k];
        y[i] = acc;
    }
    if (i == n)
        return;
    const float* xs = x + i;
    const uintptr_t address = reinterpret_cast<uintptr_t>(xs);
    const int offset = (address & 3) != 0 ? -1 : static_cast<int>((address & 15) / 4);
    switch (offset) {
    case 0: BroadcastPasses<0>(four, a, xs, i, y + i, n - i); return;
    case 1: BroadcastPasses<1>(four, a, xs, i, y + i, n - i); return;
    case 2: BroadcastPasses<2>(four, a, xs, i, y + i, n - i); return;
    case 3: BroadcastPasses<3>(four, a, xs, i, y + i, n - i); return;
    default: BroadcastPasses<-1>(four, a, xs, i, y + i, n - i); return;
    }
}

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
        DirectRows(taps, x, y, n, a);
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
