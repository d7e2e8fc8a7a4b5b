/*
 * Converts interleaved float audio between sample rates and channel counts with a table of
 * windowed sinc taps. Init sets the format, builds the table and queues leading silence; PutInput
 * appends samples; GetOutput mixes the channels, filters what the queue allows and leaves the last
 * kTaps frames queued; Flush adds closing silence to bring out the rest. Time is counted in
 * 4096ths of an input frame: m_queueBase numbers the first queued frame and m_outputPosition
 * places the next output frame, so filtering carries on from one call to the next.
 */
#include "shared/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounds up for an a of 0 or more: 7 / 4 gives 2. A negative a never gives more than 0, so at the
// start of a stream a queue shorter than kTaps yields no frames.
std::int64_t CeilDiv(std::int64_t a, std::int64_t s) { return (a + s - 1) / s; }

} // namespace

// Repeating the call with the format in use returns at once and keeps queue, table and position,
// so it does not disturb a running stream.
bool CAudioResampler::Init(std::int32_t inputRate, std::int32_t outputRate, std::int16_t inputChannels,
                           std::int16_t outputChannels)
{
    if (m_tapCount == kTaps && inputRate == m_inputRate && outputRate == m_outputRate &&
        inputChannels == m_inputChannels && outputChannels == m_outputChannels)
        return true;
    // Formats the matrix cannot hold or rates that give no step are not converted.
    inputChannels = std::clamp<std::int16_t>(inputChannels, 1, kMaxChannels);
    outputChannels = std::clamp<std::int16_t>(outputChannels, 1, kMaxChannels);
    if (inputRate <= 0)
        inputRate = 1;
    if (outputRate <= 0)
        outputRate = 1;
    // Frames still queued in another channel layout would be read as garbage in the new one.
    if (inputChannels != m_inputChannels)
        m_queue.Clear();
    m_inputRate = inputRate;
    m_outputRate = outputRate;
    m_inputChannels = inputChannels;
    m_outputChannels = outputChannels;
    m_tapCount = kTaps;
    m_halfLength = kHalf;

    // Going down in rate, the sinc is widened and scaled by c to remove what the lower rate cannot
    // hold: 48000 to 44100 gives 0.91875. Going up, c stays 1.
    const float c = std::min(1.0f, static_cast<float>(outputRate) / static_cast<float>(inputRate));
    const float pi = 3.14159f;
    m_table.assign(static_cast<std::size_t>(kPhases) * kTaps, 0.0f);
    // Row p serves output frames lying p / 4096 past an input frame; tap t weighs the input frame
    // t - 75 away from that one.
    for (int p = 0; p < kPhases; ++p) {
        for (int t = 0; t < kTaps; ++t) {
            const int j = t - 75;
            float v;
            if (p == 0 && j == 0) {
                // The formula would divide 0 by 0 here; sin(x) / x tends to 1 and the window is
                // 0.54 + 0.46 = 1, which leaves c.
                v = c;
            } else {
                const float x = pi * c * (static_cast<float>(p) / 4096.0f - static_cast<float>(j));
                const float w = 0.54f + 0.46f * std::cos(pi * static_cast<float>(j * 4096 + p) / (76.0f * 4096.0f));
                const float sinc = c * std::sin(x) / x;
                v = w * sinc;
            }
            m_table[static_cast<std::size_t>(p) * kTaps + static_cast<std::size_t>(t)] = v;
        }
    }
    m_outputPosition = 0;
    m_queueBase = 0;
    // Input distance between output frames in 4096ths, rounded down: 48000 to 44100 gives 4458. A
    // step of 0 would make CeilDiv divide by zero, hence the minimum of 1.
    m_step = static_cast<std::int32_t>((static_cast<std::int64_t>(inputRate) * 4096) / outputRate);
    if (m_step <= 0)
        m_step = 1;
    m_queue.WriteSilence(kHalf * inputChannels);
    SetDefaultMatrix();
    return true;
}

