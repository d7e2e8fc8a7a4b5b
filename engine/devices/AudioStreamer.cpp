#include "AudioStreamer.h"

#include "win/threads.h"

namespace engine {

CAudioStreamer::CAudioStreamer() : ClassInfoOf(Quillon_typeinfo::CAudioStreamer), m_name(u"Processing") {}

CAudioStreamer::~CAudioStreamer() { StopThread(); }

void* CAudioStreamer::FindInterface(REFIID riid)
{
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAudioStreamer || riid == IID_ICoreTask)
        return static_cast<IAudioStreamer*>(this);
    if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        return static_cast<IProvideClassInfo2*>(this);
    return nullptr;
}

bool CAudioStreamer::Running() const
{
    DWORD code = 0;
    return m_thread && GetExitCodeThread(m_thread, &code) && code == STILL_ACTIVE;
}

void CAudioStreamer::StopThread()
{
    if (!m_thread)
        return;
    Cancel();
    CloseHandle(m_thread);
    m_thread = nullptr;
}

STDMETHODIMP CAudioStreamer::Initialize(IUnknown* punkReader, IUnknown* punkWriter)
{
    StopThread();
    m_cancel = false;
    m_position = 0;
    m_sampleCount = 0;
    m_reader = nullptr;
    m_writer = nullptr;
    if (punkReader)
        punkReader->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(m_reader.put()));
    if (punkWriter)
        punkWriter->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(m_writer.put()));
    if (!m_reader || !m_writer)
        return E_NOINTERFACE;
    m_reader->GetSampleCount(&m_sampleCount);
    return S_OK;
}

STDMETHODIMP CAudioStreamer::SetStreamingRange(LONGLONG nBegin, LONGLONG nEnd, VARIANT_BOOL vbLoop)
{
    m_begin = nBegin;
    m_end = nEnd;
    m_loop = (static_cast<USHORT>(vbLoop) & 0xFFFF) != 0;
    return S_OK;
}

STDMETHODIMP CAudioStreamer::Start()
{
    if (!m_reader || !m_writer)
        return E_FAIL;
    // Two threads must never share one reader and writer.
    StopThread();
    m_cancel = false;
    m_started = false;
    m_result = S_OK;
    m_thread = CreateThread(nullptr, 0, &ThreadProc, this, 0, nullptr);
    if (!m_thread)
        return HRESULT_FROM_WIN32(GetLastError());
    for (;;) {
        if (m_started)
            return S_OK;
        const HRESULT hr = m_result;
        if (hr != S_OK)
            return hr;
        if (!Running())
            return m_started ? S_OK : E_FAIL;
        Sleep(10);
    }
}

STDMETHODIMP CAudioStreamer::Cancel()
{
    m_cancel = true;
    while (Running())
        Sleep(100);
    return S_OK;
}

STDMETHODIMP CAudioStreamer::QueryIsTaskRunning(VARIANT_BOOL* pbRunning)
{
    if (!pbRunning)
        return E_POINTER;
    *pbRunning = Running() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CAudioStreamer::GetProgress(FLOAT* pfProgress)
{
    if (!pfProgress)
        return E_POINTER;
    if (m_sampleCount <= 0)
        return E_FAIL;
    const LONGLONG span = m_end - m_begin;
    *pfProgress =
        span > 0 ? static_cast<FLOAT>(static_cast<double>(m_position - m_begin) / static_cast<double>(span)) : 0.0f;
    return S_OK;
}

STDMETHODIMP CAudioStreamer::GetName(BSTR* pbstrName)
{
    if (!pbstrName)
        return E_POINTER;
    *pbstrName = SysAllocString(m_name.c_str());
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

DWORD WINAPI CAudioStreamer::ThreadProc(LPVOID self)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const DWORD code = static_cast<CAudioStreamer*>(self)->Stream();
    CoUninitialize();
    return code;
}

DWORD CAudioStreamer::Stream()
{
    LONG rate = 0;
    SHORT channels = 0;
    auto fail = [&](HRESULT hr) {
        m_result = FAILED(hr) ? hr : E_FAIL;
        return 1u;
    };
    HRESULT hr = m_reader->GetFormat(&rate, &channels);
    if (hr != S_OK)
        return fail(hr);
    // A format without frames could never make progress.
    if (rate <= 0 || channels <= 0)
        return fail(E_INVALIDARG);
    if ((hr = m_writer->SetFormat(rate, channels)) != S_OK)
        return fail(hr);
    // Below 20 Hz a 50 ms block would hold no frame and the position would never move.
    const LONGLONG block = rate >= 20 ? rate / 20 : 1;
    ULONGLONG handle = 0;
    if ((hr = m_reader->OpenDevice(&handle)) != S_OK)
        return fail(hr);
    if ((hr = m_reader->Seek(handle, m_begin.load())) != S_OK || (hr = m_writer->OpenDevice()) != S_OK) {
        m_reader->CloseDevice(handle);
        return fail(hr);
    }
    const LONGLONG begin = m_begin;
    m_position = begin;
    const LONGLONG end = m_end > 0 ? m_end.load() : m_sampleCount;
    if (m_end <= 0)
        m_end = end;
    m_started = true;
    SAFEARRAY* psa = nullptr;
    ULONG elements = 0;
    while (!m_cancel) {
        const LONGLONG left = end - m_position;
        if (left <= 0)
            break;
        const LONGLONG frames = left < block ? left : block;
        const ULONG want = static_cast<ULONG>(frames * channels);
        if (!psa || elements != want) {
            if (psa)
                SafeArrayDestroy(psa);
            psa = SafeArrayCreateVector(VT_R4, 0, want);
            elements = want;
            if (!psa)
                break;
        }
        m_reader->ReadAudio(handle, psa);
        m_writer->WriteAudio(psa);
        m_position += elements / static_cast<ULONG>(channels);
    }
    m_reader->CloseDevice(handle);
    m_writer->CloseDevice();
    if (psa)
        SafeArrayDestroy(psa);
    return 0;
}

} // namespace engine
