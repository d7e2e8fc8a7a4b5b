// The JACK driver on a JACK server of the test's own: what it presents (rate, period,
// channels, names, every sample type), when its ports exist, that bufferSwitch runs inside the
// process cycle, and the reset request when the server goes away or changes its period.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "JackDriver.h"
#include "testsupport/AsioTestSupport.h"
#include "testsupport/JackServer.h"

using asiotest::JackPorts;
using asiotest::SetJackSetting;
using mmetest::JackServer;

namespace {

std::atomic<int> g_switches{0};
std::atomic<int> g_lastIndex{-1};
std::atomic<int> g_indexErrors{0};
std::atomic<int> g_resets{0};
// Armed, the next buffer switch stays in the host for that long; held and released say
// whether it ran to its end.
std::atomic<int> g_holdMs{0};
std::atomic<bool> g_held{false}, g_released{false};

// A host's code that must not be unwound (noexcept) and waits in a cancellation point.
void Hold(int ms) noexcept
{
    g_held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_released = true;
}

void Switch(std::int32_t index, ASIOBool)
{
    if (const int ms = g_holdMs.exchange(0))
        Hold(ms);
    const int last = g_lastIndex.exchange(index);
    if (last >= 0 && last == index)
        ++g_indexErrors;
    ++g_switches;
}
void RateChanged(ASIOSampleRate) {}
std::int32_t Message(std::int32_t selector, std::int32_t, void*, double*)
{
    if (selector == kAsioResetRequest)
        ++g_resets;
    return 1;
}
ASIOTime* SwitchTimeInfo(ASIOTime* t, std::int32_t index, ASIOBool direct)
{
    Switch(index, direct);
    return t;
}
ASIOCallbacks g_callbacks{&Switch, &RateChanged, &Message, &SwitchTimeInfo};

CComPtr<IASIO> NewDriver()
{
    CComPtr<IASIO> d;
    EXPECT_EQ(com::atl::CreateInstance<CJackASIO>(nullptr, CLSID_JackASIO, reinterpret_cast<void**>(&d)), S_OK);
    return d;
}

template <class Pred> bool WaitFor(Pred pred, int seconds = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Reset {
    Reset()
    {
        g_switches = 0;
        g_lastIndex = -1;
        g_indexErrors = 0;
        g_resets = 0;
        SetJackSetting(u"AutoConnect", 0u);
    }
};

} // namespace

// Every type the driver presents carries the values its width can hold exactly, in its byte
// order; types it has no samples for are silence.
TEST(JackDriverFormats, EveryTypeRoundTripsItsGrid)
{
    struct Case {
        ASIOSampleType type;
        int bytes;
        double step; // a value of the type's grid
    } cases[] = {
        {ASIOSTInt16LSB, 2, 1.0 / 32768},
        {ASIOSTInt16MSB, 2, 1.0 / 32768},
        {ASIOSTInt24LSB, 3, 1.0 / 8388608},
        {ASIOSTInt24MSB, 3, 1.0 / 8388608},
        {ASIOSTInt32LSB, 4, 1.0 / 2147483648.},
        {ASIOSTInt32MSB, 4, 1.0 / 2147483648.},
        {ASIOSTFloat32LSB, 4, 1e-9},
        {ASIOSTFloat32MSB, 4, 1e-9},
        {ASIOSTFloat64LSB, 8, 1e-9},
        {ASIOSTFloat64MSB, 8, 1e-9},
        {ASIOSTInt32LSB16, 4, 1.0 / 2147483648.},
        {ASIOSTInt32LSB24, 4, 1.0 / 2147483648.},
        {ASIOSTInt32MSB20, 4, 1.0 / 2147483648.},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CJackASIO::SampleBytes(c.type), c.bytes);
        std::vector<float> in;
        for (int k : {-32768, -3, -1, 0, 1, 5, 32767})
            in.push_back(static_cast<float>(k * c.step));
        in.push_back(-1.0f);
        std::vector<unsigned char> half(in.size() * static_cast<std::size_t>(c.bytes));
        CJackASIO::FromFloat(c.type, in.data(), half.data(), in.size());
        std::vector<float> out(in.size());
        CJackASIO::ToFloat(c.type, half.data(), out.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[i], in[i]) << i;
        // -1.0 is the most negative value of every integer type: its top byte is 0x80.
        const unsigned char* last = half.data() + (in.size() - 1) * static_cast<std::size_t>(c.bytes);
        const bool big = c.type < ASIOSTInt16LSB;
        if (c.type != ASIOSTFloat32LSB && c.type != ASIOSTFloat32MSB && c.type != ASIOSTFloat64LSB &&
            c.type != ASIOSTFloat64MSB) {
            EXPECT_EQ(big ? last[0] : last[c.bytes - 1], 0x80);
        }
    }
    const float one[2] = {0.5f, -0.5f};
    unsigned char half[8];
    std::memset(half, 0xAB, sizeof half);
    CJackASIO::FromFloat(22, one, half, 2);
    float back[2] = {1, 1};
    CJackASIO::ToFloat(22, half, back, 2);
    EXPECT_EQ(back[0], 0.0f);
    EXPECT_EQ(back[1], 0.0f);
}

