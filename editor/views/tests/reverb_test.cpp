// The reverb on the editor's main road: a sox-made 10 s stereo WAV opened in the wave
// window, all selected, "Re&verb..." with a built-in room picked in the effect dialog and
// OK. The selection becomes exactly what a fresh reverb with the same preset makes of the
// same samples in the transform task's blocks, as one undo step that undoes exactly.
#include <QCoreApplication>
#include <QEventLoop>
#include <cstring>

#include "documenttest/DocFixture.h"
#include "EffectWindowTest.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/afxframe.h"
#include "processing/ApplyTransformDlg.h"
#include "processing/TransformTask.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

constexpr UINT kReverb = 1502;

class ReverbFromTheMenu : public EffectWindowTest {
protected:
    // The effect dialog answered as a user would: pick the combo entry `preset`, press OK.
    void PickAndOk(const std::u16string& preset)
    {
        afx::ModalService::SetDialogHandler([=](HWND dlg) {
            HWND combo = GetDlgItem(dlg, IDC_PRESET_COMBO);
            ASSERT_NE(combo, nullptr);
            LRESULT i = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(preset.c_str()));
            ASSERT_GE(i, 0) << win::Utf16ToUtf8(preset);
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_PRESET_COMBO, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(combo));
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
        });
    }
    // A fresh reverb with the built-in preset `name`, set up for the format and run over
    // `samples` as the transform task feeds it: reset, then blocks of its block size.
    static std::vector<float> DirectRun(const std::u16string& name, std::vector<float> samples, LONG rate,
                                        SHORT channels)
    {
        CComPtr<IAudioTransform> t;
        EXPECT_EQ(CoCreateInstance(CLSID_CSReverbTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                   reinterpret_cast<void**>(&t)),
                  S_OK);
        if (!t)
            return {};
        CComPtr<IStaticFilterPreset> presets;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
        EXPECT_NE(presets.p, nullptr);
        LONG count = 0, found = -1;
        if (presets) {
            presets->GetPresetCount(&count);
            for (LONG i = 0; i < count; ++i) {
                char16_t text[64] = {};
                presets->GetPresetName(i, reinterpret_cast<LPWSTR>(text), 64);
                if (name == text)
                    found = i;
            }
            EXPECT_GE(found, 0);
            EXPECT_EQ(presets->UsePreset(found), S_OK);
            presets.Release();
        }
        EXPECT_EQ(t->Initialize(rate, channels), S_OK);
        EXPECT_EQ(t->Reset(), S_OK);
        const size_t step = static_cast<size_t>(CTransformTask::kBlockFrames) * channels;
        for (size_t at = 0; at < samples.size(); at += step) {
            const size_t n = std::min(step, samples.size() - at);
            SAFEARRAY* in = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
            std::memcpy(in->pvData, samples.data() + at, n * sizeof(float));
            SAFEARRAY* out = nullptr;
            EXPECT_EQ(t->Transform(in, &out), S_OK);
            SAFEARRAY* result = out ? out : in;
            EXPECT_EQ(result->rgsabound[0].cElements, n);
            std::memcpy(samples.data() + at, result->pvData, std::min<size_t>(n, result->rgsabound[0].cElements) * 4);
            if (out)
                SafeArrayDestroy(out);
            SafeArrayDestroy(in);
        }
        SAFEARRAY* tail = nullptr;
        EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
        EXPECT_EQ(tail, nullptr) << "no tail past the selection";
        if (tail)
            SafeArrayDestroy(tail);
        t.Release();
        return samples;
    }
};

} // namespace

// "Large room" and "Cathedral" over the whole of a 16-bit stereo file, each from the
// original: the same length, bit-identical to the direct run, one undo step, and undo
// gives back the original samples exactly.
TEST_F(ReverbFromTheMenu, PresetOverTheWholeFileIsTheDirectRunAndOneUndoStep)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "10 pinknoise sine 330 vol 0.5 fade 0 10 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const size_t n = 10 * 44100;
    const std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(original.size(), n * 2);

    view->SendMessage(WM_COMMAND, ID_SELECT_ALL, 0);
    ASSERT_EQ(view->GetSelection().m_nBegin, 0);
    ASSERT_EQ(view->GetSelection().m_nEnd, static_cast<LONGLONG>(n));
    ASSERT_TRUE(view->IsEffectEnabled(kReverb)) << "the reverb is installed and creatable";

    for (const std::u16string preset : {u"Large room", u"Cathedral"}) {
        SCOPED_TRACE(win::Utf16ToUtf8(preset));
        PickAndOk(u"[ROM] " + preset);
        ASSERT_TRUE(view->OnEffectCommand(kReverb));
        ASSERT_TRUE(WaitForTask());
        const std::vector<float> got = ReadAll(doc->m_pEditedAudio);
        ASSERT_EQ(got.size(), original.size());
        const std::vector<float> want = DirectRun(preset, original, 44100, 2);
        ASSERT_EQ(want.size(), original.size());
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i)
            differing += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u) << "samples not bit-identical to the direct run";
        // And the room was heard.
        double change = 0;
        for (size_t i = 0; i < got.size(); ++i)
            change = std::max(change, std::fabs(static_cast<double>(got[i]) - original[i]));
        EXPECT_GT(change, 0.01);

        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        EXPECT_EQ(undo.size(), 1u);
        view->OnUndo();
        EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original) << "undo restores the original exactly";
        // The selection stays the whole file for the next run.
        view->SendMessage(WM_COMMAND, ID_SELECT_ALL, 0);
    }
}
