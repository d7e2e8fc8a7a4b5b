// The format connector between two file filters chosen from the lists: a 6-channel 48 kHz
// FLAC file saved as 44.1 kHz stereo WAV and MP3, the result held to sox's own down-mix and
// rate conversion of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"

using namespace exporttest;

namespace {

class ConnectorFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    void TearDown() override { afx::ModalService::Reset(); }
};

// sox's reference for the connector's down-mix (front to its side, centre and surround at
// -3 dB on both, the LFE left out) and its rate: whole 4096ths of an input frame per output
// frame, 4458 here, a true rate of 48000 × 4096 / 4458 Hz.
std::vector<float> SoxReference(const std::string& in, const std::string& ref, int delay)
{
    char trueRate[32];
    std::snprintf(trueRate, sizeof trueRate, "%.4f", 48000.0 * 4096.0 / double(48000 * 4096 / 44100));
    if (dshowtest::Shell("sox '" + in + "' -e floating-point -b 32 '" + ref + "' pad " + std::to_string(delay) +
                         "s remix 1v1,3v0.7071,5v0.7071 2v1,3v0.7071,6v0.7071 rate -v " + trueRate) != 0)
        return {};
    return DecodedFloats(ref, true);
}

// Signal to difference of ours against the reference from frame 2000 to 40000, ours taken
// lag frames later.
double Snr(const std::vector<float>& ref, const std::vector<float>& ours, std::size_t lag)
{
    double signal = 0, noise = 0;
    for (std::size_t i = 2 * 2000; i < 2 * 40000 && i + 2 * lag < ours.size() && i < ref.size(); ++i) {
        const double d = double(ref[i]) - ours[i + 2 * lag];
        signal += double(ref[i]) * ref[i];
        noise += d * d;
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

// The 6-channel FLAC through the list's import, the connector and the export for ext into
// a 44.1 kHz stereo file; returns its path, empty after a failure.
std::string ConvertSixChannelFlac(const std::string& dir, const std::string& ext)
{
    const std::string in = dir + "/six.flac", out = dir + "/stereo." + ext;
    // A tone of its own on each channel, low enough that no sum clips.
    EXPECT_EQ(dshowtest::Shell("sox -n -r 48000 -b 24 -c 6 '" + in +
                               "' synth 1 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 vol 0.2"),
              0);
    CComPtr<IFileFilterMgr> mgr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr, reinterpret_cast<void**>(&mgr)),
        S_OK);
    if (!mgr)
        return {};
    CComBSTR key(engine::kImportFiltersKey);
    mgr->SetRegistryKey(key);
    CComBSTR inPath = B(in), outPath = B(out);
    CComPtr<IImportFilter> import;
    EXPECT_EQ(mgr->CreateImportFilter(inPath, &import), S_OK);
    CComPtr<IExportFilter> exporter = ChooseExport(ext);
    CComPtr<IAudioConnector> connector;
    EXPECT_EQ(CoCreateInstance(CLSID_CAudioConnector, nullptr, CLSCTX_ALL, IID_IAudioConnector,
                               reinterpret_cast<void**>(&connector)),
              S_OK);
    bool ok = import && exporter && connector;
    if (ok) {
        EXPECT_EQ(import->Initialize(inPath, CComQIPtr<IAudioWriter>(connector)), S_OK);
        LONG rate = 0;
        SHORT channels = 0;
        EXPECT_EQ(CComQIPtr<IExFormatInfo>(import)->GetFormat(&rate, &channels), S_OK);
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(channels, 6);
        ok = connector->SetupImportToExport(import, exporter, 44100, 2) == S_OK &&
             exporter->Initialize(outPath, CComQIPtr<IAudioReader>(connector)) == S_OK &&
             RunTask(CComQIPtr<ICoreTask>(connector).p) == S_OK;
        EXPECT_TRUE(ok) << ext;
    }
    return ok ? out : std::string();
}

TEST_F(ConnectorFormats, SixChannelFlacToStereoWav)
{
    const std::string dir = dshowtest::TempDir();
    const std::string out = ConvertSixChannelFlac(dir, "wav");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Trim(Output("soxi -r '" + out + "'")), "44100");
    EXPECT_EQ(Trim(Output("soxi -c '" + out + "'")), "2");
    EXPECT_EQ(Trim(Output("soxi -s '" + out + "'")), "44100");
    const std::vector<float> ours = DecodedFloats(out, true);
    ASSERT_EQ(ours.size(), 2u * 44100);
    // sox's input is delayed by whole frames until the two agree best.
    double best = -1e9;
    for (int delay = 0; delay <= 3; ++delay) {
        const std::vector<float> sox = SoxReference(dir + "/six.flac", dir + "/ref.wav", delay);
        ASSERT_GE(sox.size(), 2u * 40000);
        best = std::max(best, Snr(sox, ours, 0));
    }
    EXPECT_GT(best, 50.0) << "against sox's remix and rate -v";
    RecordProperty("snr_db", std::to_string(best));
}

// The same through a lossy export: ffprobe reads a 44.1 kHz stereo MP3 of the input's length
// (within one frame's encoder delay and padding), and its decoded samples, aligned by the best
// lag, follow sox's reference as an MP3 at the default rate can.
TEST_F(ConnectorFormats, SixChannelFlacToStereoMp3)
{
    const std::string dir = dshowtest::TempDir();
    const std::string out = ConvertSixChannelFlac(dir, "mp3");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Trim(Output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                          "-of csv=p=0 '" + out + "'")),
              "mp3,44100,2");
    const std::vector<float> ours = DecodedFloats(out);
    const long frames = static_cast<long>(ours.size() / 2);
    EXPECT_LE(std::labs(frames - 44100), 2304) << frames;
    const std::vector<float> sox = SoxReference(dir + "/six.flac", dir + "/ref.wav", 0);
    ASSERT_GE(sox.size(), 2u * 40000);
    double best = -1e9;
    for (std::size_t lag = 0; lag <= 3000; ++lag)
        best = std::max(best, Snr(sox, ours, lag));
    EXPECT_GT(best, 20.0) << "against sox's remix and rate -v";
    RecordProperty("snr_db", std::to_string(best));
}

} // namespace
