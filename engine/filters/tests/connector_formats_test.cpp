// The format connector between two file filters chosen from the lists: a 6-channel 48 kHz
// FLAC file saved as 44.1 kHz stereo WAV, the result held to sox's own down-mix and rate
// conversion of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ExportTestSupport.h"
#include "afx/modal.h"

using namespace exporttest;

namespace {

std::vector<float> ReadAsFloats(const std::string& path)
{
    const std::string raw = path + ".f32";
    if (dshowtest::Shell("sox '" + path + "' -t f32 '" + raw + "'") != 0)
        return {};
    const auto b = dshowtest::ReadFile(raw);
    std::vector<float> v(b.size() / 4);
    if (!v.empty())
        std::memcpy(v.data(), b.data(), v.size() * 4);
    std::remove(raw.c_str());
    return v;
}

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

TEST_F(ConnectorFormats, SixChannelFlacToStereoWav)
{
    const std::string dir = dshowtest::TempDir(), in = dir + "/six.flac", out = dir + "/stereo.wav";
    // A tone of its own on each channel, low enough that no sum clips.
    ASSERT_EQ(dshowtest::Shell("sox -n -r 48000 -b 24 -c 6 '" + in +
                               "' synth 1 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 vol 0.2"),
              0);

    CComPtr<IFileFilterMgr> mgr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr, reinterpret_cast<void**>(&mgr)),
        S_OK);
    BSTR key = SysAllocString(engine::kImportFiltersKey);
    mgr->SetRegistryKey(key);
    SysFreeString(key);
    BSTR inPath = B(in), outPath = B(out);
    CComPtr<IImportFilter> import;
    ASSERT_EQ(mgr->CreateImportFilter(inPath, &import), S_OK);
    ASSERT_TRUE(import);
    CComPtr<IExportFilter> exporter = ChooseExport("wav");
    ASSERT_TRUE(exporter);

    CComPtr<IAudioConnector> connector;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioConnector, nullptr, CLSCTX_ALL, IID_IAudioConnector,
                               reinterpret_cast<void**>(&connector)),
              S_OK);
    ASSERT_EQ(import->Initialize(inPath, CComQIPtr<IAudioWriter>(connector)), S_OK);
    LONG rate = 0;
    SHORT channels = 0;
    ASSERT_EQ(CComQIPtr<IExFormatInfo>(import)->GetFormat(&rate, &channels), S_OK);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 6);
    ASSERT_EQ(connector->SetupImportToExport(import, exporter, 44100, 2), S_OK);
    ASSERT_EQ(exporter->Initialize(outPath, CComQIPtr<IAudioReader>(connector)), S_OK);
    SysFreeString(inPath);
    SysFreeString(outPath);
    ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(connector).p), S_OK);

    EXPECT_EQ(Trim(Output("soxi -r '" + out + "'")), "44100");
    EXPECT_EQ(Trim(Output("soxi -c '" + out + "'")), "2");
    EXPECT_EQ(Trim(Output("soxi -s '" + out + "'")), "44100");
    const std::vector<float> ours = ReadAsFloats(out);
    ASSERT_EQ(ours.size(), 2u * 44100);

    // The connector's down-mix (front to its side, centre and surround at -3 dB on both, the
    // LFE left out) and its rate: whole 4096ths of an input frame per output frame, 4458 here,
    // a true rate of 48000 × 4096 / 4458 Hz. sox is asked for the same, with the input
    // delayed by whole frames until the two agree best.
    char trueRate[32];
    std::snprintf(trueRate, sizeof trueRate, "%.4f", 48000.0 * 4096.0 / double(48000 * 4096 / 44100));
    double best = -1e9;
    for (int delay = 0; delay <= 3; ++delay) {
        const std::string ref = dir + "/ref.wav";
        ASSERT_EQ(dshowtest::Shell("sox '" + in + "' -e floating-point -b 32 '" + ref + "' pad " +
                                   std::to_string(delay) +
                                   "s remix 1v1,3v0.7071,5v0.7071 2v1,3v0.7071,6v0.7071 rate -v " + trueRate),
                  0);
        const std::vector<float> sox = ReadAsFloats(ref);
        ASSERT_GE(sox.size(), 2u * 40000);
        double signal = 0, noise = 0;
        for (std::size_t i = 2 * 2000; i < 2 * 40000; ++i) {
            signal += double(sox[i]) * sox[i];
            noise += (double(sox[i]) - ours[i]) * (double(sox[i]) - ours[i]);
        }
        best = std::max(best, 10.0 * std::log10(signal / noise));
    }
    EXPECT_GT(best, 50.0) << "against sox's remix and rate -v";
    RecordProperty("snr_db", std::to_string(best));
}

} // namespace
