// The IIR states of the paths that run the baseline's filter kernels (paths 0, 1 and 4):
// their block layout, tap checks and tables, and delay-line load, compiled into each such
// path's unit (see shared/windows.h for the rules of kernels/shared/).
//
// Thread: any thread; a state is written by each call and belongs to one thread at a time;
// its tables are fixed when the taps are set.
#ifndef HARMOLITH_KERNELS_SHARED_IIR_STATE_H
#define HARMOLITH_KERNELS_SHARED_IIR_STATE_H

#include "fft/KernelRecordLayout.h"
#include "shared/iir_taps.h"

#include <kernels/kernels.h>

#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

inline int64_t IirRound16(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

// Bytes of a direct-form state of order n: the record, taps, delay line, pairs, look-ahead
// rows and the work area, each on 16 bytes.
inline int64_t IirDirectStateBytes(int64_t n) { return 8400 + 64 * n + 16 * ((n + 2) / 2); }

// Bytes of a cascade of k sections: the same regions sized from the section count, plus the
// step table.
inline int64_t IirCascadeStateBytes(int64_t k)
{
    return IirRound16(sizeof(IirRecord)) + IirRound16(8 * 5 * k) + IirRound16(8 * 2 * k) + 8 * 6 * k + 8 * 20 * k +
           8 * 6 * k + 8 * kIirWorkValues + 32;
}

// Places the regions of a state of the given kind behind its record (the block's start,
// cleared); n is the order (II13) or the section count (II14).
inline void IirLayOut(IirRecord* rec, uint32_t kind, int64_t n, int32_t path)
{
    std::memset(rec, 0, sizeof(IirRecord));
    int64_t at = IirRound16(sizeof(IirRecord));
    auto place = [&](int64_t values) {
        const uint32_t off = static_cast<uint32_t>(at);
        at += IirRound16(8 * values);
        return off;
    };
    rec->kind = kind;
    if (kind == IirKindII13) {
        rec->taps = place(2 * n + 2);
        rec->delayLine = place((n + 2) & ~int64_t{1});
        rec->numeratorPairs = place(2 * (n + 1));
        rec->lookAhead = place(4 * n + 12);
        rec->workArea = place(kIirWorkValues);
        rec->delayCount = static_cast<int32_t>(n);
        rec->sectionCount = 0;
    } else {
        rec->taps = place(5 * n);
        rec->delayLine = place(2 * n);
        rec->numeratorPairs = place(6 * n);
        rec->lookAhead = place(20 * n);
        rec->stepTable = place(6 * n);
        rec->workArea = place(kIirWorkValues);
        rec->delayCount = static_cast<int32_t>(2 * n);
        rec->sectionCount = static_cast<int32_t>(n);
    }
    rec->path = path;
}

inline void IirLoadDelayLine(IirRecord* rec, const double* delay)
{
    double* d = IirArray<double>(rec, rec->delayLine);
    if (delay != nullptr)
        std::memcpy(d, delay, 8 * static_cast<size_t>(rec->delayCount));
    else
        std::memset(d, 0, 8 * static_cast<size_t>(rec->delayCount));
}

// a0 of either sign of zero refuses the taps with nothing written; a NaN passes.
inline int32_t IirSetTapsDirect(IirRecord* rec, const double* taps)
{
    if (taps[rec->delayCount + 1] == 0.0)
        return StatusZeroCoefficient;
    IirStoreDirectTaps(rec, taps);
    return StatusOk;
}

// Six taps (b0, b1, b2, a0, a1, a2) per section. Every section is checked before any is
// written, so a rejected set changes nothing.
inline int32_t IirSetTapsCascade(IirRecord* rec, const double* taps)
{
    const int32_t k = rec->sectionCount;
    for (int32_t j = 0; j < k; ++j) {
        const double* t = taps + 6 * static_cast<int64_t>(j);
        if (t[3] == 0.0 || t[0] == 0.0)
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

// Lays a direct-form state out in a cleared-record block, loads the delay line (element n
// always 0) and stores the taps; the status of the taps.
inline int32_t IirInitDirectState(IirRecord* rec, const double* taps, int32_t n, const double* delay, int32_t path)
{
    IirLayOut(rec, IirKindII13, n, path);
    IirLoadDelayLine(rec, delay);
    IirArray<double>(rec, rec->delayLine)[n] = 0.0;
    return IirSetTapsDirect(rec, taps);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
