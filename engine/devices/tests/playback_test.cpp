#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "testsupport/Collector.h"
#include "DeviceTestSupport.h"
#include "testsupport/MmeTestSupport.h"
#include "mme/mmsystem.h"

using namespace devtest;
using mmetest::ScopedEnv;
using mmetest::TempDir;

namespace {

UINT NullDevice()
{
    for (UINT i = 0, n = waveOutGetNumDevs(); i < n; ++i) {
        WAVEOUTCAPSW caps{};
        if (waveOutGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            std::u16string(caps.szPname) == u"Null Device")
            return i;
    }
    return 0;
}

// A tone whose samples are exact 16-bit values, so every format the test plays can be
// compared with it sample for sample.
std::vector<float> Tone(DWORD rate, WORD channels, std::size_t frames, double hz, double amplitude)
{
    std::vector<float> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = std::round(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * double(i) / rate));
        for (WORD c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<float>(v / 32767.0);
    }
    return s;
}

// Plays the samples in 40 ms blocks, as edited-audio playback does, then drains.
void Play(IAudioPlayback* device, const std::vector<float>& samples, WORD channels, DWORD rate)
{
    CComQIPtr<IAudioWriter> writer(device);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    const std::size_t block = rate / 25 * channels;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t n = std::min(block, samples.size() - at);
        FloatBlock b(std::vector<float>(samples.begin() + long(at), samples.begin() + long(at + n)));
        ASSERT_EQ(writer->WriteAudio(b.get()), S_OK);
    }
    LONG ready = 0;
    for (int i = 0; i < 20000 && !ready; ++i) {
        ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
        if (!ready)
            usleep(1000);
    }
    ASSERT_EQ(ready, 1);
}

} // namespace

// What the device plays reaches the capture file sample for sample at 16, 24 and 32 bits,
// the reported position tracks the frames played, and sox hears the expected tone.
TEST(Playback, CaptureHoldsExactlyWhatWasPlayed)
{
    struct Case {
        SHORT bits;
        WORD tag;
    };
    for (Case c : {Case{16, WAVE_FORMAT_PCM}, Case{24, WAVE_FORMAT_PCM}, Case{32, WAVE_FORMAT_IEEE_FLOAT}}) {
        SCOPED_TRACE(c.bits);
        TempDir dir;
        const std::string out = dir.File("played.wav");
        ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
        const int threads = mmetest::ThreadCount();
        auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
        ASSERT_TRUE(device);
        const DWORD rate = 44100;
        ASSERT_EQ(device->SetFormat(rate, 2, c.bits), S_OK);
        ASSERT_EQ(device->SetPosOffset(1000), S_OK);
        const auto tone = Tone(rate, 2, rate, 1000.0, 0.5);
        Play(device.p, tone, 2, rate);
        LONGLONG pos = 0;
        ASSERT_EQ(device->GetPlaybackPos(&pos), S_OK);
        EXPECT_EQ(pos, 1000 + LONGLONG(rate));
        ASSERT_EQ(CComQIPtr<IAudioWriter>(device)->CloseDevice(), S_OK);
        EXPECT_EQ(mmetest::ThreadCount(), threads);

        auto wav = mmetest::ReadWav(out);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->tag, c.tag);
        EXPECT_EQ(wav->bits, c.bits);
        const std::size_t bytes = c.bits / 8;
        ASSERT_EQ(wav->data.size(), tone.size() * bytes);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < tone.size(); ++i) {
            const std::uint8_t* p = wav->data.data() + i * bytes;
            // Integer formats hold the tone's 16-bit values; 24 bits may round by one step.
            const double expected = double(tone[i]);
            bool same;
            if (c.bits == 32) {
                float f;
                std::memcpy(&f, p, 4);
                same = f == tone[i];
            } else if (c.bits == 24) {
                const std::int32_t v =
                    std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24) >> 8;
                same = std::llabs(v - std::llround(expected * 8388607.0)) <= 1;
            } else {
                same = std::int16_t(p[0] | p[1] << 8) == std::llround(expected * 32767.0);
            }
            if (!same)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
        auto rms = mmetest::SoxStat(out, "RMS     amplitude");
        auto hz = mmetest::SoxStat(out, "Rough   frequency");
        ASSERT_TRUE(rms && hz);
        EXPECT_NEAR(*rms, 0.5 / std::sqrt(2.0), 0.002);
        EXPECT_NEAR(*hz, 1000.0, 15.0);
    }
}

