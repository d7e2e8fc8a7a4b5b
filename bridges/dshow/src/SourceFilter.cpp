// The engine source filter: reads an engine reader over a frame range, optionally looping,
// and delivers PCM or float samples with time stamps.
#include "SourceFilter.h"

namespace fernlace {

// Feeds a DirectShow graph with audio pulled from a reader. The filter's own methods mostly set or
// read fields of its pin, and the pin does the work on its worker thread: OnThreadCreate opens the
// reader and settles the range, FillBuffer fills one media sample per call, and OnThreadDestroy
// closes the reader. Positions and the range count frames, not floats or bytes, and the end is
// exclusive. m_position links the calls: FillBuffer advances it, takes it back to the start when
// looping, and otherwise ends the stream once it reaches the end.
CQuillonOutputPin::CQuillonOutputPin(HRESULT* phr, CQuillonSourceFilter* pFilter)
    : CAudioSourcePin(u"Output", phr, pFilter, u"Output")
{
    m_format = AudioFormat::Make(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
}

CQuillonOutputPin::~CQuillonOutputPin() = default;

void CQuillonOutputPin::SetReader(IAudioReader* reader) { m_reader = reader; }

// Wraps p into the range instead of refusing it: with a range of 100 to 300, p = 350 gives 100 +
// 250 % 200 = 150, and p = 300 gives 100 because the end is exclusive.
void CQuillonOutputPin::SetPosition(LONGLONG p)
{
    const LONGLONG start = m_rangeStart, length = m_rangeEnd - m_rangeStart;
    // An empty range has one place to be: its start.
    m_position = length == 0 ? start : start + (p - start) % length;
}

HRESULT CQuillonOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CAutoLock lock(m_pFilter->pStateLock());
    WORD tag = 0, bits = 0;
    if (!SourceTypeAt(iPosition, tag, bits))
        return E_INVALIDARG;
    LONG rate = 44100;
    SHORT channels = 2;
    // FillBuffer takes the reader's floats frame for frame, so the type must carry the reader's
    // own rate and channel count. If either value is unusable, both fall back, so the pair stays
    // consistent.
    if (m_reader != nullptr && (FAILED(m_reader->GetFormat(&rate, &channels)) || rate <= 0 || channels <= 0)) {
        rate = 44100;
        channels = 2;
    }
    m_format = AudioFormat::Make(tag, static_cast<WORD>(channels), static_cast<DWORD>(rate), bits);
    return DescribeType(m_format, pmt);
}

HRESULT CQuillonOutputPin::OnThreadCreate()
{
    if (m_position == -1)
        m_position = m_rangeStart;
    m_streamTime = 0;
    if (m_reader != nullptr) {
        m_handle = 0;
        m_reader->OpenDevice(&m_handle);
        m_reader->Seek(m_handle, m_rangeStart);
        // An end of -1 asks for the reader's full length. If the count cannot be had, the end
        // stays -1 and, with a start of 0, the first FillBuffer call ends the stream.
        if (m_rangeEnd == -1) {
            LONGLONG n = 0;
            if (SUCCEEDED(m_reader->GetSampleCount(&n)))
                m_rangeEnd = n;
        }
    } else {
        m_rangeEnd = 2147483647;
    }
    return S_OK;
}

HRESULT CQuillonOutputPin::OnThreadDestroy()
{
    if (m_reader != nullptr)
        m_reader->CloseDevice(m_handle);
    return S_OK;
}

HRESULT CQuillonOutputPin::FillBuffer(IMediaSample* pSample)
{
    // S_FALSE is how a DirectShow source pin reports the end of its stream; it is not an error.
    if (m_position >= m_rangeEnd)
        return S_FALSE;
    const AudioFormat f = m_format;
    const std::size_t stored = f.tag == WAVE_FORMAT_IEEE_FLOAT ? 4 : StoredBytes(f.bitsPerSample);
    // A block align smaller than the samples written would overrun the buffer.
    const std::size_t frameBytes = std::max<std::size_t>(f.blockAlign, stored * f.channels);
    // Checked before the divisions by frameBytes and samplesPerSec below.
    if (f.channels == 0 || frameBytes == 0 || f.samplesPerSec == 0)
        return E_UNEXPECTED;
    LONGLONG frames = static_cast<LONGLONG>(static_cast<std::size_t>(pSample->GetSize()) / frameBytes);
    if (frames == 0)
        return VFW_E_BUFFER_OVERFLOW; // a buffer that holds no frame would never reach the end
    // The last block is cut at the end of the range, so a block never runs across the loop point:
    // a range of 1000 frames with room for 400 gives 400, 400 and 200.
    if (m_position + frames > m_rangeEnd)
        frames = m_rangeEnd - m_position;
    const std::size_t count = static_cast<std::size_t>(frames * f.channels);
    SAFEARRAY* block = m_block.Array(count);
    if (block == nullptr)
        return E_OUTOFMEMORY;
    // Without a reader, or when its read fails, the block stays silent. The array stays locked
    // while the reader has it, so it cannot change its size under the frames written below.
    std::fill(m_block.Data(), m_block.Data() + count, 0.0f);
    if (m_reader != nullptr && SUCCEEDED(SafeArrayLock(block))) {
        (void)m_reader->ReadAudio(m_handle, block);
        (void)SafeArrayUnlock(block);
    }
    const float* samples = m_block.Data();
    BYTE* out = nullptr;
    pSample->GetPointer(&out);
    if (samples != nullptr && count > 0)
        WriteFrames(f, samples, static_cast<std::size_t>(frames), out);

    REFERENCE_TIME start = m_streamTime;
    // Times are in units of 100 ns: 4410 frames at 44100 Hz last 1000000 units, or 0.1 s. Each
    // stop becomes the next start, so the stamps leave no gaps and keep rising when the range
    // loops.
    REFERENCE_TIME stop = start + frames * 10000000 / f.samplesPerSec;
    pSample->SetTime(&start, &stop);
    m_streamTime = stop;
    LONGLONG mediaStart = m_rangeStart * 10000000 / f.samplesPerSec;
    LONGLONG mediaStop = m_rangeEnd * 10000000 / f.samplesPerSec;
    pSample->SetMediaTime(&mediaStart, &mediaStop);
    m_position = m_position + frames;
    pSample->SetActualDataLength(static_cast<LONG>(static_cast<std::size_t>(frames) * frameBytes));
    // Rewinding here, before the next call, keeps the check at the top from ending a looping
    // stream. The reader has its own position, so it must be moved along with m_position.
    if (m_position >= m_rangeEnd && m_loop != 0) {
        m_position = m_rangeStart;
        if (m_reader != nullptr)
            m_reader->Seek(m_handle, m_rangeStart);
    }
    return S_OK;
}

CQuillonSourceFilter::CQuillonSourceFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(nullptr, pUnk, CLSID_QuillonSourceFilter, phr)
{
    m_pin = new CQuillonOutputPin(phr, this);
}

// The filter owns the pin and deletes it before the CSource destructor runs.
CQuillonSourceFilter::~CQuillonSourceFilter() { delete m_pin; }

CUnknown* CQuillonSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CQuillonSourceFilter(pUnk, phr);
}

HRESULT CQuillonSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IQuillonSource)
        return GetInterface(static_cast<IQuillonSource*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CQuillonSourceFilter::SetAudioReader(IAudioReader* pReader)
{
    m_pin->SetReader(pReader);
    return S_OK;
}

STDMETHODIMP CQuillonSourceFilter::SetLoop(SHORT nLoop)
{
    m_pin->m_loop = nLoop;
    return S_OK;
}

// Takes effect without checks: an end at or before the current position makes the next FillBuffer
// call end the stream.
STDMETHODIMP CQuillonSourceFilter::SetRange(LONGLONG nStart, LONGLONG nEnd)
{
    m_pin->m_rangeStart = nStart;
    m_pin->m_rangeEnd = nEnd;
    return S_OK;
}

// Gives -1 until SetPosition or the first start of the worker thread has set a position.
STDMETHODIMP CQuillonSourceFilter::GetPosition(LONGLONG* pnPosition)
{
    if (pnPosition == nullptr)
        return E_POINTER;
    *pnPosition = m_pin->m_position;
    return S_OK;
}

STDMETHODIMP CQuillonSourceFilter::SetPosition(LONGLONG nPosition)
{
    m_pin->SetPosition(nPosition);
    return S_OK;
}

} // namespace fernlace
