// IIR filter states and filtering of the baseline paths, on 64-bit samples: direct form
// (transposed form II per sample, or a numerator pass plus a four-output look-ahead
// recursion per block) and cascades of second-order sections.
#include "filters/FilterInternal.h"

#include "core/dispatch.h"
#include "core/memory.h"
#include "shared/iir_taps.h"

#include <climits>
#include <cstring>

namespace kern {
namespace {

inline int64_t Round16(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }
inline int64_t EvenCount(int64_t n) { return (n + 1) & ~int64_t{1}; }

IirRecord* Rec(IirState* s) { return reinterpret_cast<IirRecord*>(s); }

int32_t RecordPath() { return CurrentPath() <= CpuPathSse2 ? CurrentPath() : CpuPathSse2; }

// ---- tap setting -----------------------------------------------------------------------

int32_t SetTapsDirect(IirRecord* rec, const double* taps)
{
    if (taps[rec->delayCount + 1] == 0.0)
        return StatusZeroCoefficient;
    shared::IirStoreDirectTaps(rec, taps);
    return StatusOk;
}

int32_t SetTapsCascade(IirRecord* rec, const double* taps)
{
    const int32_t k = rec->sectionCount;
    // Every section is checked before any is written, so a rejected set changes nothing.
    for (int32_t j = 0; j < k; ++j) {
        const double* t = taps + 6 * static_cast<int64_t>(j);
        if (t[3] == 0.0)
            return StatusZeroCoefficient;
        if (t[0] == 0.0)
            return StatusZeroCoefficient;
    }
    double* stored = IirArray<double>(rec, rec->taps);
    double* pairs = IirArray<double>(rec, rec->numeratorPairs);
    double* la = IirArray<double>(rec, rec->lookAhead);
    double* step = IirArray<double>(rec, rec->stepTable);
    for (int32_t j = 0; j < k; ++j) {
        const double* t = taps + 6 * static_cast<int64_t>(j);
        const double r = 1.0 / t[3];
        const double b0 = t[0] * r, b1 = t[1] * r, b2 = t[2] * r;
        double* st = stored + 5 * static_cast<int64_t>(j);
        st[0] = b0;
        st[1] = b1;
        st[2] = b2;
        st[3] = t[4] * r;
        st[4] = t[5] * r;
        const double d1 = (0.0 - r) * t[4], d2 = (0.0 - r) * t[5];
        double* p = pairs + 6 * static_cast<int64_t>(j);
        p[0] = p[1] = b0;
        p[2] = p[3] = b1;
        p[4] = p[5] = b2;
        double* s = step + 6 * static_cast<int64_t>(j);
        s[0] = s[1] = b0;
        s[2] = b1;
        s[3] = b2;
        s[4] = d1;
        s[5] = d2;
        const double h2 = d1 * d1 + d2;
        const double h3 = (h2 + d2) * d1;
        const double c30 = h2 * d2 + d1 * h3;
        const double c11 = d1 * d2;
        const double c21 = d2 * d2 + d1 * (d1 * d2);
        const double c31 = d2 * (d1 * d2) + c21 * d1;
        const double table[20] = {d1, h2, h3, c30, d2, c11, c21, c31, 1, d1, h2, h3, 0, 1, d1, h2, 0, 0, 1, d1};
        std::memcpy(la + 20 * static_cast<int64_t>(j), table, sizeof table);
    }
    return StatusOk;
}

void LoadDelayLine(IirRecord* rec, const double* delay)
{
    double* d = IirArray<double>(rec, rec->delayLine);
    if (delay != nullptr)
        std::memcpy(d, delay, 8 * static_cast<size_t>(rec->delayCount));
    else
        std::memset(d, 0, 8 * static_cast<size_t>(rec->delayCount));
}

// ---- filtering -------------------------------------------------------------------------

inline double DirectStep(const double* b, const double* a, double* d, int32_t n, double x)
{
    const double y = b[0] * x + d[0];
    for (int32_t i = 0; i < n; ++i)
        d[i] = (b[i + 1] * x - a[i + 1] * y) + d[i + 1];
    return y;
}

// Outputs y[first..] in groups of four from the numerator parts s and the outputs before
// them, while at least four remain; returns the first output not written. Each past part
// runs from the oldest output to the newest, adding the products two at a time.
int64_t RecursionGroups(const double* s, double* y, int64_t first, int64_t c, const double* la, int32_t n)
{
    const double* close = la + 4 * n;
    const double h1 = close[1], h2 = close[2], h3 = close[3];
    int64_t t = first;
    for (; t + 4 <= c; t += 4) {
        double p[4] = {0, 0, 0, 0};
        int32_t k = n - 1;
        for (; k >= 1; k -= 2) {
            const double older = y[t - 1 - k], newer = y[t - k];
            for (int r = 0; r < 4; ++r)
                p[r] = p[r] + (la[4 * k + r] * older + la[4 * (k - 1) + r] * newer);
        }
        if (k == 0) {
            const double newest = y[t - 1];
            for (int r = 0; r < 4; ++r)
                p[r] = p[r] + la[r] * newest;
        }
        const double* sq = s + (t - first);
        const double i0 = sq[0];
        const double i1 = sq[1] + h1 * sq[0];
        const double i2 = (h1 * sq[1] + h2 * sq[0]) + sq[2];
        const double i3 = (h2 * sq[1] + h3 * sq[0]) + (h1 * sq[2] + sq[3]);
        y[t] = p[0] + i0;
        y[t + 1] = p[1] + i1;
        y[t + 2] = p[2] + i2;
        y[t + 3] = p[3] + i3;
    }
    return t;
}

// Direct form: the groups, then each remaining output by the plain recursion.
void Recursion(const double* s, double* y, int64_t first, int64_t c, const double* la, int32_t n)
{
    for (int64_t t = RecursionGroups(s, y, first, c, la, n); t < c; ++t) {
        double acc = 0.0;
        for (int32_t m = n; m >= 1; --m)
            acc = acc + la[4 * (m - 1)] * y[t - m];
        y[t] = acc + s[t - first];
    }
}

void DirectBlock(IirRecord* rec, const double* x, double* y, int32_t c)
{
    const int32_t n = rec->delayCount;
    const double* b = IirArray<double>(rec, rec->taps);
    const double* a = b + n; // a[i] = a_i' for i = 1..N
    double* d = IirArray<double>(rec, rec->delayLine);
    if (4 * n >= c) {
        for (int32_t t = 0; t < c; ++t)
            y[t] = DirectStep(b, a, d, n, x[t]);
        return;
    }
    double* s = IirArray<double>(rec, rec->workArea);
    for (int32_t j = 0; j < c - n; ++j) {
        double acc = 0.0;
        for (int32_t i = n; i >= 0; --i)
            acc = acc + b[i] * x[j + n - i];
        s[j] = acc;
    }
    for (int32_t t = 0; t < n; ++t)
        y[t] = DirectStep(b, a, d, n, x[t]);
    for (int32_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int32_t m = n; m >= i + 1; --m)
            acc = acc + b[m] * x[c + i - m];
        d[i] = acc;
    }
    Recursion(s, y, n, c, IirArray<double>(rec, rec->lookAhead), n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t m = n; m >= i + 1; --m)
            d[i] = d[i] - a[m] * y[c + i - m];
}

void CascadeBlock(IirRecord* rec, const double* src, double* dst, int32_t c)
{
    const int32_t k = rec->sectionCount;
    const double* stored = IirArray<double>(rec, rec->taps);
    double* delay = IirArray<double>(rec, rec->delayLine);
    if (4 * k >= c) {
        const double* step = IirArray<double>(rec, rec->stepTable);
        for (int32_t t = 0; t < c; ++t) {
            double x = src[t];
            for (int32_t j = 0; j < k; ++j) {
                const double* st = step + 6 * static_cast<int64_t>(j);
                double* sp = delay + 2 * static_cast<int64_t>(j);
                const double y = x * st[0] + sp[0];
                sp[0] = x * st[2] + (st[4] * y + sp[1]);
                sp[1] = x * st[3] + st[5] * y;
                x = y;
            }
            dst[t] = x;
        }
        return;
    }
    double* w = IirArray<double>(rec, rec->workArea);
    const double* laAll = IirArray<double>(rec, rec->lookAhead);
    for (int32_t j = 0; j < k; ++j) {
        const double* x = j == 0 ? src : dst;
        double* y = dst;
        const double* st = stored + 5 * static_cast<int64_t>(j);
        const double b0 = st[0], b1 = st[1], b2 = st[2], a1 = st[3];
        const double* la = laAll + 20 * static_cast<int64_t>(j);
        const double d1 = la[0], d2 = la[4];
        double* sp = delay + 2 * static_cast<int64_t>(j);
        for (int32_t t = 2; t < c; ++t)
            w[t - 2] = b2 * x[t - 2] + b1 * x[t - 1] + b0 * x[t];
        const double x0 = x[0], x1 = x[1], xl2 = x[c - 2], xl1 = x[c - 1];
        const double y0 = b0 * x0 + sp[0];
        y[0] = y0;
        y[1] = ((b1 * x0 + b0 * x1) + sp[1]) - a1 * y0;
        double s1 = b2 * xl2 + b1 * xl1;
        double s2 = b2 * xl1;
        for (int64_t t = RecursionGroups(w, y, 2, c, la, 2); t < c; ++t)
            y[t] = (w[t - 2] + d2 * y[t - 2]) + d1 * y[t - 1];
        s1 = (d2 * y[c - 2] + d1 * y[c - 1]) + s1;
        s2 = d2 * y[c - 1] + s2;
        sp[0] = s1;
        sp[1] = s2;
    }
}

int32_t Allocate(IirRecord** out, int64_t bytes)
{
    if (bytes <= 0 || bytes > INT32_MAX)
        return StatusAllocFailed;
    void* block = AllocateAligned32(bytes);
    if (block == nullptr)
        return StatusAllocFailed;
    // The record lies at the block's first 32-byte boundary, which is its start.
    std::memset(block, 0, sizeof(IirRecord));
    *out = static_cast<IirRecord*>(block);
    return StatusOk;
}

} // namespace

