// Crossfading a sampler loop: the loop's last stretch fades into the material just before
// its start and the stretch after it fades out of the material just after its start, so
// the jump from the loop's end back to its start is smooth. UI thread, inside the caller's
// edit transaction.
#include <cmath>
#include <vector>

#include "AudioDoc.h"
#include "processing/EditTasks.h"

namespace {

template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

// Reads `frames` frames of every channel from `position`; false when the reader gives less.
bool ReadBlock(IAudioReader* reader, ULONGLONG handle, LONGLONG position, LONGLONG frames, SHORT channels,
               std::vector<float>& out)
{
    out.assign(static_cast<size_t>(frames * channels), 0.0f);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * channels));
    if (!sa)
        return false;
    bool ok = SUCCEEDED(reader->Seek(handle, position)) && SUCCEEDED(reader->ReadAudio(handle, sa)) &&
              sa->rgsabound[0].cElements == static_cast<ULONG>(frames * channels);
    if (ok) {
        float* data = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        std::copy(data, data + out.size(), out.begin());
        SafeArrayUnaccessData(sa);
    }
    SafeArrayDestroy(sa);
    return ok;
}

bool WriteBlock(IAudioWriter* writer, const std::vector<float>& block)
{
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(block.size()));
    if (!sa)
        return false;
    float* data = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
    std::copy(block.begin(), block.end(), data);
    SafeArrayUnaccessData(sa);
    bool ok = SUCCEEDED(writer->WriteAudio(sa));
    SafeArrayDestroy(sa);
    return ok;
}

} // namespace

void CAudioDoc::CrossfadeBlocks(const float* from, const float* to, float* out, LONGLONG frames, SHORT channels,
                                BOOL equalPower)
{
    for (LONGLONG i = 0; i < frames; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(frames);
        float a = equalPower ? std::sqrt(1.0f - t) : 1.0f - t;
        float b = equalPower ? std::sqrt(t) : t;
        for (SHORT c = 0; c < channels; ++c) {
            size_t k = static_cast<size_t>(i * channels + c);
            out[k] = a * from[k] + b * to[k];
        }
    }
}

BOOL CAudioDoc::CrossfadeLoop(int percent, BOOL equalPower, const CSection& loop)
{
    const LONGLONG b = loop.m_nBegin, e = loop.m_nEnd;
    const LONGLONG length = GetSampleCount();
    const SHORT channels = GetChannelCount();
    if (!m_pEditedAudio || !m_pAudioPool || channels <= 0 || b < 0 || e < b || e > length)
        return TRUE;
    LONGLONG g = (e - b) * percent / 100;
    g = std::min(g, b);
    g = std::min(g, length - e);
    // Nothing to fade: no stretch is written (an empty one would splice in nothing).
    if (g <= 0 || g * channels > 0x7FFFFFFF)
        return TRUE;
    CComPtr<IAudioReader> reader = Query<IAudioReader>(m_pEditedAudio, IID_IAudioReader);
    if (!reader)
        return TRUE;
    std::vector<float> A, B, C, D;
    ULONGLONG h = 0;
    bool read = false;
    if (SUCCEEDED(reader->OpenDevice(&h))) {
        read = ReadBlock(reader, h, b - g, g, channels, A) && ReadBlock(reader, h, b, g, channels, B) &&
               ReadBlock(reader, h, e - g, g, channels, C) && ReadBlock(reader, h, e, g, channels, D);
        reader->CloseDevice(h);
    }
    reader.Release();
    if (!read)
        return TRUE;
    CrossfadeBlocks(C.data(), A.data(), C.data(), g, channels, equalPower);
    CrossfadeBlocks(B.data(), D.data(), D.data(), g, channels, equalPower);
    ReleaseUnclaimedStretches();
    CComPtr<IAudioWriter> writer = Query<IAudioWriter>(m_pAudioPool, IID_IAudioWriter);
    if (!writer)
        return TRUE;
    bool written = SUCCEEDED(writer->OpenDevice());
    if (written) {
        written = WriteBlock(writer, C) && WriteBlock(writer, D);
        written = SUCCEEDED(writer->CloseDevice()) && written;
    }
    writer.Release();
    CComPtr<IAudioReader> faded;
    if (!written || m_pAudioPool->CreateLastReader(&faded) != S_OK || !faded) {
        faded.Release();
        ReleaseUnclaimedStretches();
        return TRUE;
    }
    // A splice of the same length: the markers stay where they were.
    std::vector<CComPtr<IBaseAnchor>> markers = processing::CopyMarkers(m_pEditedAudio);
    m_pEditedAudio->Delete(e - g, e + g);
    m_pEditedAudio->InsertSegment(e - g, faded, 0, 2 * g);
    processing::PutMarkersBack(m_pEditedAudio, markers);
    faded.Release();
    return TRUE;
}
