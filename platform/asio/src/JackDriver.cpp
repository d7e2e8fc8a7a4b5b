/*
 * Presents a JACK client as an ASIO driver. Control calls reach EnsureClient, which opens the
 * client on demand; createBuffers then registers ports, publishes the channel buffers and
 * activates the client. From there JACK's thread enters Process each period, which converts
 * captured floats into one half of the host's buffers, calls bufferSwitch and converts the same
 * half back for playback. The host calls createBuffers before start, and disposeBuffers before new
 * buffers. Control state is guarded by the recursive m_lock, which Process does not take: it
 * relies on atomic flags and on m_inProcess, which stop and disposeBuffers wait on.
 */
#include "JackDriver.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "registry/registry.h"
#include "win/strings.h"

namespace {

constexpr int kMaxPorts = 256;

std::u16string ReadString(HKEY key, const char16_t* name)
{
    // The buffer starts zeroed and the query is told it is one unit smaller, so a value stored
    // without its terminator still ends in zero. A string longer than 255 units fails the query
    // and reads as empty.
    char16_t buf[256]{};
    DWORD size = sizeof(buf) - sizeof(char16_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::u16string(buf);
}

// Leaves value untouched on failure, so callers test the result before they look at the number.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value)
{
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return false;
    value = v;
    return true;
}

// Rests on the numbering of the sample types: the big-endian ones are 0 to 11, gaps included.
bool BigEndian(ASIOSampleType type) { return type >= ASIOSTInt16MSB && type <= ASIOSTInt32MSB24; }

// The width of the integer a type carries; the LSB- and MSB-justified 32-bit types carry full
// 32-bit values in this driver, as its host writes them.
int IntegerBits(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB: return 16;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB: return 24;
    case ASIOSTInt32LSB:
    case ASIOSTInt32MSB:
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24: return 32;
    // Zero means "not an integer". The converters then test for the float types and treat a number
    // without a name, such as 5, as silence.
    default: return 0;
    }
}

// Counts CPU time of the calling thread, so time spent blocked is left out. Both readings of a
// difference must come from the same thread.
std::int64_t ThreadCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Cuts a long text short and still terminates it: a size of 32 leaves 31 bytes of text.
void CopyName(char* dst, std::size_t size, const std::string& src) { std::snprintf(dst, size, "%s", src.c_str()); }

} // namespace

CJackASIO::~CJackASIO()
{
    // The lock must be recursive because disposeBuffers takes it again. Buffers go first, since
    // unregistering their ports needs the open client.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    disposeBuffers();
    CloseClient();
}

int CJackASIO::SampleBytes(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB: return 2;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB: return 3;
    case ASIOSTFloat64LSB:
    case ASIOSTFloat64MSB: return 8;
    // Covers Float32, the 32-bit containers whatever their justification, and numbers without a
    // name.
    default: return 4;
    }
}

void CJackASIO::FromFloat(ASIOSampleType type, const float* src, void* dst, std::size_t n)
{
    auto* out = static_cast<unsigned char*>(dst);
    const int bytes = SampleBytes(type);
    const bool big = BigEndian(type);
    const int bits = IntegerBits(type);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t u = 0;
        if (bits != 0) {
            // Full scale is 2^(bits-1). For 16 bits, 0.5 becomes 16384, -1.0 becomes -32768, and
            // 1.0 would be 32768, so it is clamped to 32767. The sum is done in double because a
            // float cannot hold 2147483647, the upper limit for 32 bits.
            const double scale = std::ldexp(1.0, bits - 1);
            const double v = std::clamp(std::nearbyint(static_cast<double>(src[i]) * scale), -scale, scale - 1.0);
            u = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        } else if (type == ASIOSTFloat32LSB || type == ASIOSTFloat32MSB) {
            std::uint32_t w;
            // Float samples keep their bits and are not clamped, so values beyond 1.0 reach the
            // host as they are.
            std::memcpy(&w, &src[i], 4);
            u = w;
        } else if (type == ASIOSTFloat64LSB || type == ASIOSTFloat64MSB) {
            const double d = src[i];
            std::memcpy(&u, &d, 8);
        } // any other type: zeros
        unsigned char* p = out + i * static_cast<std::size_t>(bytes);
        // b counts from the least significant byte, whatever the machine's own byte order. The
        // 16-bit value 0x4000 is stored as 00 40 in little-endian order and 40 00 in big-endian
        // order.
        for (int b = 0; b < bytes; ++b) {
            const auto byte = static_cast<unsigned char>((u >> (8 * b)) & 0xFF);
            p[big ? bytes - 1 - b : b] = byte;
        }
    }
}

