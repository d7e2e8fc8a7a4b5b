// Reading across a segment list: audio blocks with silence outside the content, peak blocks
// from the sources' own peaks, and the min/max columns of the waveplot. The source calls are
// callbacks so the arithmetic is independent of how sources are reached.
//
// Thread: any thread; the functions keep no state. They walk the list they are given, which a
// reader on an audio thread holds as its one immutable snapshot for the block, and the caller's
// position and scratch belong to one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "SegmentList.h"
#include "win/errors.h"
#include "win/types.h"

namespace engine {

constexpr std::int64_t kFramesPerPeak = 256;
constexpr float kFloatMax = 3.4028235e38f;

// a * b / c without overflow of the product, truncating toward zero.
inline std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c)
{
    return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// read(source, sourceBegin, frames, dst) fills frames x channels floats at dst and returns an
// HRESULT. On a failure the position stays where it was and that failure is returned.
template <class List, class ReadFn>
[[nodiscard]] HRESULT ReadSegmentsAudio(const List& list, int channels, std::int64_t& position, float* data,
                                        std::size_t elementCount, ReadFn&& read)
{
    if (channels <= 0) {
        std::fill(data, data + elementCount, 0.0f);
        return S_FALSE;
    }
    const std::int64_t F = static_cast<std::int64_t>(elementCount / static_cast<std::size_t>(channels));
    const std::int64_t P = position;
    const std::int64_t L = list.GetLength();
    // A handle may be seeked anywhere: the block's end saturates rather than wrapping round.
    const std::int64_t E =
        P > std::numeric_limits<std::int64_t>::max() - F ? std::numeric_limits<std::int64_t>::max() : P + F;
    // Elements after the last whole frame are not audio; keep them defined.
    std::fill(data + F * channels, data + elementCount, 0.0f);

    if (E > L) {
        const std::int64_t from = P < L ? L - P : 0;
        if (from < F)
            std::fill(data + from * channels, data + F * channels, 0.0f);
    }
    std::int64_t write = 0;
    if (P < 0) {
        if (-P >= F) {
            std::fill(data, data + F * channels, 0.0f);
            position = E;
            return S_OK;
        }
        std::fill(data, data + (-P) * channels, 0.0f);
        write = -P;
    }
    HRESULT hr = S_OK;
    list.ForEachPiece(std::max<std::int64_t>(P, 0), std::max<std::int64_t>(E, 0),
                      [&](const TPiece<typename List::SourceType>& piece) {
                          if (FAILED(hr))
                              return;
                          const std::int64_t n = std::min(piece.Length(), F - write);
                          if (n <= 0)
                              return;
                          float* dst = data + write * channels;
                          if (!*piece.source) {
                              std::fill(dst, dst + n * channels, 0.0f);
                          } else {
                              hr = read(*piece.source, piece.begin, n, dst);
                              if (FAILED(hr))
                                  return;
                          }
                          write += n;
                      });
    if (FAILED(hr))
        return hr;
    position = E;
    return S_OK;
}

// readPeaks(source, peakIndex, dst, floatCount) fills a zeroed block of peak pairs from the
// source's own peaks; a source without peaks leaves it zero.
template <class List, class PeaksFn>
[[nodiscard]] HRESULT ReadSegmentsPeaks(const List& list, int channels, std::int64_t peakPosition, float* data,
                                        std::size_t elementCount, PeaksFn&& readPeaks)
{
    if (channels <= 0) {
        std::fill(data, data + elementCount, 0.0f);
        return S_FALSE;
    }
    const std::int64_t perPeak = static_cast<std::int64_t>(channels) * 2;
    const std::int64_t N = static_cast<std::int64_t>(elementCount) / perPeak;
    std::int64_t W = 0;
    std::vector<float> temp;
    list.ForEachPiece(peakPosition * kFramesPerPeak, (peakPosition + N) * kFramesPerPeak,
                      [&](const TPiece<typename List::SourceType>& piece) {
                          const std::int64_t n = piece.Length();
                          const std::int64_t first = W / kFramesPerPeak;
                          const std::int64_t last = std::min((W + n) / kFramesPerPeak, N);
                          const std::int64_t k = last - first;
                          W += n;
                          if (k <= 0)
                              return;
                          temp.assign(static_cast<std::size_t>(k * perPeak), 0.0f);
                          if (*piece.source)
                              readPeaks(*piece.source, FloorDiv(piece.begin, kFramesPerPeak), temp.data(), temp.size());
                          std::copy(temp.begin(), temp.end(), data + first * perPeak);
                      });
    return S_OK;
}

// Callbacks of the waveplot: peakInfo(source, &samplesPerPeak) tells whether the source has
// peaks; readPeaks as above; read as for audio.
template <class List, class PeakInfoFn, class PeaksFn, class ReadFn>
[[nodiscard]] HRESULT ReadSegmentsWaveplot(const List& list, int channels, std::int64_t nBegin, std::int64_t nEnd,
                                           float* data, std::size_t elementCount, PeakInfoFn&& peakInfo,
                                           PeaksFn&& readPeaks, ReadFn&& read)
{
    if (channels <= 0) {
        std::fill(data, data + elementCount, 0.0f);
        return S_FALSE;
    }
    const std::int64_t W = static_cast<std::int64_t>(elementCount) / (static_cast<std::int64_t>(channels) * 2);
    const std::int64_t R = nEnd - nBegin;
    if (R <= 0 || W <= 0)
        return S_OK;
    auto point = [&](std::int64_t i, int c) -> float* { return data + (i * channels + c) * 2; };

    std::int64_t C = nBegin;
    std::int64_t pointStart = 0;
    std::vector<float> temp;
    list.ForEachPiece(nBegin, nEnd, [&](const TPiece<typename List::SourceType>& piece) {
        const std::int64_t n = piece.Length();
        std::int64_t D = MulDiv(W, C + n, R) - MulDiv(W, C, R);
        C += n;
        const std::int64_t base = pointStart;
        // Never hand out points past the caller's array, whatever the positions were.
        D = std::clamp<std::int64_t>(D, 0, W - base);
        pointStart += D;
        if (D <= 0)
            return;
        const std::int64_t pb = piece.begin, pe = piece.end;
        if (!*piece.source) {
            for (std::int64_t i = 0; i < D; ++i)
                for (int c = 0; c < channels; ++c)
                    point(base + i, c)[0] = point(base + i, c)[1] = 0.0f;
            return;
        }
        if (n >= D * kFramesPerPeak) {
            std::int64_t s = 0;
            if (!peakInfo(*piece.source, &s))
                return;
            const std::int64_t G = s > 0 ? (pe - pb) / s : 0;
            // A source reporting no peak size (or one larger than the piece) has no usable peaks.
            if (G <= 0)
                return;
            const std::int64_t first = pb / s, last = pe / s;
            temp.assign(static_cast<std::size_t>(std::max<std::int64_t>(last - first, 0) * channels * 2), 0.0f);
            if (!temp.empty())
                readPeaks(*piece.source, first, temp.data(), temp.size());
            for (int c = 0; c < channels; ++c) {
                point(base, c)[0] = kFloatMax;
                point(base, c)[1] = -kFloatMax;
            }
            const std::int64_t shift =
                static_cast<std::int64_t>(static_cast<__int128>(D) * pb / (static_cast<__int128>(s) * G));
            for (int c = 0; c < channels; ++c) {
                std::int64_t o = 0;
                for (std::int64_t p = first; p < last; ++p) {
                    std::int64_t t = std::clamp<std::int64_t>(MulDiv(D, p, G) - shift, 0, D - 1);
                    float* pt = point(base + t, c);
                    if (t != o) {
                        const float* po = point(base + o, c);
                        const float omin = po[0], omax = po[1];
                        pt[0] = omax;
                        pt[1] = omin;
                    }
                    const float* peak = &temp[static_cast<std::size_t>(((p - first) * channels + c) * 2)];
                    pt[0] = std::min(pt[0], peak[0]);
                    pt[1] = std::max(pt[1], peak[1]);
                    o = t;
                }
            }
            return;
        }
        temp.assign(static_cast<std::size_t>(n * channels), 0.0f);
        if (FAILED(read(*piece.source, pb, n, temp.data())))
            return;
        if (n >= D) {
            for (std::int64_t i = 0; i < D; ++i)
                for (int c = 0; c < channels; ++c) {
                    point(base + i, c)[0] = 1.0f;
                    point(base + i, c)[1] = -1.0f;
                }
            const std::int64_t shift = MulDiv(D, pb, n);
            for (std::int64_t f = pb; f < pe; ++f) {
                const std::int64_t i = std::clamp<std::int64_t>(MulDiv(D, f, n) - shift, 0, D - 1);
                for (int c = 0; c < channels; ++c) {
                    const float v = temp[static_cast<std::size_t>((f - pb) * channels + c)];
                    float* pt = point(base + i, c);
                    pt[0] = std::min(pt[0], v);
                    pt[1] = std::max(pt[1], v);
                }
            }
        } else {
            for (std::int64_t i = 0; i < D; ++i) {
                const std::int64_t f = MulDiv(i, n, D);
                for (int c = 0; c < channels; ++c) {
                    const float v = temp[static_cast<std::size_t>(f * channels + c)];
                    point(base + i, c)[0] = point(base + i, c)[1] = v;
                }
            }
        }
    });
    return S_OK;
}

} // namespace engine
