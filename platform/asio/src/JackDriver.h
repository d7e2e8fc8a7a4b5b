// CJackASIO: an ASIO driver over a JACK client. The driver's rate and period are the JACK
// server's; bufferSwitch runs inside JACK's process callback, so each direction adds exactly
// one period: the inputs of a cycle are converted into half b, the host fills half b of the
// outputs in bufferSwitch(b), and those go out in the same cycle.
//
// Thread: the driver calls come from the host's threads and are serialised by the driver's
// lock; the process callback runs on JACK's real-time thread and takes no lock; shutdown,
// period change and xrun notifications arrive on JACK's other threads and only set flags
// (and ask the host for a reset).
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "asio/jackasio.h"
#include "com/atl/object.h"

class CJackASIO : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public IASIO,
                  public IJackASIODiagnostics,
                  public CComCoClass<CJackASIO, &CLSID_JackASIO> {
public:
    CJackASIO() = default;
    ~CJackASIO();
    DECLARE_NOT_AGGREGATABLE(CJackASIO)
    static bool GetClassRegistration(::com::atl::ClassRegistration& r)
    {
        r.progId = u"Harmolith.JackASIO.1";
        r.versionIndependentProgId = u"Harmolith.JackASIO";
        r.description = u"JACK ASIO Driver";
        r.threadingModel = u"Both";
        return true;
    }
    BEGIN_COM_MAP(CJackASIO)
    COM_INTERFACE_ENTRY_IID(CLSID_JackASIO, IASIO)
    COM_INTERFACE_ENTRY(IJackASIODiagnostics)
    END_COM_MAP()

    // IASIO
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    std::int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) override;
    ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) override;
    ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) override;
    ASIOError setClockSource(std::int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(std::int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // IJackASIODiagnostics
    STDMETHODIMP GetSystemHandle(void** handle) override;
    STDMETHODIMP GetXrunCount(LONG* count) override;
    STDMETHODIMP GetClientName(char* name, LONG size) override;
    STDMETHODIMP GetCallbackTimes(LONGLONG* times, LONG capacity, LONG* count) override;

    // Bytes one sample of a presented type takes in a half buffer.
    static int SampleBytes(ASIOSampleType type);
    // Float port samples into a half buffer of the type, and back.
    static void FromFloat(ASIOSampleType type, const float* src, void* dst, std::size_t n);
    static void ToFloat(ASIOSampleType type, const void* src, float* dst, std::size_t n);

private:
    struct Channel {
        bool isInput = false;
        int number = 0;
        std::vector<unsigned char> half[2];
    };

    void ReadSettings();
    bool EnsureClient(); // under m_lock
    void CloseClient(); // under m_lock
    void Fail(const char* message);
    void RequestReset();
    void WaitForCallbackToLeave();
    int Process(jack_nframes_t frames);

    static int ProcessThunk(jack_nframes_t frames, void* self);
    static int BufferSizeThunk(jack_nframes_t frames, void* self);
    static int XrunThunk(void* self);
    static void ShutdownThunk(void* self);

    std::recursive_mutex m_lock;
    // Settings.
    std::string m_clientNameSetting = "Harmolith";
    std::string m_server;
    int m_inputCount = 2;
    int m_outputCount = 2;
    ASIOSampleType m_type = ASIOSTFloat32LSB;
    bool m_autoConnect = true;

    void* m_sysHandle = nullptr;
    std::string m_error;
    jack_client_t* m_client = nullptr;
    std::string m_clientName;
    std::atomic<jack_nframes_t> m_period{0};
    jack_nframes_t m_rate = 0;

    // The stream: ports while buffers exist, the channels the host asked for.
    std::vector<jack_port_t*> m_inPorts, m_outPorts;
    std::vector<Channel> m_channels;
    jack_nframes_t m_bufferFrames = 0;
    ASIOCallbacks m_callbacks{};
    std::atomic<bool> m_buffersReady{false};
    std::atomic<bool> m_running{false};
    // Set by a server shutdown or a period change: no more callbacks until the buffers go.
    std::atomic<bool> m_broken{false};
    std::atomic<bool> m_serverGone{false};
    std::atomic<int> m_inProcess{0};
    int m_half = 0; // process thread only
    std::atomic<std::int64_t> m_position{0};
    std::atomic<LONG> m_xruns{0};

    static constexpr int kTimeRing = 4096;
    std::atomic<std::int64_t> m_times[kTimeRing]{};
    std::atomic<std::uint64_t> m_timeCount{0};
};
