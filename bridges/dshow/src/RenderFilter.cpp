// The engine render filter, the file render filter and the queued render filter.
#include "RenderFilter.h"

#include <vector>

#include "shared/AudioQueue.h"
#include "win/files.h"
#include "win/strings.h"
#include "win/threads.h"

namespace fernlace {
namespace {

// Frames of a sample and the bytes each takes, never fewer than the converter writes.
std::size_t FrameBytes(const AudioFormat& f)
{
    const std::size_t stored = f.tag == WAVE_FORMAT_IEEE_FLOAT ? 4 : StoredBytes(f.bitsPerSample);
    return std::max<std::size_t>(f.blockAlign, stored * f.channels);
}

// Converts the whole frames of a sample to floats: (L / B) x C samples. Frames are read at
// the same stride FrameBytes counts them by (and the source pins write them at).
void SampleToFloats(const AudioFormat& f, const BYTE* data, std::size_t frames, float* out)
{
    const std::size_t count = frames * f.channels;
    if (count == 0)
        return;
    const std::size_t stride = FrameBytes(f);
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT) {
        for (std::size_t j = 0; j < frames; ++j)
            std::memcpy(out + j * f.channels, data + j * stride, f.channels * 4u);
    } else if (stride == StoredBytes(f.bitsPerSample) * f.channels) {
        engine::ConvertPcmToFloat(f.bitsPerSample, data, count, out);
    } else {
        for (std::size_t j = 0; j < frames; ++j)
            engine::ConvertPcmToFloat(f.bitsPerSample, data + j * stride, f.channels, out + j * f.channels);
    }
}

} // namespace

// ---- engine render filter ----
CQuillonRenderFilter::CQuillonRenderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_AudioRender, nullptr, pUnk, phr)
{}

CQuillonRenderFilter::~CQuillonRenderFilter() { Stop(); }

CUnknown* CQuillonRenderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CQuillonRenderFilter(pUnk, phr);
}

HRESULT CQuillonRenderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IQuillonRenderer)
        return GetInterface(static_cast<IQuillonRenderer*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CQuillonRenderFilter::CheckMediaType(const CMediaType* pmt)
{
    AudioFormat f;
    if (!AcceptRendererType(*pmt, f))
        return E_INVALIDARG;
    m_format = f;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_writer != nullptr)
        m_writer->SetFormat(static_cast<LONG>(f.samplesPerSec), static_cast<SHORT>(f.channels));
    return S_OK;
}

HRESULT CQuillonRenderFilter::OnStartStreaming()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_writeFailed = false;
    if (m_writer != nullptr)
        ReportWriterFailure(m_writer->OpenDevice());
    if (m_reader != nullptr)
        m_reader->OpenDevice(&m_handle);
    return S_OK;
}

HRESULT CQuillonRenderFilter::OnStopStreaming()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_writer != nullptr)
        m_writer->CloseDevice();
    if (m_reader != nullptr)
        m_reader->CloseDevice(m_handle);
    // Until the graph stops, this run is over: further samples are refused, a pause
    // completes at once and a following Run completes at once.
    m_bEOS = true;
    m_bypassPosition = m_rangeStart;
    return S_OK;
}

HRESULT CQuillonRenderFilter::EndOfStream()
{
    // A paused renderer keeps the end of stream for the coming Run: a source with no samples
    // (an empty file) ends while the graph is still pausing, and Run then completes at once.
    if (!IsStreaming() && m_State != State_Paused)
        return S_OK;
    return CBaseRenderer::EndOfStream();
}

