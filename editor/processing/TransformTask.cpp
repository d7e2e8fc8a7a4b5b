/*
 * Pulls a section of audio through a chain of transforms, block by block, and writes what comes
 * out as one new stretch. Run reads each block, passes it along the chain, puts back the source
 * samples of channels outside the mask, and hands it to Write; after the last block it fetches the
 * tail still held back. Input and output positions are tracked apart, because a transform may
 * return more or fewer frames than it was given. Arrays are detached from their wrapper for each
 * call and attached again afterwards. GetChangedSection then tells whether the result may replace
 * the section.
 */
#include "TransformTask.h"

#include <algorithm>

#include "ProcessingResources.h"
#include "com/automation.h"
#include "shared/SafeArrayWrapper.h"
#include "win/threads.h"
#include "afx/afxwin.h"

namespace processing {

bool IsAudioBlock(SAFEARRAY* block, SHORT channels)
{
    // The channel check comes first because the count is taken modulo channels at the end.
    if (!block || channels <= 0 || SafeArrayGetDim(block) != 1)
        return false;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(block, &vt)) || vt != VT_R4)
        return false;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(block, 1, &lo)) || FAILED(SafeArrayGetUBound(block, 1, &hi)))
        return false;
    // Widened to 64 bits, since the distance between two LONG bounds may not fit in a LONG. An
    // empty array, with its upper bound one below the lower, counts 0 and passes.
    LONGLONG count = static_cast<LONGLONG>(hi) - lo + 1;
    return count >= 0 && count % channels == 0;
}

} // namespace processing

namespace {

ULONG ElementCount(SAFEARRAY* a)
{
    LONG lo = 0, hi = -1;
    // A null array, or one whose bounds cannot be read, counts as empty; Write and the merge step
    // then leave it alone.
    if (!a || FAILED(SafeArrayGetLBound(a, 1, &lo)) || FAILED(SafeArrayGetUBound(a, 1, &hi)))
        return 0;
    return static_cast<ULONG>(static_cast<LONGLONG>(hi) - lo + 1);
}

bool AllChannels(DWORD mask, SHORT channels)
{
    // With two channels, mask 3 covers all and mask 1 does not. From channel 32 on the bits
    // repeat, so channel 32 follows bit 0, just as in the merge step.
    for (SHORT c = 0; c < channels; ++c)
        if (!(mask & (1u << (c % 32))))
            return false;
    return true;
}

} // namespace

CTransformTask::CTransformTask(IUnknown* reader, IAudioWriter* writer, IAudioTransform* transform,
                               const CSection& section, DWORD channelMask)
    : m_section(section),
      m_dwChannelMask(channelMask)
{
    processing::EnsureEffectResources();
    if (reader)
        reader->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&m_pReader));
    // The smart pointer takes its own reference, which the destructor gives back.
    m_pWriter = writer;
    AddTransform(transform);
    // Progress is measured from the section's begin, so it reads 0 before Run has started.
    m_nPosition.store(section.m_nBegin);
}

CTransformTask::~CTransformTask()
{
    // The worker must be gone before the objects it uses are released.
    if (IsRunning()) {
        Cancel();
        // Cancel merely asks; Run looks at it once per block, so deleting a running task blocks
        // until the current block is finished.
        while (IsRunning())
            Sleep(1);
    }
    for (CComPtr<IAudioTransform>& t : m_transforms)
        t.Release();
    m_pWriter.Release();
    m_pReader.Release();
}

void CTransformTask::AddTransform(IAudioTransform* transform)
{
    // A null transform is dropped. If none was added, Run ends with E_POINTER.
    if (!transform)
        return;
    m_transforms.emplace_back(transform);
}

float CTransformTask::GetProgress()
{
    LONGLONG length = m_section.GetLength();
    if (length <= 0)
        return 0.0f;
    // The position moves on when a block has been read, before it is transformed, so 1.0 can show
    // while the last block is still being worked on.
    return static_cast<float>(static_cast<double>(m_nPosition.load() - m_section.m_nBegin) /
                              static_cast<double>(length));
}