void CJackASIO::ToFloat(ASIOSampleType type, const void* src, float* dst, std::size_t n)
{
    const auto* in = static_cast<const unsigned char*>(src);
    const int bytes = SampleBytes(type);
    const bool big = BigEndian(type);
    const int bits = IntegerBits(type);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* p = in + i * static_cast<std::size_t>(bytes);
        std::uint64_t u = 0;
        // Mirrors the byte loop of FromFloat: the least significant byte lands in the low bits of
        // u for both byte orders.
        for (int b = 0; b < bytes; ++b)
            u |= static_cast<std::uint64_t>(p[big ? bytes - 1 - b : b]) << (8 * b);
        if (bits != 0) {
            // Sign-extend from the container's width.
            const int shift = 64 - 8 * bytes;
            // Moves the sample's top bit to bit 63 and shifts back arithmetically. For 24 bits the
            // shift is 40, so 0x800000 becomes -8388608, which the division by 8388608 turns into
            // -1.0. This works because each integer type here fills its container.
            const auto v = static_cast<std::int64_t>(u << shift) >> shift;
            dst[i] = static_cast<float>(static_cast<double>(v) / std::ldexp(1.0, bits - 1));
        } else if (type == ASIOSTFloat32LSB || type == ASIOSTFloat32MSB) {
            const auto w = static_cast<std::uint32_t>(u);
            std::memcpy(&dst[i], &w, 4);
        } else if (type == ASIOSTFloat64LSB || type == ASIOSTFloat64MSB) {
            double d;
            std::memcpy(&d, &u, 8);
            dst[i] = static_cast<float>(d);
        } else {
            dst[i] = 0.0f;
        }
    }
}

void CJackASIO::ReadSettings()
{
    // Defaults come first, so a missing key or a rejected value leaves a usable setting, and
    // nothing survives from an earlier read.
    m_clientNameSetting = "Harmolith";
    m_server.clear();
    m_inputCount = 2;
    m_outputCount = 2;
    m_type = ASIOSTFloat32LSB;
    m_autoConnect = true;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kJackASIOSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const std::string name = win::Utf16ToUtf8(ReadString(key, u"ClientName"));
    // JACK limits client names; a name it cannot take keeps the default.
    if (!name.empty() && name.size() < static_cast<std::size_t>(jack_client_name_size()))
        m_clientNameSetting = name;
    m_server = win::Utf16ToUtf8(ReadString(key, u"Server"));
    DWORD v = 0;
    // The value is unsigned, so the upper bound is the whole range check; zero ports in a
    // direction is accepted.
    if (ReadDword(key, u"Inputs", v) && v <= kMaxPorts)
        m_inputCount = static_cast<int>(v);
    if (ReadDword(key, u"Outputs", v) && v <= kMaxPorts)
        m_outputCount = static_cast<int>(v);
    if (ReadDword(key, u"SampleType", v) && v <= ASIOSTInt32LSB24)
        m_type = static_cast<ASIOSampleType>(v);
    if (ReadDword(key, u"AutoConnect", v) && v <= 1)
        m_autoConnect = v == 1;
    RegCloseKey(key);
}

void CJackASIO::Fail(const char* message) { m_error = message; }