int64_t IirStateByteSize(int64_t n) noexcept { return 8400 + 64 * n + 16 * ((n + 2) / 2); }

int32_t IirCreateSse2(IirState** out, const double* taps, int32_t order, const double* delay) noexcept
{
    if (taps == nullptr || out == nullptr)
        return StatusNullPointer;
    if (order < 1)
        return StatusIirOrderError;
    const int64_t n = order;
    IirRecord* rec = nullptr;
    int32_t status = Allocate(&rec, IirStateByteSize(n));
    if (status != StatusOk) {
        *out = nullptr;
        return status;
    }
    int64_t at = Round16(sizeof(IirRecord));
    auto place = [&](int64_t values) {
        const uint32_t off = static_cast<uint32_t>(at);
        at += Round16(8 * values);
        return off;
    };
    rec->kind = IirKindII13;
    rec->taps = place(2 * n + 2);
    rec->delayLine = place(EvenCount(n + 1));
    rec->numeratorPairs = place(2 * (n + 1));
    rec->lookAhead = place(4 * n + 12);
    rec->workArea = place(kIirWorkValues);
    rec->delayCount = order;
    rec->sectionCount = 0;
    rec->stepTable = 0;
    rec->path = RecordPath();
    LoadDelayLine(rec, delay);
    IirArray<double>(rec, rec->delayLine)[n] = 0.0;
    rec->owned = 1;
    status = SetTapsDirect(rec, taps);
    if (status != StatusOk) {
        // The caller's pointer only ever receives a usable state.
        FreeAligned32(rec);
        *out = nullptr;
        return status;
    }
    *out = reinterpret_cast<IirState*>(rec);
    return StatusOk;
}

