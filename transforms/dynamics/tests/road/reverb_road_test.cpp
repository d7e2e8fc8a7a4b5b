// The reverb on the editor's main road: a sox-made WAV imported through the installed
// import list into the engine's pool, read through the transform reader with a reverb
// preset in its chain and saved as a float WAV by the installed export, beside the same
// preset run directly over the imported samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filterstest/ExportTestSupport.h"
#include "LiveObjects.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"
#include "Zezevezovi5.h"
#include "afx/modal.h"
#include "afx/winuser.h"

using namespace exporttest;

namespace {

// Import supplies both the reader that the chain is laid over and the dry samples for the direct
// run. Reverb builds each side's effect by the same steps, and WavFloats reads the saved side back
// as raw floats.
class ReverbRoad : public ::testing::Test {
protected:
    // Runs once, ahead of the tests. The registrations come first because the helpers create their
    // objects by CLSID, and Import looks for its filter under the import list's key. An ASSERT
    // here ends the setup at the first failing step.
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(TRANSFORMS_SERVER_PATH), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    // Runs even when an ASSERT has left the test body early, so the service holding the dialog
    // handler is reset on failing paths too.
    void TearDown() override { afx::ModalService::Reset(); }

    // The imported stretch of the pool, and its samples.
    struct Stretch {
        CComPtr<IAudioReader> reader;
        LONG rate = 0;
        SHORT channels = 0;
        std::vector<float> samples;
    };

    // Returns a value, so it can only use EXPECT and has to leave by hand. A failed step gives
    // back what was filled so far, and the caller's checks on the reader, format and size stop the
    // test.
    static Stretch Import(const std::string& path)
    {
        Stretch s;
        CComPtr<IFileFilterMgr> mgr;
        EXPECT_EQ(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                   reinterpret_cast<void**>(&mgr)),
                  S_OK);
        if (!mgr)
            return s;
        mgr->SetRegistryKey(CComBSTR(engine::kImportFiltersKey));
        CComBSTR p = B(path);
        CComPtr<IImportFilter> filter;
        EXPECT_EQ(mgr->CreateImportFilter(p, &filter), S_OK);
        CComPtr<IAudioWriter> pool;
        EXPECT_EQ(
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool)),
            S_OK);
        if (!filter || !pool)
            return s;
        EXPECT_EQ(filter->Initialize(p, pool.p), S_OK);
        // The path is freed before the task runs, so an import that kept this BSTR rather than its
        // own copy would be left with a dangling pointer.
        p.Empty();
        CComQIPtr<IExFormatInfo>(filter)->GetFormat(&s.rate, &s.channels);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(filter).p), S_OK);
        EXPECT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&s.reader), S_OK);
        if (!s.reader || s.channels <= 0)
            return s;
        LONGLONG frames = 0;
        s.reader->GetSampleCount(&frames);
        ULONGLONG h = 0;
        EXPECT_EQ(s.reader->OpenDevice(&h), S_OK);
        // The array is sized in floats, not frames: 441000 stereo frames need 882000 elements.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * s.channels));
        EXPECT_EQ(s.reader->ReadAudio(h, sa), S_OK);
        const auto* d = static_cast<const float*>(sa->pvData);
        s.samples.assign(d, d + frames * s.channels);
        SafeArrayDestroy(sa);
        s.reader->CloseDevice(h);
        return s;
    }

    // A reverb from the registered library with the preset the user picks by name.
    static CComPtr<IAudioTransform> Reverb(const std::u16string& preset, LONG rate, SHORT channels)
    {
        CComPtr<IAudioTransform> t;
        EXPECT_EQ(CoCreateInstance(CLSID_CSReverbTransform, nullptr, CLSCTX_ALL, IID_IAudioTransform,
                                   reinterpret_cast<void**>(&t)),
                  S_OK);
        if (!t)
            return t;
        CComQIPtr<IStaticFilterPreset> presets(t);
        LONG count = 0, found = -1;
        presets->GetPresetCount(&count);
        for (LONG i = 0; i < count; ++i) {
            char16_t name[64] = {};
            presets->GetPresetName(i, reinterpret_cast<LPWSTR>(name), 64);
            if (preset == name)
                found = i;
        }
        EXPECT_GE(found, 0);
        EXPECT_EQ(presets->UsePreset(found), S_OK);
        EXPECT_EQ(t->Initialize(rate, channels), S_OK);
        return t;
    }

    // The samples of a float WAV file's data chunk.
    static std::vector<float> WavFloats(const std::string& path)
    {
        const std::vector<BYTE> b = dshowtest::ReadFile(path);
        auto le32 = [&](std::size_t at) {
            // The top byte is widened to unsigned before its shift: a BYTE promotes to int, and
            // 0x80 or more moved up 24 bits would not fit a 32-bit int.
            return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
        };
        // Chunks start after the 12 bytes of RIFF, file size and WAVE. The walk ends when less
        // than an 8-byte chunk header is left.
        for (std::size_t at = 12; at + 8 <= b.size();) {
            const std::uint32_t size = le32(at + 4);
            if (std::memcmp(&b[at], "data", 4) == 0 && at + 8 + size <= b.size()) {
                std::vector<float> v(size / 4);
                std::memcpy(v.data(), &b[at + 8], v.size() * 4);
                return v;
            }
            // RIFF chunks are padded to an even length and the size field leaves the pad byte out:
            // a 5-byte chunk moves the position by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
        return {};
    }
};

