/*
 * Records audio from an ASIO driver and hands it to a reader as float samples. On each buffer
 * switch the driver calls into BufferSwitch, which converts the inputs to one block, queues it and
 * signals an event; ReadAudio drains the queue and waits on that event when it runs short. m_lock
 * guards the queue between the two sides. A registry key must be set before OpenDevice, and the
 * format and device chosen by then shape the stream.
 */
#include "ASIOGrabber.h"

#include <algorithm>
#include <cstring>

#include "win/threads.h"

namespace engine {

namespace {

// The grabber whose stream is open, or null. ASIO callbacks carry no context pointer, so they find
// their object here, and OpenDevice refuses while it is set.
std::atomic<CASIOGrabber*> g_openGrabber{nullptr};

} // namespace

CASIOGrabber::CASIOGrabber()
{
    // Auto-reset and initially unsignalled: a completed wait consumes the signal.
    m_dataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetFormat(44100, 2, 16);
}

CASIOGrabber::~CASIOGrabber()
{
    // Closing comes first because it still uses both the driver and the event released below.
    if (g_openGrabber.load() == this)
        CloseDevice(1);
    ReleaseASIODriver(m_driver);
    if (m_dataEvent)
        CloseHandle(m_dataEvent);
}

STDMETHODIMP CASIOGrabber::SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    m_bits = nBitsPerSample;
    return S_OK;
}

STDMETHODIMP CASIOGrabber::SetDevice(LONG nDeviceId)
{
    // The index is kept even when selecting the driver fails.
    m_driverIndex = nDeviceId;
    return SelectASIODriver(m_driverIndex, &m_driver);
}

STDMETHODIMP CASIOGrabber::SetRegistryKey(BSTR bstrRegistryKey)
{
    m_registryKey = bstrRegistryKey ? std::u16string(bstrRegistryKey) : std::u16string();
    return S_OK;
}

STDMETHODIMP CASIOGrabber::GetDeviceCount(LONG* pnDeviceCount)
{
    if (!pnDeviceCount)
        return E_POINTER;
    *pnDeviceCount = GetASIODriverCount();
    return S_OK;
}

STDMETHODIMP CASIOGrabber::GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName)
{
    return ASIODeviceName(niDevice, pbstrDeviceName);
}

STDMETHODIMP CASIOGrabber::SetMonitoring(VARIANT_BOOL vbEnabled)
{
    // Any nonzero value turns monitoring on, so 1 works as well as VARIANT_TRUE (-1).
    m_monitoring = (static_cast<std::uint16_t>(vbEnabled) & 0xFFFFu) != 0;
    return S_OK;
}

STDMETHODIMP CASIOGrabber::ShowSettingsDlg(BSTR bstrRegistryKey, ULONG)
{
    return ShowASIOSettingsDlg(m_driver, m_driverIndex, bstrRegistryKey, true);
}

STDMETHODIMP CASIOGrabber::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    if (m_registryKey.empty() || g_openGrabber.load())
        return E_FAIL;
    if (!m_driver && FAILED(AcquireASIODriver(m_driverIndex, &m_driver)))
        m_driver = nullptr;
    // From a successful claim onwards, failures must leave through fail() so that the claim is
    // given back.
    if (!m_driver || !ClaimASIODriver(m_driverIndex))
        return E_FAIL;
    auto fail = [this](HRESULT hr) {
        UnclaimASIODriver(m_driverIndex);
        FreeStream();
        return hr;
    };
    ASIOStreamSetup setup;
    if (FAILED(PrepareASIOStream(m_driver, m_rate, &setup)))
        return fail(E_INVALIDARG);
    m_bufferSize = setup.bufferSize;
    m_outputReady = setup.outputReady;
    m_callbacks = {&OnBufferSwitch, &OnSampleRateDidChange, &OnAsioMessage, &OnBufferSwitchTimeInfo};
    const int channels = std::max<int>(m_channels, 0);
    if (setup.inputs < channels)
        return fail(E_INVALIDARG);
    if (m_bufferSize <= 0)
        return fail(E_FAIL);
    // Outputs are opened only if the driver has one for every input channel. With 2 channels, 8
    // outputs give 4 stream channels, while 1 output gives 2 and monitoring has nowhere to write.
    m_streamChannels = setup.outputs >= channels ? 2 * channels : channels;

    const CLSID clsid = GetASIODriverClsid(m_driverIndex);
    const std::vector<std::int32_t> inMap = ReadASIOChannelMap(m_registryKey, true, clsid, channels);
    const std::vector<std::int32_t> outMap =
        ReadASIOChannelMap(m_registryKey, false, clsid, m_streamChannels > channels ? channels : 0);
    m_buffers.clear();
    m_formats.clear();
    // Inputs go in before outputs: BufferSwitch takes indexes below the channel count as inputs
    // and the rest as outputs.
    if (!AddASIOBuffers(m_driver, true, inMap, &m_buffers, &m_formats) ||
        !AddASIOBuffers(m_driver, false, outMap, &m_buffers, &m_formats))
        return fail(E_FAIL);
    m_openChannels = channels;
    const auto frames = static_cast<std::size_t>(m_bufferSize);
    // Sized before the stream starts, since BufferSwitch writes through these without resizing
    // them; 2 channels of 512 frames need 1024 floats.
    m_inputBlock.assign(static_cast<std::size_t>(channels) * frames, 0.0f);
    m_scratch.assign(frames, 0.0f);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.Clear();
    }
    // CloseDevice leaves the event signalled, which would otherwise wake the first read after
    // reopening.
    ResetEvent(m_dataEvent);
    // Set before the start because the driver may call back at once, and a callback that finds
    // null is dropped. Whatever BufferSwitch uses must be ready by here.
    g_openGrabber = this;
    if (!StartASIOStream(m_driver, m_buffers, m_bufferSize, &m_callbacks)) {
        g_openGrabber = nullptr;
        return fail(E_FAIL);
    }
    *pnHandle = 1;
    return S_OK;
}