// m_matrix[b][o] is the gain from input b to output o; GetOutput applies it only when the channel
// counts differ. Input 3 of a six- or eight-channel source is left out of mono and stereo, and
// mono feeds at most the first two outputs.
void CAudioResampler::SetDefaultMatrix()
{
    const int in = m_inputChannels, out = m_outputChannels;
    for (int b = 0; b < in; ++b)
        for (int o = 0; o < out; ++o)
            m_matrix[b][o] = 0.0f;
    const float h = 0.7071f;
    auto diagonal = [&] {
        for (int o = 0; o < out && o < in; ++o)
            m_matrix[o][o] = 1.0f;
    };
    switch (in) {
    case 1:
        for (int o = 0; o < std::min(out, 2); ++o)
            m_matrix[0][o] = 1.0f;
        break;
    case 2:
        if (out == 1) {
            m_matrix[0][0] = m_matrix[1][0] = h;
        } else {
            m_matrix[0][0] = m_matrix[1][1] = 1.0f;
        }
        break;
    case 6:
        if (out == 1) {
            m_matrix[0][0] = m_matrix[1][0] = h;
            m_matrix[2][0] = 1.0f;
            m_matrix[4][0] = m_matrix[5][0] = 0.5f;
        } else if (out == 2) {
            m_matrix[0][0] = m_matrix[1][1] = 1.0f;
            m_matrix[2][0] = m_matrix[2][1] = h;
            m_matrix[4][0] = m_matrix[5][1] = h;
        } else {
            diagonal();
        }
        break;
    case 8:
        if (out == 1) {
            m_matrix[0][0] = m_matrix[1][0] = h;
            m_matrix[2][0] = 1.0f;
            m_matrix[4][0] = m_matrix[5][0] = m_matrix[6][0] = m_matrix[7][0] = 0.5f;
        } else if (out == 2) {
            m_matrix[0][0] = m_matrix[1][1] = 1.0f;
            m_matrix[2][0] = m_matrix[2][1] = h;
            m_matrix[4][0] = m_matrix[5][1] = m_matrix[6][0] = m_matrix[7][1] = 0.5f;
        } else if (out == 6) {
            m_matrix[0][0] = m_matrix[1][1] = m_matrix[2][2] = m_matrix[3][3] = 1.0f;
            // Inputs 6 and 7 are folded into 4 and 5; two unrelated signals at 0.7071 each add up
            // to the power of one.
            m_matrix[4][4] = m_matrix[5][5] = m_matrix[6][4] = m_matrix[7][5] = h;
        } else {
            diagonal();
        }
        break;
    default: diagonal(); break;
    }
}

// count is in samples, not frames. A null pointer with a nonzero count queues silence, as
// CAudioQueue::Write does.
void CAudioResampler::PutInput(const float* samples, std::size_t count)
{
    if (count)
        m_queue.Write(samples, static_cast<std::int32_t>(count));
}

void CAudioResampler::PutInput(SAFEARRAY* psa)
{
    VARTYPE vt = VT_EMPTY;
    if (!psa || FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_R4 || SafeArrayGetDim(psa) != 1)
        return;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(psa, 1, &lo);
    SafeArrayGetUBound(psa, 1, &hi);
    void* data = nullptr;
    if (hi < lo || FAILED(SafeArrayAccessData(psa, &data)))
        return;
    // Both bounds are inclusive, so 0 to 1023 is 1024 samples; the difference is taken in 64 bits
    // because it may not fit a LONG.
    PutInput(static_cast<const float*>(data), static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1));
    SafeArrayUnaccessData(psa);
}

