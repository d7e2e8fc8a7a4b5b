// The playback device through ALSA's jack plugin, on a JACK server of the test's own that
// goes away mid-play: exits (SIGTERM) or hangs with its clients connected (SIGSTOP). The writer
// learns of it within a bounded time, break and close return, position and status calls never
// wait behind the device, and no thread is left behind.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "DeviceTestSupport.h"
#include "testsupport/Collector.h"
#include "testsupport/JackServer.h"
#include "testsupport/MmeTestSupport.h"

using namespace devtest;
using mmetest::JackServer;
using mmetest::ScopedEnv;
using mmetest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

long long MillisSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// An ALSA configuration whose only device is the jack plugin (float only, hence the plug),
// chosen by the layer's device setting.
struct JackDevice {
    TempDir dir;
    std::optional<ScopedEnv> config, device;
    JackDevice()
    {
        // The plugin takes its channels from the ports it connects: the dummy backend's.
        std::ofstream(dir.File("asound.conf"))
            << "pcm.harmolith_jack {\n"
               "  type plug\n  slave.pcm { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }\n}\n";
        config.emplace("ALSA_CONFIG_PATH", dir.File("asound.conf"));
        device.emplace("HARMOLITH_MME_DEVICE", "harmolith_jack");
    }
};

} // namespace

TEST(PlaybackJack, ServerThatGoesAwayMidPlayEndsPlaybackWithAnError)
{
    for (bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "server hangs" : "server exits");
        const int threads = mmetest::ThreadCount();
        {
            JackServer server;
            ASSERT_TRUE(server.Up());
            JackDevice jack;
            auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
            ASSERT_TRUE(device);
            CComQIPtr<IAudioWriter> writer(device);
            ASSERT_EQ(device->SetFormat(48000, 2, 16), S_OK);
            ASSERT_EQ(writer->OpenDevice(), S_OK);

            // Writes 40 ms blocks, as edited-audio playback does, until a write fails.
            std::atomic<HRESULT> writeResult{S_OK};
            std::atomic<bool> writing{true};
            std::atomic<int> blocks{0};
            std::thread feeder([&] {
                FloatBlock block(std::vector<float>(1920 * 2, 0.25f));
                for (int i = 0; i < 60 * 25; ++i) {
                    const HRESULT hr = writer->WriteAudio(block.get());
                    if (FAILED(hr)) {
                        writeResult = hr;
                        break;
                    }
                    ++blocks;
                }
                writing = false;
            });
            // Asks for the position and the lock state all the while.
            std::atomic<bool> watching{true};
            std::atomic<long long> slowest{0};
            std::thread watcher([&] {
                while (watching) {
                    const auto t = Clock::now();
                    LONGLONG position = 0;
                    VARIANT_BOOL locked = VARIANT_FALSE;
                    device->GetPlaybackPos(&position);
                    device->IsLocked(&locked);
                    const long long ms = MillisSince(t);
                    slowest = std::max(slowest.load(), ms);
                    usleep(5000);
                }
            });

            for (int i = 0; i < 200 && blocks < 10; ++i)
                usleep(10000);
            ASSERT_GE(blocks.load(), 10) << "nothing played before the server went away";
            if (hangs)
                server.Pause();
            else
                server.Stop();
            const auto gone = Clock::now();
            while (writing && MillisSince(gone) < 15000)
                usleep(10000);
            EXPECT_FALSE(writing) << "the writer still waits for a server that went away";
            EXPECT_TRUE(FAILED(writeResult.load()));
            const long long noticed = MillisSince(gone);
            EXPECT_LT(noticed, 10000);

            auto t = Clock::now();
            EXPECT_EQ(device->Break(), S_OK);
            EXPECT_LT(MillisSince(t), 8000) << "break";
            t = Clock::now();
            EXPECT_EQ(writer->CloseDevice(), S_OK);
            EXPECT_LT(MillisSince(t), 8000) << "close";
            VARIANT_BOOL locked = VARIANT_TRUE;
            ASSERT_EQ(device->IsLocked(&locked), S_OK);
            EXPECT_EQ(locked, VARIANT_FALSE);

            watching = false;
            watcher.join();
            feeder.join();
            EXPECT_LT(slowest.load(), 500) << "a position or status call waited for the device";
            server.Stop();
            writer.Release();
            device.Release();
        }
        // A close the hung server held is let go once the server is gone (on a loaded machine,
        // its client threads have taken more than 20 s to notice; one left behind stays for good).
        for (int i = 0; i < 6000 && mmetest::ThreadCount() != threads; ++i)
            usleep(10000);
        EXPECT_EQ(mmetest::ThreadCount(), threads);
    }
}