bool CJackASIO::EnsureClient()
{
    // disposeBuffers closes a dead client itself, but returns early when there are no buffers or
    // ports. The explicit CloseClient covers that case and does nothing if the client is already
    // closed.
    if (m_client && m_serverGone.load()) {
        // The server went away under this client: only closing it is left.
        disposeBuffers();
        CloseClient();
    }
    if (m_client)
        return true;
    // Settings are read just before opening and then stay fixed while the client lives, so the
    // port counts and sample type cannot shift under existing buffers.
    ReadSettings();
    jack_status_t status{};
    // JackServerName tells jack_client_open to read one more argument, so it must be set exactly
    // when the server name is passed. JackNoStartServer makes the open fail instead of launching a
    // server.
    const int options = JackNoStartServer | (m_server.empty() ? 0 : JackServerName);
    m_client = m_server.empty()
                   ? jack_client_open(m_clientNameSetting.c_str(), static_cast<jack_options_t>(options), &status)
                   : jack_client_open(m_clientNameSetting.c_str(), static_cast<jack_options_t>(options), &status,
                                      m_server.c_str());
    if (!m_client) {
        Fail((status & JackServerFailed) ? "No JACK server is running." : "The JACK client could not be opened.");
        return false;
    }
    // Both flags are cleared before the shutdown callback is installed; clearing them later could
    // wipe out a shutdown already reported.
    m_serverGone = false;
    m_broken = false;
    m_clientName = jack_get_client_name(m_client);
    m_rate = jack_get_sample_rate(m_client);
    m_period = jack_get_buffer_size(m_client);
    // JACK wants its callbacks installed before the client is activated, which createBuffers does.
    // They hold a bare pointer to this object, so the client has to be closed before the object
    // goes away.
    jack_set_process_callback(m_client, &ProcessThunk, this);
    jack_set_buffer_size_callback(m_client, &BufferSizeThunk, this);
    jack_set_xrun_callback(m_client, &XrunThunk, this);
    jack_on_shutdown(m_client, &ShutdownThunk, this);
    m_xruns = 0;
    m_error.clear();
    return true;
}

void CJackASIO::CloseClient()
{
    if (!m_client)
        return;
    jack_client_close(m_client);
    m_client = nullptr;
    m_clientName.clear();
}

ASIOBool CJackASIO::init(void* sysHandle)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Kept even if no client can be opened, so GetSystemHandle still reports it.
    m_sysHandle = sysHandle;
    return EnsureClient() ? ASIOTrue : ASIOFalse;
}

void CJackASIO::getDriverName(char* name)
{
    if (name)
        CopyName(name, 32, "JACK");
}

std::int32_t CJackASIO::getDriverVersion() { return 1; }

void CJackASIO::getErrorMessage(char* string)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (string)
        CopyName(string, 124, m_error);
}

ASIOError CJackASIO::start()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Once m_broken is set, start keeps failing until the host disposes its buffers and creates
    // new ones.
    if (!m_buffersReady || m_broken)
        return ASE_InvalidMode;
    // JACK is already calling Process since createBuffers; start only opens the gate. The position
    // is zeroed before m_running is raised, or a period counted in between would be lost.
    m_position = 0;
    m_running = true;
    return ASE_OK;
}

// Callers lower m_running first, so a callback entering later does not touch the host's buffers.
// The wait gives up after 2000 sleeps of 1 ms, about two seconds.
void CJackASIO::WaitForCallbackToLeave()
{
    // A callback that has begun finishes its cycle; a server that hangs mid-cycle is not
    // waited for without end.
    for (int waited = 0; m_inProcess.load() != 0 && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ASIOError CJackASIO::stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Ports and buffers stay, and Process plays silence until start is called again. The position
    // keeps its last value until then.
    m_running = false;
    WaitForCallbackToLeave();
    return ASE_OK;
}

ASIOError CJackASIO::getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!numInputChannels || !numOutputChannels)
        return ASE_InvalidParameter;
    // Without a client the registry is read afresh, so a changed setting shows at once; with one,
    // the counts it was opened with hold.
    if (!m_client)
        ReadSettings();
    *numInputChannels = m_inputCount;
    *numOutputChannels = m_outputCount;
    return ASE_OK;
}

