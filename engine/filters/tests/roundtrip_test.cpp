// Integer files through the float pool and back: fixtures made by sox, numpy and flac at 8, 16
// and 24 bits, imported through the installed list into a pool, appended to an edited audio as
// the editor does, and saved at their own depth through each lossless export, file after file.
// sox and flac read every saved file; its samples must be the source's, bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filterstest/ExportTestSupport.h"

using namespace exporttest;

namespace {

struct Fixture {
    int bits;
    int channels;
    const char* signal; // "noise", "sine" or "extremes"
};

std::string Name(const Fixture& f)
{
    return std::string(f.signal) + std::to_string(f.bits) + "_" + std::to_string(f.channels);
}

// Every integer extreme in every channel, each channel starting at another one.
const char kExtremes[] = R"(import sys, numpy as np
bits, channels, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
values = np.array([lo, lo + 1, -1, 0, 1, hi], dtype=np.int64)
frames = np.array([[values[(i + c) % 6] for c in range(channels)] for i in range(600)], dtype=np.int64)
b = frames.reshape(-1).astype('<i4').view(np.uint8).reshape(-1, 4)[:, :bits // 8]
open(path, 'wb').write(b.tobytes())
)";

class RoundTrip : public ::testing::TestWithParam<Fixture> {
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
    static std::string Dir() { return dshowtest::TempDir(); }

    // The source WAV: sox's noise and sine, or numpy's extremes (Debian's python3-numpy) made a WAV by sox.
    static bool MakeWav(const Fixture& f, const std::string& wav)
    {
        const std::string fmt = "-r 48000 -c " + std::to_string(f.channels) + " -b " + std::to_string(f.bits) +
                                (f.bits == 8 ? " -e unsigned " : " -e signed ");
        const std::string signal = f.signal;
        if (signal == "noise")
            return dshowtest::Shell("sox -D -V1 -n " + fmt + wav + " synth 0.5 whitenoise") == 0;
        if (signal == "sine")
            return dshowtest::Shell("sox -D -V1 -n " + fmt + wav + " synth 0.5 sine 997 gain -0.1") == 0;
        const std::string script = Dir() + "/extremes.py", raw = wav + ".src";
        WriteText(script, kExtremes);
        return dshowtest::Shell("/usr/bin/python3 " + script + " " + std::to_string(f.bits) + " " +
                                std::to_string(f.channels) + " " + raw) == 0 &&
               dshowtest::Shell("sox -D -t raw -r 48000 -c " + std::to_string(f.channels) + " -b " +
                                std::to_string(f.bits) + " -e signed " + raw + " " + fmt + wav) == 0;
    }

    // The samples as signed little-endian integers of the file's depth: flac's decoding of a
    // FLAC file, sox's reading of any other.
    static std::vector<BYTE> Samples(const std::string& path, int bits)
    {
        const std::string raw = path + ".pcm";
        const bool flac = path.size() > 5 && path.substr(path.size() - 5) == ".flac";
        const std::string cmd =
            flac ? "flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + raw + " " + path
                 : "sox -D " + path + " -t raw -e signed -b " + std::to_string(bits) + " " + raw;
        if (dshowtest::Shell(cmd) != 0)
            return {};
        return dshowtest::ReadFile(raw);
    }

    // Opens `in` through the import list into a pool and saves it as `out` at `bits`.
    static HRESULT Resave(const std::string& in, const std::string& out, int bits)
    {
        CComPtr<IFileFilterMgr> mgr;
        HRESULT hr = CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                      reinterpret_cast<void**>(&mgr));
        if (FAILED(hr))
            return hr;
        CComBSTR key(engine::kImportFiltersKey);
        mgr->SetRegistryKey(key);
        CComBSTR p = B(in);
        CComPtr<IImportFilter> import;
        if (FAILED(hr = mgr->CreateImportFilter(p, &import)) || !import)
            return FAILED(hr) ? hr : E_FAIL;
        CComPtr<IAudioWriter> pool;
        if (FAILED(hr = CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                                         reinterpret_cast<void**>(&pool))))
            return hr;
        if (FAILED(hr = import->Initialize(p, pool)) || FAILED(hr = RunTask(CComQIPtr<ICoreTask>(import).p)))
            return hr;
        CComPtr<IAudioReader> stretch;
        if (FAILED(hr = CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch)))
            return hr;
        LONGLONG frames = 0;
        stretch->GetSampleCount(&frames);
        CComPtr<IEditedAudio> edited;
        if (FAILED(hr = CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio,
                                         reinterpret_cast<void**>(&edited))) ||
            FAILED(hr = edited->AppendSegment(stretch, 0, frames)))
            return hr;
        CComPtr<IExportFilter> f = ChooseExport(out.substr(out.rfind('.') + 1));
        if (!f)
            return E_NOINTERFACE;
        f->SetBitsPerSample(static_cast<SHORT>(bits));
        CComBSTR o = B(out);
        if (FAILED(hr = f->Initialize(o, CComQIPtr<IAudioReader>(edited).p)))
            return hr;
        return RunTask(CComQIPtr<ICoreTask>(f).p);
    }
};

TEST_P(RoundTrip, SavedAtItsOwnDepthHoldsTheSourceSamples)
{
    const Fixture fx = GetParam();
    const std::string base = Dir() + "/" + Name(fx);
    const std::string wav = base + ".wav", flac = base + ".flac";
    ASSERT_TRUE(MakeWav(fx, wav));
    ASSERT_EQ(dshowtest::Shell("flac -s -f -o " + flac + " " + wav), 0);
    const std::vector<BYTE> source = Samples(wav, fx.bits);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(Samples(flac, fx.bits), source) << "flac's own encoding of the source";

    // Each road: the source, then the formats it is saved in one after the other.
    struct Road {
        std::vector<std::string> files;
        bool sixteenOnly = false;
    };
    const Road roads[] = {
        {{wav, "wav"}},        {{wav, "flac"}},         {{flac, "wav"}},     {{flac, "flac"}},
        {{wav, "w64", "wav"}}, {{flac, "w64", "flac"}}, {{wav, "au"}, true}, {{flac, "au"}, true},
    };
    int n = 0;
    for (const Road& road : roads) {
        if (road.sixteenOnly && fx.bits != 16)
            continue;
        std::string from = road.files[0];
        std::string trace = from.substr(from.rfind('.') + 1);
        for (std::size_t i = 1; i < road.files.size(); ++i) {
            const std::string to = base + "_r" + std::to_string(n) + "_" + std::to_string(i) + "." + road.files[i];
            trace += " > " + road.files[i];
            SCOPED_TRACE(trace);
            ASSERT_EQ(Resave(from, to, fx.bits), S_OK);
            EXPECT_TRUE(Samples(to, fx.bits) == source);
            if (road.files[i] == "flac") {
                EXPECT_EQ(dshowtest::Shell("flac -t -s " + to), 0);
                EXPECT_EQ(Trim(Output("metaflac --show-bps " + to)), std::to_string(fx.bits));
            } else if (road.files[i] != "au") {
                EXPECT_EQ(Trim(Output("sox --i -b " + to)), std::to_string(fx.bits));
            }
            from = to;
        }
        ++n;
    }
}

std::vector<Fixture> AllFixtures()
{
    std::vector<Fixture> v;
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2, 6})
            for (const char* signal : {"noise", "sine", "extremes"})
                v.push_back({bits, channels, signal});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip, ::testing::ValuesIn(AllFixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& i) { return Name(i.param); });

} // namespace