HRESULT CQuillonRenderFilter::DoRenderSample(IMediaSample* pSample)
{
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    const LONG length = pSample->GetActualDataLength();
    const AudioFormat f = m_format;
    const int channels = f.channels;
    const std::size_t frameBytes = FrameBytes(f);
    if (channels == 0 || frameBytes == 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    const LONG mask = m_mask;
    const bool allFromReader = mask == 0 && m_rangeEnd > m_rangeStart && m_reader != nullptr;
    if (!allFromReader && length <= 0)
        return S_OK;
    const std::size_t frames = length > 0 ? static_cast<std::size_t>(length) / frameBytes : 0;
    SAFEARRAY* block = m_block.Array(frames * channels);
    if (block == nullptr)
        return S_OK;
    if (allFromReader)
        std::fill(m_block.Data(), m_block.Data() + m_block.Count(), 0.0f);
    else
        SampleToFloats(f, data, frames, m_block.Data());
    MixBypass(m_block.Data(), frames, channels);
    if (m_writer != nullptr)
        ReportWriterFailure(m_writer->WriteAudio(block));
    return S_OK;
}

void CQuillonRenderFilter::ReportWriterFailure(HRESULT hr)
{
    // Rendering goes on, but audio the writer did not take (a full disk under the pool) must
    // not end as a complete stream: the graph's owner is told once per run.
    if (FAILED(hr) && !m_writeFailed) {
        m_writeFailed = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
}

void CQuillonRenderFilter::MixBypass(float* block, std::size_t frames, int channels)
{
    if (m_reader == nullptr)
        return;
    const LONG mask = m_mask;
    const ULONG low = channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
    if ((static_cast<ULONG>(mask) & low) != low) {
        LONGLONG n = m_rangeEnd - m_bypassPosition;
        n = std::max<LONGLONG>(0, std::min<LONGLONG>(n, static_cast<LONGLONG>(frames)));
        SAFEARRAY* bypass = m_bypass.Array(static_cast<std::size_t>(n) * channels);
        if (bypass != nullptr) {
            // What the reader does not fill reads as silence, as a fresh block would.
            std::fill(m_bypass.Data(), m_bypass.Data() + m_bypass.Count(), 0.0f);
            if (n > 0) {
                (void)m_reader->Seek(m_handle, m_bypassPosition); // a failed read leaves silence
                (void)m_reader->ReadAudio(m_handle, bypass);
            }
            for (int c = 0; c < channels; ++c) {
                if (c < 32 && (static_cast<ULONG>(mask) & (1u << c)) != 0)
                    continue;
                for (std::size_t j = 0; j < frames; ++j)
                    block[j * channels + c] = static_cast<LONGLONG>(j) < n ? m_bypass.Data()[j * channels + c] : 0.0f;
            }
        }
    }
    const LONGLONG length = m_rangeEnd - m_rangeStart;
    if (m_loop != 0) {
        // An empty range has no place to wrap to: the position stays.
        if (length != 0)
            m_bypassPosition =
                m_rangeStart + (m_bypassPosition + static_cast<LONGLONG>(frames) - m_rangeStart) % length;
    } else {
        m_bypassPosition += static_cast<LONGLONG>(frames);
    }
}

STDMETHODIMP CQuillonRenderFilter::SetAudioWriter(IAudioWriter* pWriter)
{
    CComPtr<IAudioWriter> old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old.Attach(m_writer.Detach());
        m_writer = pWriter;
    }
    return S_OK; // the old writer is released outside the lock
}

STDMETHODIMP CQuillonRenderFilter::SetAudioReader(IAudioReader* pReader, LONGLONG nStart, LONGLONG nEnd, LONG bLoop)
{
    CComPtr<IAudioReader> old;
    std::lock_guard<std::mutex> lock(m_lock);
    old.Attach(m_reader.Detach());
    m_reader = pReader;
    m_rangeStart = nStart;
    m_rangeEnd = nEnd;
    m_loop = bLoop;
    m_bypassPosition = nStart;
    m_mask = -1;
    return S_OK;
}

STDMETHODIMP CQuillonRenderFilter::SetChannelMask(LONG nMask)
{
    m_mask = nMask;
    return S_OK;
}

STDMETHODIMP CQuillonRenderFilter::GetBitsPerSample(SHORT* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = static_cast<SHORT>(m_format.bitsPerSample);
    return S_OK;
}

STDMETHODIMP CQuillonRenderFilter::GetAvgBytesPerSec(LONG* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = static_cast<LONG>(m_format.avgBytesPerSec);
    return S_OK;
}

STDMETHODIMP CQuillonRenderFilter::GetSamplesPerSec(LONG* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = static_cast<LONG>(m_format.samplesPerSec);
    return S_OK;
}

STDMETHODIMP CQuillonRenderFilter::GetChannels(SHORT* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = static_cast<SHORT>(m_format.channels);
    return S_OK;
}

// ---- file render filter ----
CFileRenderFilter::CFileRenderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_AudioRender, nullptr, pUnk, phr)
{}

CFileRenderFilter::~CFileRenderFilter()
{
    Stop();
    Discard();
}

CUnknown* CFileRenderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CFileRenderFilter(pUnk, phr);
}