ASIOError CJackASIO::getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!inputLatency || !outputLatency)
        return ASE_InvalidParameter;
    if (!EnsureClient())
        return ASE_NotPresent;
    // ASIO has one figure per direction, so the largest over the ports is taken. Before
    // createBuffers there are no ports and the answer is the bare period. With a period of 256 and
    // ports reporting 0 and 512, it is 768.
    auto worst = [](const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) {
        jack_nframes_t most = 0;
        for (jack_port_t* p : ports) {
            jack_latency_range_t r{};
            jack_port_get_latency_range(p, mode, &r);
            most = std::max(most, r.max);
        }
        return most;
    };
    // One period of buffering each way, plus what JACK reports beyond the ports.
    const auto period = static_cast<std::int32_t>(m_period.load());
    *inputLatency = period + static_cast<std::int32_t>(worst(m_inPorts, JackCaptureLatency));
    *outputLatency = period + static_cast<std::int32_t>(worst(m_outPorts, JackPlaybackLatency));
    return ASE_OK;
}

ASIOError CJackASIO::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                   std::int32_t* granularity)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!minSize || !maxSize || !preferredSize || !granularity)
        return ASE_InvalidParameter;
    if (!EnsureClient())
        return ASE_NotPresent;
    // JACK's period is the sole size on offer, and createBuffers refuses any other.
    const auto period = static_cast<std::int32_t>(m_period.load());
    *minSize = *maxSize = *preferredSize = period;
    *granularity = 0;
    return ASE_OK;
}

ASIOError CJackASIO::canSampleRate(ASIOSampleRate sampleRate)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!EnsureClient())
        return ASE_NotPresent;
    // JACK's rate is the server's; no client can switch it.
    return sampleRate == static_cast<double>(m_rate) ? ASE_OK : ASE_NoClock;
}

ASIOError CJackASIO::getSampleRate(ASIOSampleRate* sampleRate)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!sampleRate)
        return ASE_InvalidParameter;
    if (!EnsureClient())
        return ASE_NotPresent;
    *sampleRate = static_cast<double>(m_rate);
    return ASE_OK;
}

// Changes nothing: it succeeds for the rate the server already runs at and fails for any other.
ASIOError CJackASIO::setSampleRate(ASIOSampleRate sampleRate) { return canSampleRate(sampleRate); }

ASIOError CJackASIO::getClockSources(ASIOClockSource* clocks, std::int32_t* numSources)
{
    // On entry numSources is the room in clocks, on return the number filled in. The single source
    // has index 0, the reference setClockSource accepts.
    if (!clocks || !numSources || *numSources < 1)
        return ASE_InvalidParameter;
    *clocks = ASIOClockSource{0, -1, -1, ASIOTrue, {}};
    CopyName(clocks->name, sizeof clocks->name, "JACK");
    *numSources = 1;
    return ASE_OK;
}

ASIOError CJackASIO::setClockSource(std::int32_t reference) { return reference == 0 ? ASE_OK : ASE_InvalidMode; }

ASIOError CJackASIO::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    if (!sPos || !tStamp)
        return ASE_InvalidParameter;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Does not go through EnsureClient: a position query must not reopen a client, nor call JACK
    // on a dead one.
    if (!m_client || m_serverGone)
        return ASE_NotPresent;
    *sPos = ASIOFromInt64(m_position.load());
    // JACK counts microseconds and ASIO nanoseconds, so 2000 becomes 2000000.
    const jack_time_t micros = jack_frames_to_time(m_client, jack_frame_time(m_client));
    *tStamp = ASIOFromInt64(static_cast<std::int64_t>(micros) * 1000);
    return ASE_OK;
}

ASIOError CJackASIO::getChannelInfo(ASIOChannelInfo* info)
{
    if (!info)
        return ASE_InvalidParameter;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_client)
        ReadSettings();
    const int count = info->isInput ? m_inputCount : m_outputCount;
    if (info->channel < 0 || info->channel >= count)
        return ASE_InvalidParameter;
    // A channel is active once createBuffers has been given it, even while the driver is stopped.
    info->isActive = ASIOFalse;
    for (const Channel& c : m_channels)
        if (c.isInput == (info->isInput != ASIOFalse) && c.number == info->channel)
            info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = m_type;
    // Numbered from one, like the port names in createBuffers: input channel 0 is "in_1".
    std::snprintf(info->name, sizeof info->name, "%s_%d", info->isInput ? "in" : "out", info->channel + 1);
    return ASE_OK;
}