CString CTransformTask::GetName()
{
    if (m_transforms.size() != 1)
        return AfxLoadString(IDS_TASK_PROCESSING_TEXT);
    // The wrapper frees the string the transform hands out; a null name becomes an empty text.
    CComBSTR name;
    m_transforms.front()->GetName(&name);
    return CString(name ? name.m_str : u"");
}

bool CTransformTask::GetChangedSection(CSection& section)
{
    section = m_section;
    // A cancelled or failed run, or one that closed no audio, leaves the document as it was.
    return !IsCancelled() && SUCCEEDED(GetResult()) && m_bStretchClosed && m_nFramesWritten > 0;
}

bool CTransformTask::Write(SAFEARRAY* block)
{
    // A transform may hold everything back and return an empty block. That is no failure, and the
    // writer is not called for it.
    ULONG n = ElementCount(block);
    if (n == 0)
        return true;
    HRESULT hr = m_pWriter->WriteAudio(block);
    if (FAILED(hr)) {
        Fail(hr);
        return false;
    }
    m_nFramesWritten += n / static_cast<ULONG>(m_nChannels);
    return true;
}

int CTransformTask::Run()
{
    if (!m_pReader || !m_pWriter || m_transforms.empty()) {
        Fail(E_POINTER);
        return 0;
    }
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = m_pReader->GetFormat(&rate, &channels);
    if (FAILED(hr) || channels <= 0) {
        Fail(FAILED(hr) ? hr : E_UNEXPECTED);
        return 0;
    }
    // Write divides by this count, so it is set here, after the check above has ruled out zero.
    m_nChannels = channels;
    m_pWriter->SetFormat(rate, channels);
    hr = m_pWriter->OpenDevice();
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    ULONGLONG handle = 0;
    hr = m_pReader->OpenDevice(&handle);
    if (FAILED(hr)) {
        Fail(hr);
        // The writer is already open at this point and must be closed on this early exit too.
        m_pWriter->CloseDevice();
        return 0;
    }
    for (IAudioTransform* t : m_transforms)
        t->Reset();

    const LONGLONG begin = m_section.m_nBegin, end = m_section.m_nEnd;
    const ULONG ch = static_cast<ULONG>(channels);
    const bool partial = !AllChannels(m_dwChannelMask, channels);
    // If the first 16384 frames come back as 16000, the next read starts at 16384, but the next
    // merge must fetch source samples from 16000.
    LONGLONG position = begin, writePosition = begin;
    m_nPosition.store(position);

    CSafeArrayWrapper work, source;
    bool ok = work.Create(VT_R4, ch * kBlockFrames) && source.Create(VT_R4, ch * kBlockFrames);
    if (!ok)
        Fail(E_OUTOFMEMORY);

    // Puts the source's samples of the channels outside the mask into `block`, from the
    // write position on; frames past the section's end get silence there.
    auto merge = [&](SAFEARRAY* block) -> bool {
        ULONG n = ElementCount(block);
        LONGLONG inside = std::max<LONGLONG>(0, end - writePosition) * ch;
        // Stereo, 3616 frames left in the section and a block of 5000: n is 10000, inside 7232, so
        // 3616 frames are read and the last 1384 are silenced in the kept channels.
        ULONG want = static_cast<ULONG>(std::min<LONGLONG>(n, inside));
        // Failing to resize to zero does not matter, as nothing is read then.
        if (!source.Resize(want)) {
            if (want) {
                Fail(E_OUTOFMEMORY);
                return false;
            }
        }
        if (want) {
            // The main loop reads through the same handle and has left it at the input position.
            HRESULT r = m_pReader->Seek(handle, writePosition);
            if (SUCCEEDED(r)) {
                SAFEARRAY* s = source.Detach();
                r = m_pReader->ReadAudio(handle, s);
                (void)source.Attach(s); // the wrapper's own array comes back
            }
            if (FAILED(r)) {
                Fail(r);
                return false;
            }
        }
        float* out = nullptr;
        if (n && FAILED(SafeArrayAccessData(block, reinterpret_cast<void**>(&out)))) {
            Fail(E_UNEXPECTED);
            return false;
        }
        const float* in = want ? static_cast<const float*>(source.AccessData()) : nullptr;
        ULONG frames = n / ch, sourceFrames = want / ch;
        for (ULONG i = 0; i < frames; ++i)
            for (ULONG c = 0; c < ch; ++c)
                if (!(m_dwChannelMask & (1u << (c % 32))))
                    out[i * ch + c] = i < sourceFrames && in ? in[i * ch + c] : 0.0f;
        // A locked array cannot be resized, and the next merge resizes source, so the lock ends
        // here.
        if (want)
            source.UnaccessData();
        if (n)
            SafeArrayUnaccessData(block);
        // Advances by the frames found in the source, so it stops at the section's end and later
        // blocks get silence.
        writePosition += sourceFrames;
        return true;
    };

    // Runs the block through every transform; false on the first failure.
    auto transform = [&]() -> bool {
        // Each transform's output is the next one's input. A null output means the input array
        // carries on down the chain as it is.
        for (IAudioTransform* t : m_transforms) {
            SAFEARRAY* in = work.Detach();
            SAFEARRAY* out = nullptr;
            HRESULT r = t->Transform(in, &out);
            if (FAILED(r)) {
                (void)work.Attach(in); // the wrapper's own array comes back
                if (out)
                    SafeArrayDestroy(out);
                Fail(r);
                return false;
            }
            if (out) {
                // Checked before use, because later steps index the data as floats and divide its
                // length by the channel count.
                if (!processing::IsAudioBlock(out, channels)) {
                    (void)work.Attach(in); // the wrapper's own array comes back
                    SafeArrayDestroy(out);
                    Fail(E_UNEXPECTED);
                    return false;
                }
                // The replaced input is detached from the wrapper, so it has to be destroyed by
                // hand.
                SafeArrayDestroy(in);
                (void)work.Attach(out); // checked as a one-dimensional block above
            } else {
                (void)work.Attach(in); // the wrapper's own array comes back
            }
        }
        return true;
    };

    while (ok && !IsCancelled() && position < end) {
        // A section of 40000 frames is read as 16384, 16384 and 7232.
        LONGLONG frames = position + kBlockFrames < end ? kBlockFrames : end - position;
        // Needed for full blocks too, since the chain may have left an array of another length in
        // work.
        if (!work.Resize(static_cast<ULONG>(frames * ch))) {
            Fail(E_OUTOFMEMORY);
            ok = false;
            break;
        }
        // Read where the input stands: a merge read of the last block moved the handle.
        hr = m_pReader->Seek(handle, position);
        if (SUCCEEDED(hr)) {
            SAFEARRAY* a = work.Detach();
            hr = m_pReader->ReadAudio(handle, a);
            (void)work.Attach(a); // the wrapper's own array comes back
        }
        if (FAILED(hr)) {
            Fail(hr);
            ok = false;
            break;
        }
        position += frames;
        m_nPosition.store(position);
        if (!transform()) {
            ok = false;
            break;
        }
        SAFEARRAY* block = work.Detach();
        bool merged = true;
        if (partial)
            merged = merge(block);
        else
            writePosition += ElementCount(block) / ch;
        // A block whose merge failed is not written; the failure has already been recorded by
        // merge.
        ok = merged && Write(block);
        (void)work.Attach(block); // the wrapper's own array comes back
    }

    // The tail the last transform still holds (also after a cancel; the result is then
    // discarded with the rest).
    if (ok) {
        SAFEARRAY* tail = nullptr;
        hr = m_transforms.back()->GetEndOfStream(&tail);
        if (FAILED(hr)) {
            Fail(hr);
        } else if (tail) {
            if (!processing::IsAudioBlock(tail, channels))
                Fail(E_UNEXPECTED);
            else if (!partial || merge(tail))
                (void)Write(tail); // a failed write is kept by Fail as the task's result
            // The tail belongs to the task, so it is destroyed whether it was written, refused or
            // failed to merge.
            SafeArrayDestroy(tail);
        }
    }

    m_pReader->CloseDevice(handle);
    // The stretch counts as closed when this call succeeds, even after a cancel or an earlier
    // failure; GetChangedSection tests for those separately.
    hr = m_pWriter->CloseDevice();
    if (FAILED(hr))
        Fail(hr);
    else
        m_bStretchClosed = true;
    return 0;
}
