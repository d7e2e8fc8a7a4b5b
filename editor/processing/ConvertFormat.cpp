/*
 * Converts in two stages that meet in a few members. The constructor notes the document's own
 * format and switches the pool to the target one; Run then reads block by block, resamples and
 * writes, leaving its outcome in m_bWroteStretch, m_bRanToEnd and the frame total. OnComplete
 * reads those through RunCounts and either puts the pool's new stretch into the document or calls
 * RestorePool. The document itself is changed only in OnComplete, so a run that fails or is
 * cancelled leaves its content as it was.
 */
#include "ConvertFormat.h"

#include "EditResources.h"
#include "EditTasks.h"
#include "afx/afxwin.h"
#include "com/com.h"
#include "shared/AudioResampler.h"

namespace {

template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

// Writes one resampler output block; false (with the failure) when the pool refuses it.
HRESULT WriteBlock(IAudioWriter* writer, SAFEARRAY* block)
{
    // Takes ownership of the block and destroys it whether or not the write succeeds. A null block
    // is reported as lack of memory.
    if (!block)
        return E_OUTOFMEMORY;
    // These starting bounds describe an empty array. A block without samples is skipped and counts
    // as success, since the resampler may have nothing to give for an input.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(block, 1, &lo);
    SafeArrayGetUBound(block, 1, &hi);
    HRESULT hr = hi >= lo ? writer->WriteAudio(block) : S_OK;
    SafeArrayDestroy(block);
    return hr;
}

} // namespace

// ===== task =====

CConvertFormatTask::CConvertFormatTask(IEditedAudio* audio, IAudioPool* pool, LONG rate, SHORT channels, SHORT bits,
                                       SHORT dither)
    : m_pAudio(audio),
      m_pPool(pool),
      m_nTargetRate(rate),
      m_nTargetChannels(channels),
      m_nTargetBits(bits)
{
    processing::EnsureEditResources();
    // Kept apart from the source format that Run reads, because RestorePool needs it even when Run
    // never got that far.
    if (CComPtr<IAudioReader> r{Query<IAudioReader>(m_pAudio, IID_IAudioReader)})
        r->GetFormat(&m_nDocRate, &m_nDocChannels);
    if (m_pPool) {
        m_pPool->SetBitDepth(bits, dither);
        m_pPool->ResetBaseFormat(rate, channels);
    }
}

CConvertFormatTask::~CConvertFormatTask()
{
    m_pPool.Release();
    m_pAudio.Release();
}

float CConvertFormatTask::GetProgress()
{
    const std::int64_t total = m_nTotal.load();
    // The total starts at 1, so progress is 0 until Run has the real count. An empty recording has
    // total 0 and reports 1, which also avoids dividing by zero.
    return total > 0 ? static_cast<float>(static_cast<double>(m_nCursor.load()) / static_cast<double>(total)) : 1.0f;
}

CString CConvertFormatTask::GetName() { return AfxLoadString(IDS_TASK_CONVERT); }

bool CConvertFormatTask::GetChangedSection(CSection& section)
{
    if (!RunCounts())
        return false;
    // Counted in source frames, before resampling, so the end is not the length of the converted
    // audio.
    section = CSection(0, m_nTotal.load());
    return true;
}