ASIOError CJackASIO::createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                                   ASIOCallbacks* callbacks)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!bufferInfos || numChannels < 0 || !callbacks || !callbacks->bufferSwitch)
        return ASE_InvalidParameter;
    if (m_buffersReady)
        return ASE_InvalidMode;
    if (!EnsureClient())
        return ASE_NotPresent;
    if (bufferSize != static_cast<std::int32_t>(m_period.load()))
        return ASE_InvalidMode;
    // Built aside, so a rejected request leaves the driver's own channels and ports untouched.
    std::vector<Channel> channels(static_cast<std::size_t>(numChannels));
    // Bytes for one period of one channel: 256 frames of a 24-bit type take 768.
    const std::size_t halfBytes = static_cast<std::size_t>(bufferSize) * static_cast<std::size_t>(SampleBytes(m_type));
    for (std::int32_t i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& b = bufferInfos[i];
        const int count = b.isInput ? m_inputCount : m_outputCount;
        if (b.channelNum < 0 || b.channelNum >= count) {
            Fail("A channel the driver does not have was asked for.");
            return ASE_InvalidParameter;
        }
        // Any nonzero isInput counts as true, so both sides are normalised before comparing. Two
        // entries for one output would overwrite each other at the same port.
        for (std::int32_t j = 0; j < i; ++j)
            if ((bufferInfos[j].isInput != ASIOFalse) == (b.isInput != ASIOFalse) &&
                bufferInfos[j].channelNum == b.channelNum) {
                Fail("A channel was asked for twice.");
                return ASE_InvalidParameter;
            }
        channels[static_cast<std::size_t>(i)].isInput = b.isInput != ASIOFalse;
        channels[static_cast<std::size_t>(i)].number = b.channelNum;
        for (auto& h : channels[static_cast<std::size_t>(i)].half)
            h.assign(halfBytes, 0);
    }
    // Ports are made for every configured channel, not just those asked for, so a channel number
    // is also its index in the port list. A failed registration is stored as null to keep that
    // alignment and is caught below.
    for (int i = 0; i < m_inputCount; ++i) {
        const std::string name = "in_" + std::to_string(i + 1);
        m_inPorts.push_back(jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    for (int i = 0; i < m_outputCount; ++i) {
        const std::string name = "out_" + std::to_string(i + 1);
        m_outPorts.push_back(jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    const bool ported = std::none_of(m_inPorts.begin(), m_inPorts.end(), [](auto* p) { return !p; }) &&
                        std::none_of(m_outPorts.begin(), m_outPorts.end(), [](auto* p) { return !p; });
    // All that Process reads must be in place before jack_activate, since JACK may call it at
    // once. m_running is still false, so the first periods are silent.
    m_channels = std::move(channels);
    m_callbacks = *callbacks;
    m_bufferFrames = static_cast<jack_nframes_t>(bufferSize);
    m_half = 0;
    m_broken = false;
    m_buffersReady = true;
    // A missing port stops the activation, because Process would pass it to JACK. m_buffersReady
    // is already true, so disposeBuffers undoes the partial setup.
    if (!ported || jack_activate(m_client) != 0) {
        Fail(ported ? "The JACK client could not be activated." : "The JACK ports could not be registered.");
        disposeBuffers();
        return ASE_HWMalfunction;
    }
    // The host gets its pointers only on success. They stay valid until disposeBuffers, as neither
    // m_channels nor its halves are resized meanwhile.
    for (std::size_t i = 0; i < m_channels.size(); ++i) {
        bufferInfos[i].buffers[0] = m_channels[i].half[0].data();
        bufferInfos[i].buffers[1] = m_channels[i].half[1].data();
    }
    if (m_autoConnect) {
        // Runs after activation because JACK refuses connections for an inactive client. Ports are
        // paired by position until the shorter list ends: two outputs and eight playback ports
        // give two connections. A failed connection does not fail createBuffers.
        auto connect = [this](const std::vector<jack_port_t*>& ours, unsigned long flags, bool outgoing) {
            const char** physical = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
            for (std::size_t i = 0; physical && physical[i] && i < ours.size(); ++i) {
                const char* mine = jack_port_name(ours[i]);
                outgoing ? jack_connect(m_client, mine, physical[i]) : jack_connect(m_client, physical[i], mine);
            }
            if (physical)
                jack_free(physical);
        };
        // The hardware's playback ports are inputs from JACK's side, hence JackPortIsInput for our
        // outputs.
        connect(m_outPorts, JackPortIsPhysical | JackPortIsInput, true);
        connect(m_inPorts, JackPortIsPhysical | JackPortIsOutput, false);
    }
    return ASE_OK;
}

ASIOError CJackASIO::disposeBuffers()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_buffersReady && m_inPorts.empty() && m_outPorts.empty())
        return ASE_InvalidMode;
    // The order matters: lower the flags, wait for a running callback, take the client out of
    // JACK's cycle, and only then free the channels and ports that Process uses. The host's buffer
    // pointers die here.
    m_running = false;
    m_buffersReady = false;
    WaitForCallbackToLeave();
    if (m_client && !m_serverGone) {
        jack_deactivate(m_client);
        for (jack_port_t* p : m_inPorts)
            if (p)
                jack_port_unregister(m_client, p);
        for (jack_port_t* p : m_outPorts)
            if (p)
                jack_port_unregister(m_client, p);
    }
    m_inPorts.clear();
    m_outPorts.clear();
    m_channels.clear();
    m_callbacks = {};
    // On a dead client the port calls above are skipped and closing is what remains; the next
    // EnsureClient opens a new one.
    if (m_serverGone)
        CloseClient();
    return ASE_OK;
}

ASIOError CJackASIO::controlPanel() { return ASE_NotPresent; }

ASIOError CJackASIO::future(std::int32_t, void*) { return ASE_NotPresent; }

// Nothing needs signalling: Process reads the output half as soon as bufferSwitch returns.
ASIOError CJackASIO::outputReady() { return ASE_OK; }

STDMETHODIMP CJackASIO::GetSystemHandle(void** handle)
{
    if (!handle)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *handle = m_sysHandle;
    return S_OK;
}

STDMETHODIMP CJackASIO::GetXrunCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = m_xruns.load();
    return S_OK;
}