// A format set while the device is open applies at the next open: the running device
// keeps converting to the format it was opened with.
TEST(Playback, FormatSetWhileOpenAppliesAtNextOpen)
{
    TempDir dir;
    const std::string out = dir.File("kept.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    auto writer = CComQIPtr<IAudioWriter>(device);
    ASSERT_EQ(device->SetFormat(8000, 1, 16), S_OK);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    const auto tone = Tone(8000, 1, 640, 440.0, 0.5);
    FloatBlock first(std::vector<float>(tone.begin(), tone.begin() + 320));
    ASSERT_EQ(writer->WriteAudio(first.get()), S_OK);
    ASSERT_EQ(device->SetFormat(8000, 2, 32), S_OK);
    FloatBlock second(std::vector<float>(tone.begin() + 320, tone.end()));
    ASSERT_EQ(writer->WriteAudio(second.get()), S_OK);
    LONG ready = 0;
    for (int i = 0; i < 20000 && !ready; ++i) {
        ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
        if (!ready)
            usleep(1000);
    }
    ASSERT_EQ(writer->CloseDevice(), S_OK);
    auto wav = mmetest::ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->bits, 16);
    ASSERT_EQ(wav->data.size(), tone.size() * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        ASSERT_EQ(std::int16_t(wav->data[2 * i] | wav->data[2 * i + 1] << 8), std::llround(tone[i] * 32767.0)) << i;
}

// Volume scales the caller's array in place; analyzers get the scaled audio with the
// position being heard, and a trailing partial frame is neither played nor analysed.
TEST(Playback, VolumeAndAnalyzers)
{
    TempDir dir;
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", dir.File("v.wav"));
    RecordingAnalyzer analyzer; // outlives the device, which holds a reference to it
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    ASSERT_EQ(device->AddAnalyzer(&analyzer), S_OK);
    ASSERT_EQ(device->SetFormat(8000, 1, 32), S_OK);
    EXPECT_EQ(analyzer.rate, 8000);
    EXPECT_EQ(analyzer.channels, 1);
    ASSERT_EQ(CComQIPtr<IAudioPlayVolume>(device)->SetVolume(0.5f), S_OK);
    auto writer = CComQIPtr<IAudioWriter>(device);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    std::vector<float> ramp(3200);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 4096.0f;
    FloatBlock b(ramp);
    ASSERT_EQ(writer->WriteAudio(b.get()), S_OK);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ASSERT_EQ(b.Data()[i], ramp[i] * 0.5f);
    LONG ready = 0;
    for (int i = 0; i < 20000 && !ready; ++i) {
        writer->QueryIsReady(&ready);
        usleep(ready ? 0 : 1000);
    }
    ASSERT_EQ(ready, 1);
    for (int i = 0; i < 20; ++i)
        writer->QueryIsReady(&ready); // each call feeds at most one 40 ms block
    {
        std::lock_guard<std::mutex> lock(analyzer.mutex);
        ASSERT_EQ(analyzer.samples.size(), ramp.size()); // ten blocks of 320
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ASSERT_EQ(analyzer.samples[i], ramp[i] * 0.5f);
        EXPECT_EQ(analyzer.positions.back(), 3200);
    }
    ASSERT_EQ(writer->CloseDevice(), S_OK);
    EXPECT_EQ(analyzer.resets, 1);
}

// Break makes further writes fail until the next open; closing a closed device and
// asking a closed device for its position change nothing.
TEST(Playback, BreakCloseAndPositionWhileClosed)
{
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    auto writer = CComQIPtr<IAudioWriter>(device);
    ASSERT_EQ(device->SetDevice(NullDevice()), S_OK);
    ASSERT_EQ(device->SetFormat(8000, 1, 16), S_OK);
    ASSERT_EQ(device->SetPosOffset(77), S_OK);
    LONGLONG pos = 0;
    ASSERT_EQ(device->GetPlaybackPos(&pos), S_OK);
    EXPECT_EQ(pos, 77);
    EXPECT_EQ(writer->CloseDevice(), S_OK);
    VARIANT_BOOL locked = VARIANT_TRUE;
    ASSERT_EQ(device->IsLocked(&locked), S_OK);
    EXPECT_EQ(locked, VARIANT_FALSE);

    ASSERT_EQ(writer->OpenDevice(), S_OK);
    ASSERT_EQ(device->IsLocked(&locked), S_OK);
    EXPECT_EQ(locked, VARIANT_TRUE);
    EXPECT_EQ(writer->OpenDevice(), E_FAIL); // the running device is kept
    FloatBlock b(std::vector<float>(320, 0.1f));
    ASSERT_EQ(writer->WriteAudio(b.get()), S_OK);
    ASSERT_EQ(device->Break(), S_OK);
    EXPECT_EQ(writer->WriteAudio(b.get()), E_FAIL);
    LONG ready = 0;
    ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
    EXPECT_EQ(ready, 1); // the reset gave every buffer back
    ASSERT_EQ(writer->CloseDevice(), S_OK);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    EXPECT_EQ(writer->WriteAudio(b.get()), S_OK);
    ASSERT_EQ(writer->CloseDevice(), S_OK);
}

// A device that takes only the extensible form is opened by the retry; mono goes to the
// front pair.
TEST(Playback, RefusedFormatIsRetriedAsExtensible)
{
    TempDir dir;
    const std::string out = dir.File("ext.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    ScopedEnv accept("HARMOLITH_MME_CAPTURE_ACCEPT", "extensible");
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    ASSERT_EQ(device->SetFormat(22050, 1, 16), S_OK);
    Play(device.p, Tone(22050, 1, 2205, 440.0, 0.3), 1, 22050);
    ASSERT_EQ(CComQIPtr<IAudioWriter>(device)->CloseDevice(), S_OK);
    std::ifstream in(out, std::ios::binary);
    std::vector<unsigned char> head(44);
    in.read(reinterpret_cast<char*>(head.data()), 44);
    ASSERT_TRUE(in);
    EXPECT_EQ(head[20] | head[21] << 8, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(head[40] | head[41] << 8 | head[42] << 16 | head[43] << 24, 0x3);
}

// Formats no device plays, a capture file that cannot be written and blocks of the wrong
// type: clear failures, no device left open, no thread left running.
TEST(Playback, BadInput)
{
    const int threads = mmetest::ThreadCount();
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    auto writer = CComQIPtr<IAudioWriter>(device);
    // After construction the format has no channels.
    EXPECT_EQ(writer->OpenDevice(), E_FAIL);
    ASSERT_EQ(device->SetFormat(44100, 2, 12), S_OK);
    EXPECT_EQ(writer->OpenDevice(), E_FAIL);
    {
        ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", "/nonexistent-folder/out.wav");
        ASSERT_EQ(device->SetFormat(44100, 2, 16), S_OK);
        EXPECT_EQ(writer->OpenDevice(), E_FAIL);
    }
    FloatBlock b(std::vector<float>(8, 0.0f));
    EXPECT_EQ(writer->WriteAudio(b.get()), E_FAIL); // closed
    SAFEARRAY* shorts = SafeArrayCreateVector(VT_I2, 0, 8);
    EXPECT_EQ(writer->WriteAudio(shorts), E_INVALIDARG);
    SafeArrayDestroy(shorts);
    EXPECT_EQ(writer->WriteAudio(nullptr), E_POINTER);
    VARIANT_BOOL locked = VARIANT_TRUE;
    device->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_FALSE);
    EXPECT_EQ(mmetest::ThreadCount(), threads);
}

TEST(Playback, DeviceList)
{
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    auto list = CComQIPtr<IDeviceListInfo>(device);
    LONG count = 0;
    ASSERT_EQ(list->GetDeviceCount(&count), S_OK);
    EXPECT_EQ(count, LONG(waveOutGetNumDevs()));
    CComBSTR name;
    ASSERT_EQ(list->GetDeviceName(LONG(NullDevice()), &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"[MME] Null Device");
    name.Empty();
    ASSERT_EQ(list->GetDeviceName(-1, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"[MME] Default Device");
    name.Empty();
    EXPECT_EQ(list->GetDeviceName(count, &name), E_INVALIDARG);
}