int CConvertFormatTask::Run()
{
    CComPtr<IAudioReader> reader(Query<IAudioReader>(m_pAudio, IID_IAudioReader));
    CComPtr<IAudioWriter> writer(Query<IAudioWriter>(m_pPool, IID_IAudioWriter));
    if (!reader || !writer) {
        Fail(E_NOINTERFACE);
        return 0;
    }
    HRESULT hr = reader->GetFormat(&m_nSourceRate, &m_nSourceChannels);
    if (SUCCEEDED(hr) && (m_nSourceRate <= 0 || m_nSourceChannels <= 0 || m_nSourceChannels > 8 || m_nTargetRate <= 0 ||
                          m_nTargetChannels <= 0 || m_nTargetChannels > 8))
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr))
        hr = writer->SetFormat(m_nTargetRate, m_nTargetChannels);
    if (SUCCEEDED(hr))
        hr = writer->OpenDevice();
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    ULONGLONG handle = 0;
    hr = reader->OpenDevice(&handle);
    if (FAILED(hr)) {
        Fail(hr);
        // The writer is already open here, so it must be closed before leaving.
        writer->CloseDevice();
        return 0;
    }
    m_nCursor.store(0);
    LONGLONG total = 0;
    reader->GetSampleCount(&total);
    m_nTotal.store(total);
    // Source format first: the resampler takes (input rate, output rate, input channels,
    // output channels).
    CAudioResampler resampler;
    resampler.Init(m_nSourceRate, m_nTargetRate, m_nSourceChannels, m_nTargetChannels);
    const SHORT ch = m_nSourceChannels;
    CAudioBlockBuffer block;
    std::int64_t cursor = 0;
    bool ok = true;
    while (!IsCancelled() && cursor < total) {
        // The last block is cut to what remains: with 10 stereo frames left, count is 10 and the
        // buffer holds 20 samples.
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, total - cursor);
        if (!block.Resize(static_cast<ULONG>(count * ch))) {
            hr = E_OUTOFMEMORY;
        } else {
            hr = reader->ReadAudio(handle, block.Get());
        }
        if (SUCCEEDED(hr)) {
            resampler.PutInput(block.Get());
            hr = WriteBlock(writer.p, resampler.GetOutput());
        }
        // Leaves the loop without returning, so that both devices are still closed below.
        if (FAILED(hr)) {
            Fail(hr);
            ok = false;
            break;
        }
        cursor += count;
        m_nCursor.store(cursor);
    }
    // The window's last 75 frames come out only behind zeros.
    if (ok && !IsCancelled()) {
        hr = WriteBlock(writer.p, resampler.Flush());
        if (FAILED(hr))
            Fail(hr);
    }
    reader->CloseDevice(handle);
    m_bWroteStretch = writer->CloseDevice() == S_OK;
    // For an empty recording the loop never runs and 0 >= 0 makes this true, which OnComplete
    // relies on to change the format alone.
    m_bRanToEnd = ok && cursor >= total;
    return 0;
}

void CConvertFormatTask::RestorePool()
{
    if (!m_pPool)
        return;
    m_pPool->SetBitDepth(32, 0);
    // A format that could not be read is still 0 and must not be handed to the pool.
    if (m_nDocRate > 0 && m_nDocChannels > 0)
        m_pPool->ResetBaseFormat(m_nDocRate, m_nDocChannels);
}

void CConvertFormatTask::OnComplete()
{
    if (!RunCounts() || !m_pAudio || !m_pPool) {
        RestorePool();
        return;
    }
    CComPtr<IAudioReader> reader;
    if (m_pPool->CreateLastReader(&reader) != S_OK || !reader) {
        reader.Release();
        // An empty recording leaves no stretch: only its format changes, in one undo step.
        if (m_bRanToEnd && m_nTotal.load() == 0) {
            CComBSTR name(GetName());
            if (SUCCEEDED(m_pAudio->InitChange(VARIANT_TRUE, name))) {
                m_pAudio->SetFormat(m_nTargetRate, m_nTargetChannels, m_nTargetBits);
                m_pAudio->CommitChange();
                // Only the bit depth goes back; the pool keeps the target rate and channels, which
                // are now the document's.
                m_pPool->SetBitDepth(32, 0);
                return;
            }
        }
        RestorePool();
        return;
    }
    CComBSTR name(GetName());
    HRESULT hr = m_pAudio->InitChange(VARIANT_TRUE, name);
    name.Empty();
    if (SUCCEEDED(hr)) {
        m_pAudio->SetFormat(m_nTargetRate, m_nTargetChannels, m_nTargetBits);
        m_pAudio->Clear();
        // The length comes from the new stretch because resampling changes it: one second is 44100
        // frames at 44.1 kHz but 48000 at 48 kHz.
        LONGLONG n = 0;
        reader->GetSampleCount(&n);
        m_pAudio->AppendSegment(reader, 0, n);
        m_pAudio->CommitChange();
        m_pPool->SetBitDepth(32, 0);
    } else {
        RestorePool();
    }
    reader.Release();
}