STDMETHODIMP CJackASIO::GetClientName(char* name, LONG size)
{
    if (!name || size <= 0)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CopyName(name, static_cast<std::size_t>(size), m_clientName);
    return S_OK;
}

STDMETHODIMP CJackASIO::GetCallbackTimes(LONGLONG* times, LONG capacity, LONG* count)
{
    if (!times || !count || capacity < 0)
        return E_POINTER;
    const std::uint64_t total = m_timeCount.load();
    // Gives the newest entries, oldest first. With 10 periods recorded and room for 4, it returns
    // those numbered 6 to 9, counting from zero.
    const std::uint64_t n = std::min<std::uint64_t>({total, static_cast<std::uint64_t>(capacity), kTimeRing});
    for (std::uint64_t i = 0; i < n; ++i)
        times[i] = m_times[(total - n + i) % kTimeRing].load(std::memory_order_relaxed);
    *count = static_cast<LONG>(n);
    return S_OK;
}

void CJackASIO::RequestReset()
{
    auto message = m_callbacks.asioMessage;
    // asioMessage may be null, since createBuffers insists on bufferSwitch alone.
    if (message && m_buffersReady)
        message(kAsioResetRequest, 0, nullptr, nullptr);
}

int CJackASIO::Process(jack_nframes_t frames)
{
    const std::int64_t began = ThreadCpuNanos();
    // Raised before the flags are read: either this callback sees a flag already lowered, or the
    // thread that lowered it sees the count and waits.
    m_inProcess.fetch_add(1);
    // The halves were sized for m_bufferFrames, so a period of another length must not be
    // converted into them.
    const bool live = m_running.load() && m_buffersReady.load() && !m_broken.load() && frames == m_bufferFrames;
    if (live) {
        const int b = m_half;
        for (std::size_t i = 0; i < m_channels.size(); ++i) {
            Channel& c = m_channels[i];
            if (c.isInput)
                FromFloat(m_type, static_cast<const float*>(jack_port_get_buffer(m_inPorts[c.number], frames)),
                          c.half[b].data(), frames);
        }
        // The host reads input and writes output in the same half b, so its output is played in
        // this very period.
        m_callbacks.bufferSwitch(b, ASIOTrue);
        // Clears all outputs first, because ports whose channel the host did not ask for have no
        // other writer.
        for (auto* p : m_outPorts)
            std::memset(jack_port_get_buffer(p, frames), 0, frames * sizeof(float));
        for (std::size_t i = 0; i < m_channels.size(); ++i) {
            Channel& c = m_channels[i];
            if (!c.isInput)
                ToFloat(m_type, c.half[b].data(),
                        static_cast<float*>(jack_port_get_buffer(m_outPorts[c.number], frames)), frames);
        }
        m_half = b ^ 1;
        // Advanced after the switch: with 256 frames, the first bufferSwitch after start sees
        // position 0 and the second 256.
        m_position.fetch_add(frames);
    } else if (m_buffersReady.load()) {
        for (auto* p : m_outPorts)
            std::memset(jack_port_get_buffer(p, frames), 0, frames * sizeof(float));
    }
    // Lowered after the last use of the channels and ports, which may be freed from here on.
    m_inProcess.fetch_sub(1);
    if (live) {
        // Process is the sole writer, so a relaxed read of the count is enough. The release store
        // publishes the count after its entry.
        const std::uint64_t k = m_timeCount.load(std::memory_order_relaxed);
        m_times[k % kTimeRing].store(ThreadCpuNanos() - began, std::memory_order_relaxed);
        m_timeCount.store(k + 1, std::memory_order_release);
    }
    return 0;
}