void CAudioResampler::GetOutput(std::vector<float>& out)
{
    out.clear();
    if (m_tapCount != kTaps)
        return;
    const int inCh = m_inputChannels, outCh = m_outputChannels;
    const std::int64_t F = m_queue.GetCount() / inCh;
    // Output frames lie at multiples of m_step, and N counts those whose whole window is queued.
    // With m_queueBase 0, F - kTaps = 1024 and a step of 4458, 4194304 / 4458 rounds up to 941;
    // the last, at 940 * 4458, starts its window at frame 1023.
    const std::int64_t N = CeilDiv((m_queueBase + F - kTaps) * 4096, m_step) - CeilDiv(m_queueBase * 4096, m_step);
    const bool equalRates = m_inputRate == m_outputRate;
    // With equal rates the output is the queue shifted by the prefill.
    const std::int64_t frames = equalRates ? F - kTaps : N;
    // Returning before the Read leaves the queued frames in place for the next call.
    if (frames <= 0)
        return;

    // All queued frames go to the work buffer; the last 151 stay queued as the next window.
    std::vector<float> interleaved(static_cast<std::size_t>(F * inCh));
    m_queue.Read(interleaved.data(), static_cast<std::int32_t>(F * inCh),
                 static_cast<std::int32_t>((F - kTaps) * inCh));
    // The channel mix below works in place, so there must be a row for each channel of the wider
    // side.
    const int rows = std::max(inCh, outCh);
    std::vector<float> work(static_cast<std::size_t>(rows) * static_cast<std::size_t>(F), 0.0f);
    for (std::int64_t n = 0; n < F; ++n)
        for (int ch = 0; ch < inCh; ++ch)
            work[static_cast<std::size_t>(ch * F + n)] = interleaved[static_cast<std::size_t>(n * inCh + ch)];
    m_queueBase += F - kTaps;
    // The frame number of column 0 of work, which is m_queueBase before it was advanced.
    const std::int64_t base = m_queueBase - (F - kTaps);

    if (inCh != outCh) {
        // Sums are held here until the frame is done, since writing them straight to work would
        // overwrite inputs that later outputs still need.
        float acc[kMaxChannels];
        for (std::int64_t n = 0; n < F; ++n) {
            for (int o = 0; o < outCh; ++o) {
                acc[o] = 0.0f;
                for (int b = 0; b < inCh; ++b)
                    acc[o] += work[static_cast<std::size_t>(b * F + n)] * m_matrix[b][o];
            }
            for (int o = 0; o < outCh; ++o)
                work[static_cast<std::size_t>(o * F + n)] = acc[o];
        }
    }

    out.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(outCh));
    if (equalRates) {
        for (std::int64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < outCh; ++ch)
                out[static_cast<std::size_t>(i * outCh + ch)] = work[static_cast<std::size_t>(ch * F + kHalf + i)];
        return;
    }
    for (std::int64_t i = 0; i < frames; ++i) {
        // Position 4458 with base 0 gives window start k = 1 and phase 362.
        const std::int64_t k = m_outputPosition / 4096 - base;
        const std::size_t phase = static_cast<std::size_t>(m_outputPosition % 4096);
        const float* taps = &m_table[phase * kTaps];
        for (int ch = 0; ch < outCh; ++ch) {
            const float* x = &work[static_cast<std::size_t>(ch * F + k)];
            float y = x[0] * taps[0];
            for (int t = 1; t < kTaps; ++t)
                y = y + taps[t] * x[t];
            out[static_cast<std::size_t>(i * outCh + ch)] = y;
        }
        m_outputPosition += m_step;
    }
}

void CAudioResampler::Flush(std::vector<float>& out)
{
    out.clear();
    if (m_tapCount != kTaps)
        return;
    // With the leading kHalf this makes kTaps frames of silence, so at equal rates as many frames
    // come out in total as were put in.
    m_queue.WriteSilence((kTaps - kHalf) * m_inputChannels);
    GetOutput(out);
}

namespace {

SAFEARRAY* ToArray(const std::vector<float>& out)
{
    // An empty result still gives an array, of zero elements; null means that none could be
    // created. The caller owns it.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(out.size()));
    if (psa && !out.empty()) {
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(psa, &data))) {
            std::memcpy(data, out.data(), out.size() * sizeof(float));
            SafeArrayUnaccessData(psa);
        }
    }
    return psa;
}

} // namespace

SAFEARRAY* CAudioResampler::GetOutput()
{
    std::vector<float> out;
    GetOutput(out);
    return ToArray(out);
}

SAFEARRAY* CAudioResampler::Flush()
{
    std::vector<float> out;
    Flush(out);
    return ToArray(out);
}