TEST(JackDriver, WithoutAServerInitFailsAndSaysWhy)
{
    mmetest::ScopedEnv server("JACK_DEFAULT_SERVER", "harmolith_nobody_" + std::to_string(getpid()));
    CComPtr<IASIO> d = NewDriver();
    EXPECT_EQ(d->init(nullptr), ASIOFalse);
    char message[124]{};
    d->getErrorMessage(message);
    EXPECT_STRNE(message, "");
    ASIOSampleRate rate = 0;
    EXPECT_EQ(d->getSampleRate(&rate), ASE_NotPresent);
}

TEST(JackDriver, PresentsTheServersRateAndPeriodAndPortsOnlyWhileBuffersExist)
{
    JackServer server;
    ASSERT_TRUE(server.Up());
    Reset reset;
    SetJackSetting(u"Inputs", 8u);
    SetJackSetting(u"Outputs", 16u);
    SetJackSetting(u"Server", u"");
    CComPtr<IASIO> d = NewDriver();
    int token = 0;
    ASSERT_EQ(d->init(&token), ASIOTrue);
    CComQIPtr<IJackASIODiagnostics> diag(d);
    ASSERT_TRUE(diag);
    void* handle = nullptr;
    diag->GetSystemHandle(&handle);
    EXPECT_EQ(handle, &token);
    char name[64]{};
    diag->GetClientName(name, sizeof name);
    EXPECT_STREQ(name, "Harmolith");

    ASIOSampleRate rate = 0;
    ASSERT_EQ(d->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(d->canSampleRate(48000.0), ASE_OK);
    EXPECT_NE(d->canSampleRate(44100.0), ASE_OK);
    EXPECT_NE(d->setSampleRate(44100.0), ASE_OK);
    std::int32_t mn = 0, mx = 0, pref = 0, gran = -1;
    ASSERT_EQ(d->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
    EXPECT_EQ(mn, 256);
    EXPECT_EQ(mx, 256);
    EXPECT_EQ(pref, 256);
    std::int32_t ins = 0, outs = 0;
    ASSERT_EQ(d->getChannels(&ins, &outs), ASE_OK);
    EXPECT_EQ(ins, 8);
    EXPECT_EQ(outs, 16);
    ASIOChannelInfo info{};
    info.channel = 15;
    info.isInput = ASIOFalse;
    ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
    EXPECT_STREQ(info.name, "out_16");
    EXPECT_EQ(info.type, ASIOSTFloat32LSB);
    info.channel = 16;
    EXPECT_EQ(d->getChannelInfo(&info), ASE_InvalidParameter);
    EXPECT_TRUE(JackPorts("Harmolith:").empty());

    ASIOBufferInfo buffers[3] = {{ASIOFalse, 0, {}}, {ASIOFalse, 15, {}}, {ASIOTrue, 7, {}}};
    // A channel the driver does not have, a channel twice, another period: refused.
    ASIOBufferInfo bad[2] = {{ASIOTrue, 8, {}}, {ASIOFalse, 0, {}}};
    EXPECT_EQ(d->createBuffers(bad, 2, 256, &g_callbacks), ASE_InvalidParameter);
    ASIOBufferInfo twice[2] = {{ASIOFalse, 3, {}}, {ASIOFalse, 3, {}}};
    EXPECT_EQ(d->createBuffers(twice, 2, 256, &g_callbacks), ASE_InvalidParameter);
    EXPECT_NE(d->createBuffers(buffers, 3, 512, &g_callbacks), ASE_OK);
    ASSERT_EQ(d->createBuffers(buffers, 3, 256, &g_callbacks), ASE_OK);
    EXPECT_NE(buffers[0].buffers[0], nullptr);
    EXPECT_NE(buffers[2].buffers[1], nullptr);
    // jack_lsp can miss the server on a loaded machine and list nothing: read until it answers.
    EXPECT_TRUE(WaitFor([] { return JackPorts("Harmolith:").size() == 24u; }))
        << JackPorts("Harmolith:").size() << " ports";
    EXPECT_EQ(g_switches.load(), 0);
    ASSERT_EQ(d->start(), ASE_OK);
    ASSERT_TRUE(WaitFor([] { return g_switches.load() >= 20; }));
    EXPECT_EQ(g_indexErrors.load(), 0);
    ASIOSamples pos{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(d->getSamplePosition(&pos, &stamp), ASE_OK);
    EXPECT_EQ(ASIOToInt64(pos) % 256, 0);
    EXPECT_GE(ASIOToInt64(pos), 20 * 256);
    ASSERT_EQ(d->stop(), ASE_OK);
    const int stopped = g_switches.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_switches.load(), stopped);
    ASSERT_EQ(d->disposeBuffers(), ASE_OK);
    EXPECT_TRUE(JackPorts("Harmolith:").empty());
}

TEST(JackDriver, TakesTheNameJackGivesWhenItsOwnIsTaken)
{
    JackServer server;
    ASSERT_TRUE(server.Up());
    Reset reset;
    CComPtr<IASIO> first = NewDriver(), second = NewDriver();
    ASSERT_EQ(first->init(nullptr), ASIOTrue);
    ASSERT_EQ(second->init(nullptr), ASIOTrue);
    char name[64]{};
    CComQIPtr<IJackASIODiagnostics>(second)->GetClientName(name, sizeof name);
    EXPECT_STRNE(name, "Harmolith");
    ASIOBufferInfo b[1] = {{ASIOFalse, 0, {}}};
    ASSERT_EQ(second->createBuffers(b, 1, 256, &g_callbacks), ASE_OK);
    EXPECT_TRUE(WaitFor([&] { return JackPorts(std::string(name) + ":").size() == 4u; }))
        << JackPorts(std::string(name) + ":").size() << " ports";
    second->disposeBuffers();
}

// Buffers disposed while a buffer switch is still in the host (past the driver's bounded
// wait for it): JACK cancels its process thread on deactivation, and the cancellation waits
// until the host's code has returned instead of unwinding through it and ending the process.
TEST(JackDriver, BuffersDisposedWhileTheHostHoldsABufferSwitchLetItFinish)
{
    JackServer server;
    ASSERT_TRUE(server.Up());
    Reset reset;
    g_held = false;
    g_released = false;
    CComPtr<IASIO> d = NewDriver();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASIOBufferInfo b[2] = {{ASIOFalse, 0, {}}, {ASIOTrue, 0, {}}};
    ASSERT_EQ(d->createBuffers(b, 2, 256, &g_callbacks), ASE_OK);
    ASSERT_EQ(d->start(), ASE_OK);
    ASSERT_TRUE(WaitFor([] { return g_switches.load() >= 5; }));
    g_holdMs = 6000; // the driver waits about 2 s for a callback to leave
    ASSERT_TRUE(WaitFor([] { return g_held.load(); }));
    EXPECT_EQ(d->disposeBuffers(), ASE_OK);
    EXPECT_TRUE(g_released.load());
    EXPECT_TRUE(JackPorts("Harmolith:").empty());
}

// A period change or a server that goes away asks the host for a reset and ends the callbacks;
// after a restart the same driver object streams again.
TEST(JackDriver, PeriodChangeAndShutdownAskForAResetAndARestartStreamsAgain)
{
    Reset reset;
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "server killed" : "period changed");
        JackServer server;
        ASSERT_TRUE(server.Up());
        g_resets = 0;
        g_switches = 0;
        CComPtr<IASIO> d = NewDriver();
        ASSERT_EQ(d->init(nullptr), ASIOTrue);
        ASIOBufferInfo b[2] = {{ASIOFalse, 0, {}}, {ASIOTrue, 0, {}}};
        ASSERT_EQ(d->createBuffers(b, 2, 256, &g_callbacks), ASE_OK);
        ASSERT_EQ(d->start(), ASE_OK);
        ASSERT_TRUE(WaitFor([] { return g_switches.load() >= 5; }));
        if (kill)
            server.Stop();
        else
            ASSERT_EQ(std::system("jack_bufsize 512 > /dev/null 2>&1"), 0);
        ASSERT_TRUE(WaitFor([] { return g_resets.load() == 1; }));
        const int at = g_switches.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(g_switches.load(), at + 1);
        d->stop();
        d->disposeBuffers();
        if (kill) {
            JackServer again;
            ASSERT_TRUE(again.Up());
            g_switches = 0;
            ASSERT_EQ(d->createBuffers(b, 2, 256, &g_callbacks), ASE_OK);
            ASSERT_EQ(d->start(), ASE_OK);
            EXPECT_TRUE(WaitFor([] { return g_switches.load() >= 5; }));
            d->stop();
            d->disposeBuffers();
        } else {
            std::int32_t mn = 0, mx = 0, pref = 0, gran = 0;
            d->getBufferSize(&mn, &mx, &pref, &gran);
            EXPECT_EQ(pref, 512);
        }
        EXPECT_EQ(g_resets.load(), 1);
    }
}

// The build registers the driver where hosts look for it.
TEST(JackDriverRegistration, ListsItselfUnderTheAsioKey)
{
    ASSERT_EQ(asiotest::RegisterServerLibrary(JACKASIO_LIBRARY), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\asio\\JACK", 0, KEY_READ, &key), ERROR_SUCCESS);
    char16_t text[64]{};
    DWORD size = sizeof text - 2, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(text), u"{FBC074B4-902F-4A62-BC85-FEFA6D723F74}");
    CComPtr<IASIO> d;
    ASSERT_EQ(CoCreateInstance(CLSID_JackASIO, nullptr, CLSCTX_ALL, CLSID_JackASIO, reinterpret_cast<void**>(&d)),
              S_OK);
    char name[32]{};
    d->getDriverName(name);
    EXPECT_STREQ(name, "JACK");
}