// libjack ends its client threads by asynchronous cancellation (the process thread when
// a client deactivates, the notification thread when it closes), and a cancellation that
// unwinds through a noexcept frame of the host's code ends the whole process. Every callback
// holds cancellation off while our code runs; one requested meanwhile takes effect as the
// callback returns, in the thunk's own frame, which has nothing to unwind. The thunks
// therefore restore the state by hand, never from a destructor.
int CJackASIO::ProcessThunk(jack_nframes_t frames, void* self)
{
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    const int r = static_cast<CJackASIO*>(self)->Process(frames);
    pthread_setcancelstate(state, nullptr);
    return r;
}

int CJackASIO::BufferSizeThunk(jack_nframes_t frames, void* self)
{
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    auto* d = static_cast<CJackASIO*>(self);
    // The new period is stored even without buffers, so getBufferSize reports it. With buffers,
    // going from 256 to 512 marks them broken, and the exchange on m_broken keeps a further change
    // from sending a second request.
    const jack_nframes_t before = d->m_period.exchange(frames);
    // The host's buffers were made for the old period: it must reopen.
    if (frames != before && d->m_buffersReady.load() && !d->m_broken.exchange(true))
        d->RequestReset();
    pthread_setcancelstate(state, nullptr);
    return 0;
}

int CJackASIO::XrunThunk(void* self)
{
    static_cast<CJackASIO*>(self)->m_xruns.fetch_add(1);
    return 0;
}

void CJackASIO::ShutdownThunk(void* self)
{
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    auto* d = static_cast<CJackASIO*>(self);
    // Set before the host is told, so calls it makes in response see the server as gone. Closing
    // is left to disposeBuffers or EnsureClient, outside JACK's callback.
    d->m_serverGone = true;
    if (!d->m_broken.exchange(true))
        d->RequestReset();
    pthread_setcancelstate(state, nullptr);
}