int32_t IirCreateCascade(IirState** out, const double* taps, int32_t sections, const double* delay) noexcept
{
    if (taps == nullptr || out == nullptr)
        return StatusNullPointer;
    if (sections < 1)
        return StatusIirOrderError;
    const int64_t k = sections;
    const int64_t bytes = Round16(sizeof(IirRecord)) + Round16(8 * 5 * k) + Round16(8 * 2 * k) + 8 * 6 * k +
                          8 * 20 * k + 8 * 6 * k + 8 * kIirWorkValues + 32;
    IirRecord* rec = nullptr;
    int32_t status = Allocate(&rec, bytes);
    if (status != StatusOk) {
        *out = nullptr;
        return status;
    }
    int64_t at = Round16(sizeof(IirRecord));
    auto place = [&](int64_t values) {
        const uint32_t off = static_cast<uint32_t>(at);
        at += Round16(8 * values);
        return off;
    };
    rec->kind = IirKindII14;
    rec->taps = place(5 * k);
    rec->delayLine = place(2 * k);
    rec->numeratorPairs = place(6 * k);
    rec->lookAhead = place(20 * k);
    rec->stepTable = place(6 * k);
    rec->workArea = place(kIirWorkValues);
    rec->delayCount = static_cast<int32_t>(2 * k);
    rec->sectionCount = sections;
    rec->path = RecordPath();
    rec->owned = 1;
    LoadDelayLine(rec, delay);
    status = SetTapsCascade(rec, taps);
    if (status != StatusOk) {
        FreeAligned32(rec);
        *out = nullptr;
        return status;
    }
    *out = reinterpret_cast<IirState*>(rec);
    return StatusOk;
}

int32_t IirReleaseImpl(IirState* state) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Rec(state);
    if (rec->kind != IirKindII13 && rec->kind != IirKindII14)
        return StatusKindMismatch;
    if (rec->owned)
        FreeAligned32(rec);
    return StatusOk;
}

int32_t IirSetTapsSse2(const double* taps, IirState* state) noexcept
{
    if (state == nullptr || taps == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Rec(state);
    if (rec->kind == IirKindII13)
        return SetTapsDirect(rec, taps);
    if (rec->kind == IirKindII14)
        return SetTapsCascade(rec, taps);
    return StatusKindMismatch;
}

int32_t IirSetDelayLineSse2(IirState* state, const double* delay) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Rec(state);
    if (rec->kind != IirKindII13 && rec->kind != IirKindII14)
        return StatusKindMismatch;
    LoadDelayLine(rec, delay);
    return StatusOk;
}

int32_t IirFilterSse2(const double* src, double* dst, int32_t len, IirState* state) noexcept
{
    if (state == nullptr || src == nullptr || dst == nullptr)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    IirRecord* rec = Rec(state);
    const bool direct = rec->kind == IirKindII13;
    if (!direct && rec->kind != IirKindII14)
        return StatusKindMismatch;
    for (int32_t done = 0; done < len; done += kIirWorkValues) {
        const int32_t c = len - done < kIirWorkValues ? len - done : kIirWorkValues;
        if (direct)
            DirectBlock(rec, src + done, dst + done, c);
        else
            CascadeBlock(rec, src + done, dst + done, c);
    }
    return StatusOk;
}

} // namespace kern
