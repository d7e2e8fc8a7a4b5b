/*
 * Moves audio frames from a reader to a writer on a worker thread that the controlling side
 * starts, watches and joins. Initialize picks the two ends, SetStreamingRange sets the frames to
 * copy, and Start hands both ends to Stream and waits until the devices are open or one has
 * refused. From then on the worker reports back through atomics: the position for GetProgress and
 * the running flag.
 */
#include "AudioStreamer.h"

#include "win/threads.h"

namespace engine {

CAudioStreamer::CAudioStreamer() : m_name(u"Processing") {}

// Joins while the other members still exist: m_running is declared after m_thread, so it would be
// destroyed before the thread's own destructor joined, and the worker writes it last.
CAudioStreamer::~CAudioStreamer() { StopThread(); }

void CAudioStreamer::StopThread()
{
    if (!m_thread.joinable())
        return;
    // Stream looks at the request only between blocks, so the join lasts until the ReadAudio and
    // WriteAudio calls in hand return.
    m_thread.request_stop();
    m_thread.join();
}

STDMETHODIMP CAudioStreamer::Initialize(IUnknown* punkReader, IUnknown* punkWriter)
{
    StopThread();
    m_position = 0;
    m_sampleCount = 0;
    m_reader = nullptr;
    m_writer = nullptr;
    if (punkReader)
        punkReader->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&m_reader));
    if (punkWriter)
        punkWriter->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&m_writer));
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
    std::promise<HRESULT> started;
    std::future<HRESULT> ready = started.get_future();
    // Set before the thread exists; set afterwards, it could overwrite the false of a worker that
    // had already ended.
    m_running = true;
    try {
        m_thread = std::jthread(
            [this, reader = m_reader, writer = m_writer, started = std::move(started)](std::stop_token stop) mutable {
                (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // counts only; nothing to undo on failure
                Stream(stop, reader, writer, started);
                CoUninitialize();
                m_running = false;
            });
    } catch (const std::system_error&) {
        m_running = false;
        return E_OUTOFMEMORY;
    }
    return ready.get();
}

STDMETHODIMP CAudioStreamer::Cancel()
{
    StopThread();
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
    // With begin 1000, end 5000 and position 3000 this gives 2000 / 4000 = 0.5; an empty range
    // gives 0.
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

void CAudioStreamer::Stream(std::stop_token stop, IAudioReader* reader, IAudioWriter* writer,
                            std::promise<HRESULT>& started)
{
    LONG rate = 0;
    SHORT channels = 0;
    // The calls are compared with S_OK, so a success code such as S_FALSE ends the start too; it
    // becomes E_FAIL here, or Start would return it as a success.
    auto fail = [&](HRESULT hr) { started.set_value(FAILED(hr) ? hr : E_FAIL); };
    HRESULT hr = reader->GetFormat(&rate, &channels);
    if (hr != S_OK)
        return fail(hr);
    // A format without frames could never make progress.
    if (rate <= 0 || channels <= 0)
        return fail(E_INVALIDARG);
    if ((hr = writer->SetFormat(rate, channels)) != S_OK)
        return fail(hr);
    // Below 20 Hz a 50 ms block would hold no frame and the position would never move.
    const LONGLONG block = rate >= 20 ? rate / 20 : 1;
    ULONGLONG handle = 0;
    if ((hr = reader->OpenDevice(&handle)) != S_OK)
        return fail(hr);
    if ((hr = reader->Seek(handle, m_begin.load())) != S_OK || (hr = writer->OpenDevice()) != S_OK) {
        reader->CloseDevice(handle);
        return fail(hr);
    }
    const LONGLONG begin = m_begin;
    m_position = begin;
    // An end of zero or less means the reader's whole length; it is written back to m_end so that
    // GetProgress has a span to divide by.
    const LONGLONG end = m_end > 0 ? m_end.load() : m_sampleCount;
    if (m_end <= 0)
        m_end = end;
    started.set_value(S_OK);
    com::AudioBlock scratch; // one array for the whole run; only the last block is shorter
    while (!stop.stop_requested()) {
        const LONGLONG left = end - m_position;
        if (left <= 0)
            break;
        // At 44100 Hz a block is 2205 frames, so a range of 5000 goes as 2205, 2205 and 590.
        const LONGLONG frames = left < block ? left : block;
        SAFEARRAY* psa = scratch.Array(static_cast<std::size_t>(frames * channels));
        if (!psa)
            break;
        // A block the reader or writer fails is skipped, as the stream keeps its pace.
        (void)reader->ReadAudio(handle, psa);
        (void)writer->WriteAudio(psa);
        m_position += frames;
    }
    (void)reader->CloseDevice(handle);
    (void)writer->CloseDevice();
}

} // namespace engine
