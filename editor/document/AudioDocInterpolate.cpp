// Interpolating a short damaged stretch: a window ten times the stretch's length, centred
// on it, is read from the recording, the restoration library's declicker rebuilds the
// stretch from the material around it, and the window goes back as one undo step. UI
// thread; refused while a task reads the recording.
#include <algorithm>
#include <vector>

#include "AudioDoc.h"
#include "DocResources.h"
#include "com/atl/base.h"

BOOL CAudioDoc::InterpolateSection(const CSection& section, DWORD mask)
{
    const LONGLONG b = section.m_nBegin, e = section.m_nEnd;
    const LONGLONG length = GetSampleCount();
    const SHORT channels = GetChannelCount();
    const LONG rate = GetSampleRate();
    if (!m_pEditedAudio || !m_pAudioPool || IsTaskRunning() || channels <= 0 || rate <= 0 || b < 0 || e <= b ||
        e > length)
        return FALSE;
    // The window is centred on the section and moved inside the recording: near an edge the
    // declicker gets more material on the other side instead of frames that do not exist.
    const LONGLONG gap = e - b;
    if (gap > (0x7FFFFFFFLL / 10) / channels)
        return FALSE; // the window would not fit one array
    const LONGLONG wanted = 10 * gap;
    const LONGLONG start = std::clamp<LONGLONG>((b + e - wanted) / 2, 0, std::max<LONGLONG>(length - wanted, 0));
    const LONGLONG end = std::min(start + wanted, length);
    const LONGLONG frames = end - start;

    CComPtr<IAudioTransform> transform;
    if (FAILED(CoCreateInstance(CLSID_CDeclickerTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                reinterpret_cast<void**>(&transform))) ||
        !transform || FAILED(transform->Initialize(rate, channels)))
        return FALSE;
    CComQIPtr<IDeclicker> declicker(transform);
    if (!declicker)
        return FALSE;
    CComQIPtr<IAudioReader> reader(m_pEditedAudio);
    CComQIPtr<IAudioWriter> writer(m_pAudioPool);
    if (!reader || !writer)
        return FALSE;

    const ULONG count = static_cast<ULONG>(frames * channels);
    SAFEARRAY* window = SafeArrayCreateVector(VT_R4, 0, count);
    if (!window)
        return FALSE;
    bool ok = false;
    {
        CWaitCursor wait;
        ULONGLONG h = 0;
        if (SUCCEEDED(reader->OpenDevice(&h))) {
            ok = SUCCEEDED(reader->Seek(h, start)) && SUCCEEDED(reader->ReadAudio(h, window)) &&
                 window->rgsabound[0].cElements == count;
            reader->CloseDevice(h);
        }
        ok = ok && SUCCEEDED(declicker->Interpolate(window, static_cast<LONG>(b - start), static_cast<LONG>(e - start),
                                                     mask));
        // The declicker rebuilds in place; an array it resized is not a window any more.
        ok = ok && window->rgsabound[0].cElements == count;
    }
    CComPtr<IAudioReader> repaired;
    if (ok) {
        ReleaseUnclaimedStretches();
        ok = SUCCEEDED(writer->OpenDevice());
        if (ok) {
            ok = SUCCEEDED(writer->WriteAudio(window));
            ok = SUCCEEDED(writer->CloseDevice()) && ok;
        }
        LONGLONG written = 0;
        ok = ok && m_pAudioPool->CreateLastReader(&repaired) == S_OK && repaired &&
             SUCCEEDED(repaired->GetSampleCount(&written)) && written == frames;
        if (!ok) {
            repaired.Release();
            ReleaseUnclaimedStretches();
        }
    }
    SafeArrayDestroy(window);
    if (!ok)
        return FALSE;

    document::EnsureDocumentResources();
    CopyAnchorsFrom(m_pEditedAudio);
    bool done = BeginEdit(IDS_INTERPOLATE);
    if (done) {
        m_pEditedAudio->Delete(start, end);
        m_pEditedAudio->InsertSegment(start, repaired, 0, frames);
        // A splice of the same length: every marker comes back where it was.
        RestoreAnchors(m_pEditedAudio, CSection(start, end), frames);
        CommitEdit();
    }
    for (CComPtr<IBaseAnchor>& a : m_anchorSnapshot)
        a.Release();
    m_anchorSnapshot.clear();
    repaired.Release();
    return done ? TRUE : FALSE;
}