HRESULT CFileRenderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IFileRenderer)
        return GetInterface(static_cast<IFileRenderer*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFileRenderFilter::SetOutputFileName(BSTR bstrPath)
{
    BSTR copy = bstrPath != nullptr ? SysAllocStringLen(bstrPath, SysStringLen(bstrPath)) : nullptr;
    if (bstrPath != nullptr && copy == nullptr)
        return E_OUTOFMEMORY;
    m_fileName.Attach(copy);
    return S_OK;
}

void CFileRenderFilter::Discard()
{
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    if (!m_tempName.empty()) {
        DeleteFileW(m_tempName.c_str());
        m_tempName.clear();
    }
}

HRESULT CFileRenderFilter::OnStartStreaming()
{
    Discard();
    m_writeFailed = false;
    m_complete = false;
    // The stream goes to a new file beside the target, created exclusively, which replaces
    // the target only when the stream has ended: a stopped or failed run leaves an existing
    // file as it was. The wide path reaches the file layer as it is (UTF-8 here), so no
    // character is lost and no other file is named.
    HRESULT hr = E_INVALIDARG;
    if (m_fileName.m_str != nullptr && m_fileName.Length() > 0) {
        const std::u16string target(m_fileName, SysStringLen(m_fileName));
        for (int attempt = 0; attempt < 100 && m_file == INVALID_HANDLE_VALUE; ++attempt) {
            const std::u16string temp = target + u".part" + win::Utf8ToUtf16(std::to_string(attempt));
            m_file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_file != INVALID_HANDLE_VALUE)
                m_tempName = temp;
            else if (GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (m_file != INVALID_HANDLE_VALUE)
            return S_OK;
        hr = HRESULT_FROM_WIN32(GetLastError());
    }
    // Nothing will be written this run: the graph's owner learns of it.
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

HRESULT CFileRenderFilter::EndOfStream()
{
    if (IsStreaming())
        m_complete = true;
    return CBaseRenderer::EndOfStream();
}

HRESULT CFileRenderFilter::OnStopStreaming()
{
    if (m_file == INVALID_HANDLE_VALUE)
        return S_OK;
    const bool keep = m_complete && !m_writeFailed && FlushFileBuffers(m_file);
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (keep && MoveFileExW(m_tempName.c_str(), m_fileName, MOVEFILE_REPLACE_EXISTING)) {
        m_tempName.clear();
        return S_OK;
    }
    const HRESULT hr = keep ? HRESULT_FROM_WIN32(GetLastError()) : S_OK;
    Discard();
    if (FAILED(hr))
        NotifyEvent(EC_ERRORABORT, hr, 0);
    return S_OK;
}

HRESULT CFileRenderFilter::DoRenderSample(IMediaSample* pSample)
{
    if (m_file == INVALID_HANDLE_VALUE)
        return S_OK;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    const LONG length = pSample->GetActualDataLength();
    if (length <= 0)
        return S_OK;
    DWORD written = 0;
    if ((!WriteFile(m_file, data, static_cast<DWORD>(length), &written, nullptr) ||
         written != static_cast<DWORD>(length)) &&
        !m_writeFailed) {
        // The file would be short: it will not replace the target, and the graph is told.
        m_writeFailed = true;
        NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT), 0);
    }
    return S_OK;
}

// ---- queued render filter ----
CQueuedRenderFilter::CQueuedRenderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_AudioRender, nullptr, pUnk, phr),
      m_queue(new CAudioQueue),
      m_sampleEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{}

CQueuedRenderFilter::~CQueuedRenderFilter()
{
    Stop();
    CloseHandle(m_sampleEvent);
    delete m_queue;
}

CUnknown* CQueuedRenderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CQueuedRenderFilter(pUnk, phr);
}

HRESULT CQueuedRenderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IQueuedRenderer)
        return GetInterface(static_cast<IQueuedRenderer*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CQueuedRenderFilter::CheckMediaType(const CMediaType* pmt)
{
    AudioFormat f;
    if (!AcceptRendererType(*pmt, f))
        return E_INVALIDARG;
    m_format = f;
    return S_OK;
}

HRESULT CQueuedRenderFilter::DoRenderSample(IMediaSample* pSample)
{
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    const LONG length = pSample->GetActualDataLength();
    const AudioFormat f = m_format;
    const std::size_t frameBytes = FrameBytes(f);
    if (length > 0 && frameBytes > 0 && f.channels > 0) {
        const std::size_t frames = static_cast<std::size_t>(length) / frameBytes;
        if (frames > 0) {
            std::vector<float> block(frames * f.channels);
            SampleToFloats(f, data, frames, block.data());
            m_queue->Write(block.data(), static_cast<std::int32_t>(block.size()));
        }
    }
    SetEvent(m_sampleEvent);
    return S_OK;
}

STDMETHODIMP CQueuedRenderFilter::ReadAudio(SAFEARRAY** ppsaAudio)
{
    if (ppsaAudio == nullptr)
        return E_POINTER;
    const LONG blockSize = m_blockSize;
    if (blockSize < 0) {
        const std::int32_t n = m_queue->GetCount();
        FloatBlock block(static_cast<ULONG>(n));
        if (!block.Ok())
            return E_OUTOFMEMORY;
        if (n > 0)
            m_queue->Read(block.Data(), n);
        *ppsaAudio = block.Detach();
        return S_OK;
    }
    const std::int64_t want = static_cast<std::int64_t>(blockSize) * m_format.channels;
    if (want > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    const std::int32_t n = static_cast<std::int32_t>(want);
    if (n >= m_queue->GetCount())
        WaitForSingleObject(m_sampleEvent, 200);
    FloatBlock block(static_cast<ULONG>(n));
    if (!block.Ok())
        return E_OUTOFMEMORY;
    const std::int32_t have = m_queue->GetCount();
    if (have < n) {
        // Missing audio leads: the queued samples go at the end of the block.
        if (have > 0)
            m_queue->Read(block.Data() + (n - have), have);
    } else if (n > 0) {
        m_queue->Read(block.Data(), n);
    }
    *ppsaAudio = block.Detach();
    return S_OK;
}

STDMETHODIMP CQueuedRenderFilter::SetBlockSize(LONG nFrames)
{
    m_blockSize = nFrames;
    return S_OK;
}

} // namespace fernlace