void CASIOGrabber::FreeStream()
{
    m_buffers.clear();
    m_formats.clear();
    m_inputBlock.clear();
    m_scratch.clear();
    m_openChannels = 0;
    m_streamChannels = 0;
}

STDMETHODIMP CASIOGrabber::ReadAudio(ULONGLONG, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    if (g_openGrabber.load() != this)
        return E_FAIL;
    const auto requested = static_cast<std::int32_t>(data.Count());
    // Loaded before the queue is examined, so a block queued later leaves m_switches different
    // from this value.
    std::uint64_t seen = m_switches.load();
    DWORD stalled = 0;
    // A driver that stopped calling back would hold the reader for ever.
    return ReadWhenQueued(m_lock, m_queue, data.Data(), requested, [&] {
        // The second test ends the read when CloseDevice wakes it.
        return WaitForASIOSwitch(m_dataEvent, m_switches, seen, stalled) && g_openGrabber.load() == this;
    });
}

STDMETHODIMP CASIOGrabber::Seek(ULONGLONG, LONGLONG) { return E_NOTIMPL; }

STDMETHODIMP CASIOGrabber::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_rate;
    *pnChannels = m_channels;
    return S_OK;
}

STDMETHODIMP CASIOGrabber::GetSampleCount(LONGLONG*) { return E_NOTIMPL; }

STDMETHODIMP CASIOGrabber::CloseDevice(ULONGLONG)
{
    if (g_openGrabber.load() != this)
        return E_FAIL;
    // The driver must stop calling back before its buffers are disposed of and FreeStream empties
    // the vectors that BufferSwitch indexes.
    m_driver->stop();
    m_driver->disposeBuffers();
    UnclaimASIODriver(m_driverIndex);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.Clear();
    }
    FreeStream();
    // Cleared before the event is set, so a reader woken by it sees that the device is closed.
    g_openGrabber = nullptr;
    SetEvent(m_dataEvent);
    return S_OK;
}

void CASIOGrabber::BufferSwitch(int index)
{
    const auto frames = static_cast<std::size_t>(m_bufferSize);
    const auto channels = static_cast<std::size_t>(m_openChannels);
    const bool monitoring = m_monitoring.load();
    for (std::size_t i = 0; i < static_cast<std::size_t>(m_streamChannels); ++i) {
        if (i < channels) {
            ASIOInputToBlock(m_formats[i], m_buffers[i].buffers[index], m_scratch.data(), m_inputBlock.data(), i,
                             channels, frames);
            continue;
        }
        // The monitoring copy is byte for byte: no more than the input's half holds, and the
        // rest of a wider output is silence.
        const std::size_t j = i - channels;
        // For 512 frames, a 32-bit output fed by a 16-bit input has 2048 bytes to fill: 1024 are
        // copied and 1024 zeroed.
        const std::size_t outBytes = static_cast<std::size_t>(m_formats[i].bits / 8) * frames;
        const std::size_t inBytes = static_cast<std::size_t>(m_formats[j].bits / 8) * frames;
        auto* out = static_cast<std::uint8_t*>(m_buffers[i].buffers[index]);
        std::size_t copied = 0;
        if (monitoring) {
            copied = std::min(outBytes, inBytes);
            std::memcpy(out, m_buffers[j].buffers[index], copied);
        }
        std::memset(out + copied, 0, outBytes - copied);
    }
    {
        // Conversion is already done, so the reader is locked out only while the block is queued.
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.Write(m_inputBlock.data(), static_cast<std::int32_t>(m_inputBlock.size()));
    }
    // Counted after the block is queued and before the event is set, so a woken reader finds both
    // the data and the new count.
    m_switches.fetch_add(1);
    if (m_outputReady)
        m_driver->outputReady();
    SetEvent(m_dataEvent);
}

void CASIOGrabber::OnBufferSwitch(std::int32_t index, ASIOBool)
{
    // The mask keeps the index at 0 or 1, the two halves of an ASIO double buffer.
    if (CASIOGrabber* device = g_openGrabber.load())
        device->BufferSwitch(index & 1);
}

ASIOTime* CASIOGrabber::OnBufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool direct)
{
    OnBufferSwitch(index, direct);
    return params;
}

void CASIOGrabber::OnSampleRateDidChange(ASIOSampleRate) {}

// Zero tells the driver that a message is not supported, whichever it asks about.
std::int32_t CASIOGrabber::OnAsioMessage(std::int32_t, std::int32_t, void*, double*) { return 0; }

} // namespace engine
