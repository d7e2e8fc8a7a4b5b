// IIR filter states and filtering of the baseline paths, on 64-bit samples: direct form
// (transposed form II per sample, or a numerator pass plus a four-output look-ahead
// recursion per block) and cascades of second-order sections.
#include "filters/FilterInternal.h"

#include "core/dispatch.h"
#include "core/memory.h"
#include "shared/iir_state.h"

#include <climits>
#include <cstring>

namespace kern {
namespace {

IirRecord* Rec(IirState* s) { return reinterpret_cast<IirRecord*>(s); }

// The recorded path is capped at CpuPathSse2, as for the FIR states.
int32_t RecordPath() { return CurrentPath() <= CpuPathSse2 ? CurrentPath() : CpuPathSse2; }

// ---- filtering -------------------------------------------------------------------------

inline double DirectStep(const double* b, const double* a, double* d, int32_t n, double x)
{
    // Ascending order matters below: d[i] takes the old d[i + 1] before the next turn overwrites
    // it. The last turn reads d[n], which is not written here and must be zero, so that d[n - 1]
    // becomes b[n]*x - a[n]*y.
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
    // Row k of la holds the weights of y[t - 1 - k] in the four outputs y[t] to y[t + 3]. After
    // the n rows come h1 to h3, the weights of a numerator part in the three outputs after its
    // own. For y[t] = s[t] + 0.5*y[t - 1] they are 0.5, 0.25 and 0.125.
    const double* close = la + 4 * n;
    const double h1 = close[1], h2 = close[2], h3 = close[3];
    int64_t t = first;
    // The rows reach back to y[t - n], so first must be at least n, and s[0] belongs to y[first].
    for (; t + 4 <= c; t += 4) {
        double p[4] = {0, 0, 0, 0};
        int32_t k = n - 1;
        // Lags are taken in pairs from the oldest. With n = 3 the loop handles y[t - 3] and y[t -
        // 2] and leaves k = 0 for y[t - 1]; with n = 2 it handles both lags and ends at k = -1.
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
        // These terms stand in for outputs of the same group, which are not known yet. With the
        // 0.5 recursion above, zero past outputs and s = 1, 0, 0, 0, the group becomes 1, 0.5,
        // 0.25, 0.125.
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
        // The first entry of each row is the one-step weight, that is, the negated feedback tap,
        // so the products are added.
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
    // A block of at most 4n samples runs sample by sample. Beyond that c - n is over 3n, so the
    // look-ahead recursion has at least one full group to compute.
    if (4 * n >= c) {
        for (int32_t t = 0; t < c; ++t)
            y[t] = DirectStep(b, a, d, n, x[t]);
        return;
    }
    double* s = IirArray<double>(rec, rec->workArea);
    // The numerator parts of outputs n to c - 1 are computed before any output is stored, so y may
    // be the same array as x. The work area takes c - n values, which is why a chunk is limited.
    // With n = 2 and c = 9, s holds seven values: one group gives y[2] to y[5], and the plain
    // recursion gives y[6] to y[8].
    for (int32_t j = 0; j < c - n; ++j) {
        double acc = 0.0;
        for (int32_t i = n; i >= 0; --i)
            acc = acc + b[i] * x[j + n - i];
        s[j] = acc;
    }
    // The first n outputs still depend on the old delay line, so they are stepped through it;
    // after n steps it has been used up.
    for (int32_t t = 0; t < n; ++t)
        y[t] = DirectStep(b, a, d, n, x[t]);
    // The delay line is rebuilt from the block's last n inputs and outputs. The input half is
    // summed now, because the recursion may overwrite those inputs when filtering in place; the
    // feedback half follows once the outputs exist.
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
    // Short blocks pass each sample through all sections in turn; longer ones pass the whole block
    // through one section at a time. The long form therefore has c of at least 5, so x[1] and x[c
    // - 2] exist.
    if (4 * k >= c) {
        const double* step = IirArray<double>(rec, rec->stepTable);
        for (int32_t t = 0; t < c; ++t) {
            double x = src[t];
            for (int32_t j = 0; j < k; ++j) {
                const double* st = step + 6 * static_cast<int64_t>(j);
                double* sp = delay + 2 * static_cast<int64_t>(j);
                const double y = x * st[0] + sp[0];
                // st[4] and st[5] are added, so the step table holds the feedback taps already
                // negated. sp[0] must be updated first, as it needs the old sp[1].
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
        // From the second section on, input and output are the same array. The numerator pass and
        // the four saved end samples must therefore come before the first write to y.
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
        // This is the second step of the transposed form written out: sp[1] is the old second
        // state, which reaches the output one sample later than sp[0].
        y[1] = ((b1 * x0 + b0 * x1) + sp[1]) - a1 * y0;
        double s1 = b2 * xl2 + b1 * xl1;
        double s2 = b2 * xl1;
        for (int64_t t = RecursionGroups(w, y, 2, c, la, 2); t < c; ++t)
            y[t] = (w[t - 2] + d2 * y[t - 2]) + d1 * y[t - 1];
        // Only the last two inputs and outputs determine the new states; the input parts were
        // summed above, before the inputs were overwritten.
        s1 = (d2 * y[c - 2] + d1 * y[c - 1]) + s1;
        s2 = d2 * y[c - 1] + s2;
        sp[0] = s1;
        sp[1] = s2;
    }
}

// A block that cannot be had, or whose size the allocator cannot take, gives StatusAllocFailed.
int32_t Allocate(IirRecord** out, int64_t bytes)
{
    if (bytes <= 0 || bytes > INT32_MAX)
        return StatusAllocFailed;
    void* block = AllocateAligned32(bytes);
    if (block == nullptr)
        return StatusAllocFailed;
    // The record lies at the block's first 32-byte boundary, which is its start.
    *out = static_cast<IirRecord*>(block);
    return StatusOk;
}

} // namespace

int64_t IirStateByteSize(int64_t n) noexcept { return shared::IirDirectStateBytes(n); }

void IirDirectBlockSse2(IirRecord* rec, const double* x, double* y, int32_t c) noexcept { DirectBlock(rec, x, y, c); }

void IirCascadeBlockSse2(IirRecord* rec, const double* x, double* y, int32_t c) noexcept { CascadeBlock(rec, x, y, c); }

// Null arguments and an order below 1 return before *out is touched; later failures set it to
// null.
int32_t IirCreateSse2(IirState** out, const double* taps, int32_t order, const double* delay) noexcept
{
    if (taps == nullptr || out == nullptr)
        return StatusNullPointer;
    if (order < 1)
        return StatusIirOrderError;
    IirRecord* rec = nullptr;
    int32_t status = Allocate(&rec, IirStateByteSize(order));
    if (status != StatusOk) {
        *out = nullptr;
        return status;
    }
    status = shared::IirInitDirectState(rec, taps, order, delay, RecordPath());
    if (status != StatusOk) {
        // The caller's pointer only ever receives a usable state.
        FreeAligned32(rec);
        *out = nullptr;
        return status;
    }
    // IirReleaseImpl frees the block only when this flag is set.
    rec->owned = 1;
    *out = reinterpret_cast<IirState*>(rec);
    return StatusOk;
}

int32_t IirCreateCascade(IirState** out, const double* taps, int32_t sections, const double* delay) noexcept
{
    if (taps == nullptr || out == nullptr)
        return StatusNullPointer;
    if (sections < 1)
        return StatusIirOrderError;
    IirRecord* rec = nullptr;
    int32_t status = Allocate(&rec, shared::IirCascadeStateBytes(sections));
    if (status != StatusOk) {
        *out = nullptr;
        return status;
    }
    // The record must be laid out before the delay line and taps can be stored in its arrays.
    shared::IirLayOut(rec, IirKindII14, sections, RecordPath());
    rec->owned = 1;
    shared::IirLoadDelayLine(rec, delay);
    status = shared::IirSetTapsCascade(rec, taps);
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

// The taps array carries no length: the kind and the order or section count fixed at creation
// decide how many values are read, six per section for a cascade.
int32_t IirSetTapsSse2(const double* taps, IirState* state) noexcept
{
    if (state == nullptr || taps == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Rec(state);
    if (rec->kind == IirKindII13)
        return shared::IirSetTapsDirect(rec, taps);
    if (rec->kind == IirKindII14)
        return shared::IirSetTapsCascade(rec, taps);
    return StatusKindMismatch;
}

int32_t IirSetDelayLineSse2(IirState* state, const double* delay) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Rec(state);
    if (rec->kind != IirKindII13 && rec->kind != IirKindII14)
        return StatusKindMismatch;
    shared::IirLoadDelayLine(rec, delay);
    return StatusOk;
}

// The delay line carries the filter across chunks. A call with 2500 samples runs as 1024, 1024 and
// 452; each chunk chooses its own form, so at order 120 the last one is stepped sample by sample,
// since 4 * 120 is at least 452.
int32_t IirFilterSse2(const double* src, double* dst, int32_t len, IirState* state) noexcept
{
    return IirFilterChunked<IirDirectBlockSse2>(src, dst, len, state);
}

} // namespace kern