TEST_F(ReverbRoad, ImportedWavThroughTheTransformReaderSavesWhatADirectRunGives)
{
    const std::string dir = dshowtest::TempDir();
    const std::string source = dir + "/road-in.wav";
    // The -R option keeps sox's pseudo-random noise the same from run to run. Ten seconds at 44100
    // Hz make the 441000 frames checked below.
    ASSERT_EQ(dshowtest::Shell("sox -R -n -r 44100 -c 2 -b 16 '" + source +
                               "' synth 10 pinknoise sine 330 vol 0.5 fade 0 10 0.5"),
              0);
    const Stretch in = Import(source);
    ASSERT_TRUE(in.reader);
    ASSERT_EQ(in.rate, 44100);
    ASSERT_EQ(in.channels, 2);
    ASSERT_EQ(in.samples.size(), 2u * 441000);

    for (const std::u16string preset : {u"Large room", u"Cathedral"}) {
        SCOPED_TRACE(std::string(preset.begin(), preset.end()));
        // The road: the preset's reverb named in a chain block the transform reader reads.
        CComPtr<IAudioTransform> chained = Reverb(preset, in.rate, in.channels);
        ASSERT_TRUE(chained);
        // The chain block is plain bytes, so it names the reverb by this token instead of holding
        // an interface pointer. The token is revoked only after the save's task has run.
        const std::uint64_t token = engine::RegisterLiveObject(chained.p);
        ASSERT_NE(token, 0u);
        std::vector<BYTE> chain(engine::kTransformChainEntrySize, 0);
        // Lowest byte first: a token of 0x0102 is stored as 02, 01 and six zeros.
        for (int i = 0; i < 8; ++i)
            chain[engine::kTransformChainTokenOffset + i] = static_cast<BYTE>(token >> (8 * i));
        CComPtr<IAbstractData> holder;
        ASSERT_EQ(engine::CreateTimelineObject(CLSID_CTimelineTrack, &holder), S_OK);
        ASSERT_EQ(holder->SetData(engine::GUID_TransformChain, chain.data(), static_cast<LONG>(chain.size())), S_OK);
        CComPtr<ITransformReader> reader;
        ASSERT_EQ(engine::CreateTimelineObject(CLSID_CTransformReader, &reader), S_OK);
        ASSERT_EQ(reader->SetSource(in.reader.p), S_OK);
        ASSERT_EQ(reader->LoadTransforms(holder.p), S_OK);

        // Saved as 32-bit float, as the save's format dialog offers.
        const std::string target = dir + "/road-" + std::to_string(preset.size()) + ".wav";
        CComPtr<IExportFilter> save = ChooseExport("wav");
        ASSERT_TRUE(save);
        // Set before ShowSettingsDlg, whose dialog it answers. The format button is clicked before
        // OK so that the choice is in place when the dialog is accepted; the encoding check on the
        // saved file shows whether it took.
        afx::ModalService::SetDialogHandler([](HWND dlg) {
            SendDlgItemMessageW(dlg, 207, BM_CLICK, 0, 0);
            SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        });
        CComBSTR ext = B("wav"), p = B(target);
        ASSERT_EQ(save->ShowSettingsDlg(ext, 0), S_OK);
        ASSERT_EQ(save->Initialize(p, CComQIPtr<IAudioReader>(reader).p), S_OK);
        ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(save).p), S_OK);
        save.Release();
        EXPECT_TRUE(engine::RevokeLiveObject(token));

        // sox counts frames here, not floats: the result is as long as the import, with no reverb
        // tail appended.
        EXPECT_EQ(Trim(Output("sox --i -s '" + target + "'")), "441000");
        EXPECT_EQ(Trim(Output("sox --i -e '" + target + "'")), "Floating Point PCM");
        const std::vector<float> saved = WavFloats(target);

        // The direct run: a fresh reverb with the same preset over the imported samples.
        CComPtr<IAudioTransform> direct = Reverb(preset, in.rate, in.channels);
        ASSERT_TRUE(direct);
        // A copy, because the loop overwrites it block by block while in.samples must stay dry for
        // the change measured below and for the next preset.
        std::vector<float> expected = in.samples;
        // 16384 stereo frames, so no frame is split between blocks. The 882000 floats make 26 full
        // steps of 32768 and a last one of 30032.
        const std::size_t step = 16384 * 2;
        for (std::size_t at = 0; at < expected.size(); at += step) {
            const std::size_t n = std::min(step, expected.size() - at);
            SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
            std::memcpy(sa->pvData, expected.data() + at, n * sizeof(float));
            SAFEARRAY* out = nullptr;
            ASSERT_EQ(direct->Transform(sa, &out), S_OK);
            ASSERT_EQ(out, nullptr); // in place
            std::memcpy(expected.data() + at, sa->pvData, n * sizeof(float));
            SafeArrayDestroy(sa);
        }
        ASSERT_EQ(saved.size(), expected.size());
        // Compared bit for bit, with no tolerance. Where the reader cuts the audio at other points
        // than the loop above, this holds only if the output does not depend on block boundaries.
        EXPECT_EQ(std::memcmp(saved.data(), expected.data(), saved.size() * sizeof(float)), 0);
        // And the reverb was heard.
        double change = 0.0;
        // Takes the largest difference from the dry samples. Without this check, two runs that
        // both left the audio unchanged would match and pass.
        for (std::size_t i = 0; i < expected.size(); ++i)
            change = std::max(change, std::fabs(static_cast<double>(expected[i]) - in.samples[i]));
        EXPECT_GT(change, 0.01);
        std::remove(target.c_str());
    }
    std::remove(source.c_str());
}

} // namespace
